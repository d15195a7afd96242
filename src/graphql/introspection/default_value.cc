#include "graphql/introspection/default_value.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

#include "graphql/language/printer.h"
#include "util/number_format.h"

namespace graphql::introspection {
namespace {

using language::Kind;
using schema::Type;
using schema::TypeKind;

// A literal read as a value of its type: the intermediate form between the
// SDL text and the printed default.
struct Coerced {
  enum class Kind : uint8_t {
    kNull,
    kBoolean,
    kNumber,
    kString,
    kEnum,
    kList,
    kObject
  };
  Kind kind = Kind::kNull;
  bool boolean = false;
  double number = 0;
  std::string text;  // strings and enum names
  // List items; for an object, the values of the fields present, in the
  // input type's field order, with their definitions in `fields`.
  std::vector<Coerced> items;
  std::vector<const schema::InputValue*> fields;
};

Coerced Make(Coerced::Kind kind) {
  Coerced value;
  value.kind = kind;
  return value;
}

Coerced Number(double number) {
  Coerced value = Make(Coerced::Kind::kNumber);
  value.number = number;
  return value;
}

Coerced Text(Coerced::Kind kind, std::string_view text) {
  Coerced value = Make(kind);
  value.text = std::string(text);
  return value;
}

double ParseDouble(std::string_view lexeme) {
  // Lexemes are plain decimal syntax; strtod needs a terminated copy.
  return std::strtod(std::string(lexeme).c_str(), nullptr);
}

const language::ObjectField* FindObjectField(
    const language::ObjectValue& object, std::string_view name) {
  for (const language::ObjectField* field : object.fields) {
    if (field->name.value == name) return field;
  }
  return nullptr;
}

std::optional<Coerced> Coerce(const language::Value& literal, const Type* type);

// Custom scalars take any literal as it stands.
std::optional<Coerced> CoerceUntyped(const language::Value& literal) {
  switch (literal.kind) {
    case Kind::kNullValue:
      return Make(Coerced::Kind::kNull);
    case Kind::kBooleanValue: {
      Coerced value = Make(Coerced::Kind::kBoolean);
      value.boolean = literal.As<language::BooleanValue>()->value;
      return value;
    }
    case Kind::kIntValue:
      return Number(ParseDouble(literal.As<language::IntValue>()->value));
    case Kind::kFloatValue:
      return Number(ParseDouble(literal.As<language::FloatValue>()->value));
    case Kind::kStringValue:
      return Text(Coerced::Kind::kString,
                  literal.As<language::StringValue>()->value);
    case Kind::kEnumValue:
      return Text(Coerced::Kind::kString,
                  literal.As<language::EnumValue>()->value);
    default:
      return std::nullopt;  // no text form for structured custom values
  }
}

std::optional<Coerced> CoerceLeaf(const language::Value& literal,
                                  const Type* type) {
  if (type->kind == TypeKind::kEnum) {
    const auto* name = literal.As<language::EnumValue>();
    if (name == nullptr || type->FindEnumValue(name->value) == nullptr) {
      return std::nullopt;
    }
    return Text(Coerced::Kind::kEnum, name->value);
  }
  const std::string& scalar = type->name;
  if (scalar == "Int") {
    const auto* lexeme = literal.As<language::IntValue>();
    if (lexeme == nullptr) return std::nullopt;
    double number = ParseDouble(lexeme->value);
    if (number > std::numeric_limits<int32_t>::max() ||
        number < std::numeric_limits<int32_t>::min()) {
      return std::nullopt;
    }
    return Number(number);
  }
  if (scalar == "Float") {
    if (const auto* lexeme = literal.As<language::IntValue>()) {
      return Number(ParseDouble(lexeme->value));
    }
    if (const auto* lexeme = literal.As<language::FloatValue>()) {
      return Number(ParseDouble(lexeme->value));
    }
    return std::nullopt;
  }
  if (scalar == "String") {
    const auto* text = literal.As<language::StringValue>();
    if (text == nullptr) return std::nullopt;
    return Text(Coerced::Kind::kString, text->value);
  }
  if (scalar == "Boolean") {
    const auto* flag = literal.As<language::BooleanValue>();
    if (flag == nullptr) return std::nullopt;
    Coerced value = Make(Coerced::Kind::kBoolean);
    value.boolean = flag->value;
    return value;
  }
  if (scalar == "ID") {
    if (const auto* text = literal.As<language::StringValue>()) {
      return Text(Coerced::Kind::kString, text->value);
    }
    if (const auto* lexeme = literal.As<language::IntValue>()) {
      return Text(Coerced::Kind::kString, lexeme->value);
    }
    return std::nullopt;
  }
  return CoerceUntyped(literal);
}

std::optional<Coerced> CoerceObject(const language::Value& literal,
                                    const Type* type) {
  const auto* object = literal.As<language::ObjectValue>();
  if (object == nullptr) return std::nullopt;
  Coerced value = Make(Coerced::Kind::kObject);
  for (const schema::InputValue& field : type->input_fields) {
    const language::ObjectField* given = FindObjectField(*object, field.name);
    const language::Value* source =
        given != nullptr ? given->value : field.default_value;
    if (source == nullptr) {
      if (field.type->IsNonNull()) return std::nullopt;
      continue;
    }
    std::optional<Coerced> coerced = Coerce(*source, field.type);
    if (!coerced) {
      // An invalid default of a field counts as no default.
      if (given == nullptr && !field.type->IsNonNull()) continue;
      return std::nullopt;
    }
    value.fields.push_back(&field);
    value.items.push_back(std::move(*coerced));
  }
  return value;
}

std::optional<Coerced> Coerce(const language::Value& literal,
                              const Type* type) {
  if (type->IsNonNull()) {
    if (literal.kind == Kind::kNullValue) return std::nullopt;
    return Coerce(literal, type->of_type);
  }
  if (literal.kind == Kind::kNullValue) return Make(Coerced::Kind::kNull);
  if (type->IsList()) {
    Coerced value = Make(Coerced::Kind::kList);
    if (const auto* list = literal.As<language::ListValue>()) {
      for (const language::Value* item : list->values) {
        std::optional<Coerced> coerced = Coerce(*item, type->of_type);
        if (!coerced) return std::nullopt;
        value.items.push_back(std::move(*coerced));
      }
      return value;
    }
    // A single value stands for a list of one.
    std::optional<Coerced> coerced = Coerce(literal, type->of_type);
    if (!coerced) return std::nullopt;
    value.items.push_back(std::move(*coerced));
    return value;
  }
  if (type->kind == TypeKind::kInputObject) return CoerceObject(literal, type);
  return CoerceLeaf(literal, type);
}

bool IsIntegerText(std::string_view text) {
  size_t i = text.size() > 0 && text[0] == '-' ? 1 : 0;
  if (i == text.size()) return false;
  if (text[i] == '0') return i + 1 == text.size();
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// Writes `value` as a literal of `type`; false when the reference writes no
// literal at all (a null in a non-null place, a non-finite number).
bool Print(const Coerced& value, const Type* type, std::string* out) {
  if (type->IsNonNull()) {
    if (value.kind == Coerced::Kind::kNull) return false;
    return Print(value, type->of_type, out);
  }
  if (value.kind == Coerced::Kind::kNull) {
    out->append("null");
    return true;
  }
  if (type->IsList()) {
    if (value.kind != Coerced::Kind::kList) {
      return Print(value, type->of_type, out);
    }
    out->push_back('[');
    bool first = true;
    for (const Coerced& item : value.items) {
      std::string text;
      if (!Print(item, type->of_type, &text)) continue;
      if (!first) out->append(", ");
      first = false;
      out->append(text);
    }
    out->push_back(']');
    return true;
  }
  switch (value.kind) {
    case Coerced::Kind::kObject: {
      out->push_back('{');
      bool first = true;
      for (size_t i = 0; i < value.fields.size(); ++i) {
        const schema::InputValue* field = value.fields[i];
        std::string text;
        if (!Print(value.items[i], field->type, &text)) continue;
        if (!first) out->append(", ");
        first = false;
        out->append(field->name);
        out->append(": ");
        out->append(text);
      }
      out->push_back('}');
      return true;
    }
    case Coerced::Kind::kBoolean:
      out->append(value.boolean ? "true" : "false");
      return true;
    case Coerced::Kind::kNumber:
      if (!std::isfinite(value.number)) return false;
      out->append(util::FormatJavaScriptNumber(value.number));
      return true;
    case Coerced::Kind::kEnum:
      out->append(value.text);
      return true;
    case Coerced::Kind::kString:
      // An ID that looks like an integer is written as one.
      if (type->name == "ID" && IsIntegerText(value.text)) {
        out->append(value.text);
      } else {
        language::AppendStringLiteral(out, value.text);
      }
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<std::string> PrintDefaultValue(const language::Value* literal,
                                             const schema::Type* type) {
  if (literal == nullptr) return std::nullopt;
  std::optional<Coerced> value = Coerce(*literal, type);
  if (!value) return std::nullopt;
  std::string out;
  if (!Print(*value, type, &out)) return std::nullopt;
  return out;
}

}  // namespace graphql::introspection
