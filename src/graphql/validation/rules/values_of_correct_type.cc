// Every literal value fits the input type at its position: scalars parse,
// enum values exist, input objects have their required fields and no
// unknown ones, and null stands only where null is allowed.
#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "graphql/language/printer.h"
#include "graphql/validation/rules/rules.h"
#include "graphql/validation/suggestions.h"

namespace graphql::validation::rules {
namespace {

using namespace language;  // NOLINT
using schema::Type;
using schema::TypeKind;

// Whether an integer lexeme lies in the 32-bit signed range.
bool FitsInt32(std::string_view lexeme) {
  const bool negative = !lexeme.empty() && lexeme[0] == '-';
  std::string_view digits = negative ? lexeme.substr(1) : lexeme;
  while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
  const std::string_view limit = negative ? "2147483648" : "2147483647";
  if (digits.size() != limit.size()) return digits.size() < limit.size();
  return digits <= limit;
}

class ValuesOfCorrectType : public Rule {
 public:
  explicit ValuesOfCorrectType(ValidationContext& context)
      : Rule(context,
             {Kind::kListValue, Kind::kObjectValue, Kind::kObjectField,
              Kind::kNullValue, Kind::kEnumValue, Kind::kIntValue,
              Kind::kFloatValue, Kind::kStringValue, Kind::kBooleanValue},
             {}) {}

  bool Enter(const Node& node) override {
    const TypeInfo& info = context_.type_info();
    switch (node.kind) {
      case Kind::kListValue: {
        const Type* type = info.parent_input_type();
        if (type == nullptr || !type->Nullable()->IsList()) {
          CheckLeaf(static_cast<const Value&>(node));
          return false;
        }
        return true;
      }
      case Kind::kObjectValue: {
        const Type* type = Named(info.input_type());
        if (type == nullptr || type->kind != TypeKind::kInputObject) {
          CheckLeaf(static_cast<const Value&>(node));
          return false;
        }
        const auto& object = static_cast<const ObjectValue&>(node);
        for (const schema::InputValue& field : type->input_fields) {
          if (!field.type->IsNonNull() || field.default_value != nullptr) {
            continue;
          }
          bool provided = false;
          for (const ObjectField* given : object.fields) {
            provided |= given->name.value == field.name;
          }
          if (!provided) {
            context_.ReportError(
                fmt::format("Field \"{}.{}\" of required type \"{}\" was not "
                            "provided.",
                            type->name, field.name, field.type->ToString()),
                node);
          }
        }
        return true;
      }
      case Kind::kObjectField: {
        const Type* parent = Named(info.parent_input_type());
        if (info.input_type() == nullptr && parent != nullptr &&
            parent->kind == TypeKind::kInputObject) {
          const std::string_view name =
              static_cast<const ObjectField&>(node).name.value;
          std::vector<std::string_view> names;
          for (const schema::InputValue& field : parent->input_fields) {
            names.push_back(field.name);
          }
          context_.ReportError(
              fmt::format("Field \"{}\" is not defined by type \"{}\".{}", name,
                          parent->name,
                          DidYouMean(SuggestionList(name, names))),
              node);
        }
        return true;
      }
      case Kind::kNullValue: {
        const Type* type = info.input_type();
        if (type != nullptr && type->IsNonNull()) {
          context_.ReportError(
              fmt::format("Expected value of type \"{}\", found null.",
                          type->ToString()),
              node);
        }
        return true;
      }
      default:
        CheckLeaf(static_cast<const Value&>(node));
        return true;
    }
  }

 private:
  static const Type* Named(const Type* type) {
    return type == nullptr ? nullptr : type->Named();
  }

  void CheckLeaf(const Value& value) {
    const Type* location = context_.type_info().input_type();
    if (location == nullptr) return;
    const Type* type = location->Named();
    if (!type->IsLeaf()) {
      context_.ReportError(
          fmt::format("Expected value of type \"{}\", found "
                      "{}.",
                      location->ToString(), language::PrintValue(value)),
          value);
      return;
    }
    std::string message = LeafError(*type, value);
    if (!message.empty()) context_.ReportError(std::move(message), value);
  }

  // The scalar's or enum's own refusal of a literal, empty when it parses.
  static std::string LeafError(const Type& type, const Value& value) {
    const Kind kind = value.kind;
    if (type.kind == TypeKind::kEnum) {
      if (kind != Kind::kEnumValue) {
        const std::string printed = language::PrintValue(value);
        return fmt::format("Enum \"{}\" cannot represent non-enum value: {}.{}",
                           type.name, printed, EnumSuggestions(type, printed));
      }
      const std::string_view name = static_cast<const EnumValue&>(value).value;
      if (type.FindEnumValue(name) != nullptr) return {};
      return fmt::format("Value \"{}\" does not exist in \"{}\" enum.{}", name,
                         type.name, EnumSuggestions(type, name));
    }
    const std::string_view name = type.name;
    if (name == "Int") {
      if (kind != Kind::kIntValue) {
        return "Int cannot represent non-integer value: " +
               language::PrintValue(value);
      }
      const std::string_view lexeme = static_cast<const IntValue&>(value).value;
      if (!FitsInt32(lexeme)) {
        return fmt::format(
            "Int cannot represent non 32-bit signed integer value: {}", lexeme);
      }
    } else if (name == "Float") {
      if (kind != Kind::kFloatValue && kind != Kind::kIntValue) {
        return "Float cannot represent non numeric value: " +
               language::PrintValue(value);
      }
    } else if (name == "String") {
      if (kind != Kind::kStringValue) {
        return "String cannot represent a non string value: " +
               language::PrintValue(value);
      }
    } else if (name == "Boolean") {
      if (kind != Kind::kBooleanValue) {
        return "Boolean cannot represent a non boolean value: " +
               language::PrintValue(value);
      }
    } else if (name == "ID") {
      if (kind != Kind::kStringValue && kind != Kind::kIntValue) {
        return "ID cannot represent a non-string and non-integer value: " +
               language::PrintValue(value);
      }
    }
    // Other scalars take any literal.
    return {};
  }

  static std::string EnumSuggestions(const Type& type, std::string_view input) {
    std::vector<std::string_view> names;
    for (const schema::EnumValue& value : type.enum_values) {
      names.push_back(value.name);
    }
    return DidYouMean(SuggestionList(input, names), "the enum value");
  }
};

}  // namespace

RulePtr MakeValuesOfCorrectTypeRule(ValidationContext& context) {
  return MakeRule<ValuesOfCorrectType>(context);
}

}  // namespace graphql::validation::rules
