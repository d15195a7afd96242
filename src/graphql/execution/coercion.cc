#include "graphql/execution/coercion.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <map>
#include <string_view>

#include "util/json_writer.h"

namespace graphql::execution {
namespace {

using language::Kind;
using schema::TypeKind;

// A type as a chain of wrappers around a named type, so that variable types
// written in a document and argument types of the schema coerce alike (a
// document may spell a wrapper the schema never interned).
struct TypeChain {
  std::string wrappers;  // from the outside in: 'L' list, 'N' non-null
  const schema::Type* named = nullptr;
};

std::optional<TypeChain> ChainFromAst(const schema::Schema& schema,
                                      const language::TypeNode* node) {
  TypeChain chain;
  while (node != nullptr) {
    if (auto* list = node->As<language::ListType>()) {
      chain.wrappers.push_back('L');
      node = list->type;
    } else if (auto* non_null = node->As<language::NonNullType>()) {
      chain.wrappers.push_back('N');
      node = non_null->type;
    } else if (auto* named = node->As<language::NamedType>()) {
      chain.named = schema.FindType(named->name.value);
      break;
    } else {
      return std::nullopt;
    }
  }
  if (chain.named == nullptr) return std::nullopt;
  return chain;
}

TypeChain ChainFromType(const schema::Type* type) {
  TypeChain chain;
  while (type->IsWrapper()) {
    chain.wrappers.push_back(type->IsList() ? 'L' : 'N');
    type = type->of_type;
  }
  chain.named = type;
  return chain;
}

// "[String!]!" for the chain from `at` inwards.
std::string ChainToString(const TypeChain& chain, size_t at = 0) {
  if (at == chain.wrappers.size()) return chain.named->name;
  if (chain.wrappers[at] == 'N') return ChainToString(chain, at + 1) + "!";
  return "[" + ChainToString(chain, at + 1) + "]";
}

// A key (index < 0) or a list index, as the reference prints paths.
struct PathItem {
  std::string key;
  int64_t index = -1;
  PathItem(std::string k) : key(std::move(k)) {}
  PathItem(size_t i) : index(static_cast<int64_t>(i)) {}
};
using PathItems = std::vector<PathItem>;

std::string PrintPath(const PathItems& path) {
  std::string out;
  for (const PathItem& item : path) {
    if (item.index < 0) {
      out += "." + item.key;
    } else {
      out += "[" + std::to_string(item.index) + "]";
    }
  }
  return out;
}

using OnError = std::function<void(const PathItems& path, const Value& invalid,
                                   const std::string& message)>;

std::string JavaScriptNumberText(const Value& number) {
  // Inspect prints numbers the way the reference's messages do.
  return number.Inspect();
}

// Scalars and enums from JSON input (variables).
std::optional<Value> ParseLeafValue(const schema::Type& type,
                                    const Value& input, std::string* error) {
  const std::string& name = type.name;
  if (type.kind == TypeKind::kEnum) {
    if (input.kind() != Value::Kind::kString) {
      *error = "Enum \"" + name +
               "\" cannot represent non-string value: " + input.Inspect() + ".";
      return std::nullopt;
    }
    if (type.FindEnumValue(input.text()) == nullptr) {
      *error = "Value \"" + input.text() + "\" does not exist in \"" + name +
               "\" enum.";
      return std::nullopt;
    }
    return Value::Enum(input.text());
  }
  if (name == "String" || name == "ID") {
    if (input.kind() == Value::Kind::kString) return input;
    // A number becomes its text exactly as sent, for String as for ID.
    if (input.kind() == Value::Kind::kNumber)
      return Value::String(input.text());
    *error = name == "String" ? "String cannot represent a non string value: " +
                                    input.Inspect()
                              : "ID cannot represent value: " + input.Inspect();
    return std::nullopt;
  }
  if (name == "Int") {
    std::optional<double> d = input.ToDouble();
    if (!d || !std::isfinite(*d) || std::trunc(*d) != *d) {
      *error = "Int cannot represent non-integer value: " + input.Inspect();
      return std::nullopt;
    }
    if (*d > 2147483647.0 || *d < -2147483648.0) {
      *error = "Int cannot represent non 32-bit signed integer value: " +
               JavaScriptNumberText(input);
      return std::nullopt;
    }
    return Value::Number(std::to_string(static_cast<int64_t>(*d)));
  }
  if (name == "Float") {
    std::optional<double> d = input.ToDouble();
    if (!d || !std::isfinite(*d)) {
      *error = "Float cannot represent non numeric value: " +
               (d ? JavaScriptNumberText(input) : input.Inspect());
      return std::nullopt;
    }
    return input;
  }
  if (name == "Boolean") {
    if (input.kind() != Value::Kind::kBoolean) {
      *error =
          "Boolean cannot represent a non boolean value: " + input.Inspect();
      return std::nullopt;
    }
    return input;
  }
  return input;  // a custom scalar takes any JSON value as it is
}

std::optional<Value> CoerceInput(const Value& input, const TypeChain& chain,
                                 size_t at, PathItems* path,
                                 const OnError& on_error);

// The cases of CoerceInput are functions of their own, and the messages are
// built out of line, so that each level of a deeply nested value costs a
// small frame of the case it takes (the value's nesting is bounded, and
// these frames stack on a fiber's).

[[gnu::noinline]] void ReportNotNull(const TypeChain& chain, size_t at,
                                     const PathItems& path, const Value& input,
                                     const OnError& on_error) {
  on_error(path, input,
           "Expected non-nullable type \"" + ChainToString(chain, at) +
               "\" not to be null.");
}

[[gnu::noinline]] void ReportInputField(const PathItems& path,
                                        const Value& input,
                                        const schema::Type& type,
                                        const std::string& field_name,
                                        const schema::Type* field_type,
                                        const OnError& on_error) {
  if (field_type != nullptr) {
    on_error(path, input,
             "Field \"" + field_name + "\" of required type \"" +
                 field_type->ToString() + "\" was not provided.");
  } else {
    on_error(path, input,
             "Field \"" + field_name + "\" is not defined by type \"" +
                 type.name + "\".");
  }
}

[[gnu::noinline]] void ReportNotAnObject(const PathItems& path,
                                         const Value& input,
                                         const schema::Type& type,
                                         const OnError& on_error) {
  on_error(path, input, "Expected type \"" + type.name + "\" to be an object.");
}

[[gnu::noinline]] std::optional<Value> CoerceLeaf(const Value& input,
                                                  const schema::Type& type,
                                                  const PathItems& path,
                                                  const OnError& on_error) {
  std::string error;
  std::optional<Value> leaf = ParseLeafValue(type, input, &error);
  if (!leaf) on_error(path, input, error);
  return leaf;
}

[[gnu::noinline]] std::optional<Value> CoerceList(const Value& input,
                                                  const TypeChain& chain,
                                                  size_t at, PathItems* path,
                                                  const OnError& on_error) {
  if (input.kind() != Value::Kind::kList) {
    // A single value is a list of one.
    std::optional<Value> item =
        CoerceInput(input, chain, at + 1, path, on_error);
    if (!item) return std::nullopt;
    std::vector<Value> items;
    items.push_back(std::move(*item));
    return Value::List(std::move(items));
  }
  std::vector<Value> items;
  items.reserve(input.items().size());
  bool ok = true;
  for (size_t i = 0; i < input.items().size(); ++i) {
    path->push_back(i);
    std::optional<Value> item =
        CoerceInput(input.items()[i], chain, at + 1, path, on_error);
    path->pop_back();
    if (item) {
      items.push_back(std::move(*item));
    } else {
      ok = false;
    }
  }
  if (!ok) return std::nullopt;
  return Value::List(std::move(items));
}

[[gnu::noinline]] std::optional<Value> CoerceObject(const Value& input,
                                                    const schema::Type& type,
                                                    PathItems* path,
                                                    const OnError& on_error) {
  if (input.kind() != Value::Kind::kObject) {
    ReportNotAnObject(*path, input, type, on_error);
    return std::nullopt;
  }
  std::vector<ValueMember> members;
  bool ok = true;
  for (const schema::InputValue& field : type.input_fields) {
    const Value* given = input.Find(field.name);
    if (given == nullptr) {
      if (field.default_value != nullptr) {
        std::optional<Value> def =
            ValueFromLiteral(*field.default_value, *field.type, nullptr);
        if (def) members.push_back({field.name, std::move(*def)});
      } else if (field.type->IsNonNull()) {
        ReportInputField(*path, input, type, field.name, field.type, on_error);
        ok = false;
      }
      continue;
    }
    path->push_back(field.name);
    std::optional<Value> coerced =
        CoerceInput(*given, ChainFromType(field.type), 0, path, on_error);
    path->pop_back();
    if (coerced) {
      members.push_back({field.name, std::move(*coerced)});
    } else {
      ok = false;
    }
  }
  for (const ValueMember& m : input.members()) {
    if (type.FindInputField(m.name) == nullptr) {
      ReportInputField(*path, input, type, m.name, nullptr, on_error);
      ok = false;
    }
  }
  if (!ok) return std::nullopt;
  return Value::Object(std::move(members));
}

std::optional<Value> CoerceInput(const Value& input, const TypeChain& chain,
                                 size_t at, PathItems* path,
                                 const OnError& on_error) {
  if (at < chain.wrappers.size() && chain.wrappers[at] == 'N') {
    if (input.is_null()) {
      ReportNotNull(chain, at, *path, input, on_error);
      return std::nullopt;
    }
    ++at;  // a non-null wrapper never wraps another
  }
  if (input.is_null()) return Value::Null();
  if (at < chain.wrappers.size()) {
    return CoerceList(input, chain, at, path, on_error);
  }
  if (chain.named->kind == TypeKind::kInputObject) {
    return CoerceObject(input, *chain.named, path, on_error);
  }
  return CoerceLeaf(input, *chain.named, *path, on_error);
}

GraphQLError VariableError(std::string message,
                           const language::VariableDefinition& definition) {
  GraphQLError error;
  error.message = std::move(message);
  error.locations.push_back(definition.loc);
  error.code = kValidationFailed;
  error.kind = ErrorKind::kVariables;
  return error;
}

// The literal as the reference prints it in messages.
void PrintLiteral(const language::Value& literal, std::string* out) {
  switch (literal.kind) {
    case Kind::kVariable:
      out->append("$").append(literal.As<language::Variable>()->name.value);
      return;
    case Kind::kIntValue:
      out->append(literal.As<language::IntValue>()->value);
      return;
    case Kind::kFloatValue:
      out->append(literal.As<language::FloatValue>()->value);
      return;
    case Kind::kStringValue:
      util::AppendJsonString(out, literal.As<language::StringValue>()->value);
      return;
    case Kind::kBooleanValue:
      out->append(literal.As<language::BooleanValue>()->value ? "true"
                                                              : "false");
      return;
    case Kind::kNullValue:
      out->append("null");
      return;
    case Kind::kEnumValue:
      out->append(literal.As<language::EnumValue>()->value);
      return;
    case Kind::kListValue: {
      out->push_back('[');
      bool first = true;
      for (const language::Value* item :
           literal.As<language::ListValue>()->values) {
        if (!first) out->append(", ");
        first = false;
        PrintLiteral(*item, out);
      }
      out->push_back(']');
      return;
    }
    case Kind::kObjectValue: {
      out->append("{");
      bool first = true;
      for (const language::ObjectField* field :
           literal.As<language::ObjectValue>()->fields) {
        out->append(first ? " " : ", ");
        first = false;
        out->append(field->name.value).append(": ");
        PrintLiteral(*field->value, out);
      }
      out->append(first ? "}" : " }");
      return;
    }
    default:
      return;
  }
}

bool IsAbsentVariable(const language::Value& literal,
                      const VariableValues* variables) {
  const auto* variable = literal.As<language::Variable>();
  return variable != nullptr &&
         (variables == nullptr ||
          variables->Find(variable->name.value) == nullptr);
}

std::optional<Value> LeafFromLiteral(const language::Value& literal,
                                     const schema::Type& type) {
  const std::string& name = type.name;
  if (type.kind == TypeKind::kEnum) {
    const auto* e = literal.As<language::EnumValue>();
    if (e == nullptr || type.FindEnumValue(e->value) == nullptr)
      return std::nullopt;
    return Value::Enum(std::string(e->value));
  }
  const auto* int_value = literal.As<language::IntValue>();
  if (name == "String") {
    const auto* s = literal.As<language::StringValue>();
    if (s == nullptr) return std::nullopt;
    return Value::String(std::string(s->value));
  }
  if (name == "ID") {
    if (const auto* s = literal.As<language::StringValue>())
      return Value::String(std::string(s->value));
    if (int_value == nullptr) return std::nullopt;
    // The integer in plain decimal digits.
    int64_t i = 0;
    std::string_view text = int_value->value;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), i);
    if (ec == std::errc() && ptr == text.data() + text.size())
      return Value::String(std::to_string(i));
    return Value::String(std::string(text));
  }
  if (name == "Int") {
    if (int_value == nullptr) return std::nullopt;
    int64_t i = 0;
    std::string_view text = int_value->value;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), i);
    if (ec != std::errc() || ptr != text.data() + text.size() ||
        i > 2147483647 || i < -2147483648LL)
      return std::nullopt;
    return Value::Number(std::to_string(i));
  }
  if (name == "Float") {
    if (int_value != nullptr)
      return Value::Number(std::string(int_value->value));
    const auto* f = literal.As<language::FloatValue>();
    if (f == nullptr) return std::nullopt;
    return Value::Number(std::string(f->value));
  }
  if (name == "Boolean") {
    const auto* b = literal.As<language::BooleanValue>();
    if (b == nullptr) return std::nullopt;
    return Value::Boolean(b->value);
  }
  // A custom scalar: the literal as a plain value.
  switch (literal.kind) {
    case Kind::kIntValue:
      return Value::Number(std::string(int_value->value));
    case Kind::kFloatValue:
      return Value::Number(
          std::string(literal.As<language::FloatValue>()->value));
    case Kind::kStringValue:
      return Value::String(
          std::string(literal.As<language::StringValue>()->value));
    case Kind::kBooleanValue:
      return Value::Boolean(literal.As<language::BooleanValue>()->value);
    case Kind::kEnumValue:
      return Value::Enum(std::string(literal.As<language::EnumValue>()->value));
    default:
      return std::nullopt;
  }
}

}  // namespace

namespace {

// ValueFromLiteral over a type chain, from wrapper `at` inwards.
std::optional<Value> LiteralToValue(const language::Value& literal,
                                    const TypeChain& chain, size_t at,
                                    const VariableValues* variables) {
  const bool non_null = at < chain.wrappers.size() && chain.wrappers[at] == 'N';
  if (const auto* variable = literal.As<language::Variable>()) {
    const Value* value =
        variables ? variables->Find(variable->name.value) : nullptr;
    if (value == nullptr) return std::nullopt;
    if (value->is_null() && non_null) return std::nullopt;
    return *value;
  }
  if (non_null) {
    if (literal.kind == Kind::kNullValue) return std::nullopt;
    return LiteralToValue(literal, chain, at + 1, variables);
  }
  if (literal.kind == Kind::kNullValue) return Value::Null();
  if (at < chain.wrappers.size()) {  // a list
    const bool item_non_null =
        at + 1 < chain.wrappers.size() && chain.wrappers[at + 1] == 'N';
    const auto* list = literal.As<language::ListValue>();
    if (list == nullptr) {
      std::optional<Value> item =
          LiteralToValue(literal, chain, at + 1, variables);
      if (!item) return std::nullopt;
      return Value::List({std::move(*item)});
    }
    std::vector<Value> items;
    for (const language::Value* item : list->values) {
      if (IsAbsentVariable(*item, variables)) {
        if (item_non_null) return std::nullopt;
        items.push_back(Value::Null());
        continue;
      }
      std::optional<Value> coerced =
          LiteralToValue(*item, chain, at + 1, variables);
      if (!coerced) return std::nullopt;
      items.push_back(std::move(*coerced));
    }
    return Value::List(std::move(items));
  }
  const schema::Type& type = *chain.named;
  if (type.kind == TypeKind::kInputObject) {
    const auto* object = literal.As<language::ObjectValue>();
    if (object == nullptr) return std::nullopt;
    std::vector<ValueMember> members;
    for (const schema::InputValue& field : type.input_fields) {
      const language::ObjectField* given = nullptr;
      for (const language::ObjectField* f : object->fields)
        if (f->name.value == field.name) given = f;
      if (given == nullptr || IsAbsentVariable(*given->value, variables)) {
        if (field.default_value != nullptr) {
          std::optional<Value> def =
              ValueFromLiteral(*field.default_value, *field.type, nullptr);
          if (!def) return std::nullopt;
          members.push_back({field.name, std::move(*def)});
        } else if (field.type->IsNonNull()) {
          return std::nullopt;
        }
        continue;
      }
      std::optional<Value> coerced =
          ValueFromLiteral(*given->value, *field.type, variables);
      if (!coerced) return std::nullopt;
      members.push_back({field.name, std::move(*coerced)});
    }
    return Value::Object(std::move(members));
  }
  return LeafFromLiteral(literal, type);
}

}  // namespace

std::optional<Value> ValueFromLiteral(const language::Value& literal,
                                      const schema::Type& type,
                                      const VariableValues* variables) {
  return LiteralToValue(literal, ChainFromType(&type), 0, variables);
}

util::Result<VariableValues, std::vector<GraphQLError>> CoerceVariableValues(
    const schema::Schema& schema,
    const language::OperationDefinition& operation, const Value& inputs) {
  VariableValues coerced;
  std::vector<GraphQLError> errors;
  // Many definitions against a large `variables` object find their values
  // through an index, so that the two sizes add up instead of multiplying.
  constexpr size_t kScanLimit = 16;
  std::map<std::string_view, const Value*> given_by_name;
  if (inputs.kind() == Value::Kind::kObject &&
      inputs.members().size() > kScanLimit &&
      operation.variable_definitions.size() > 1) {
    for (const ValueMember& member : inputs.members())
      given_by_name.emplace(member.name, &member.value);
  }
  auto find_given = [&](const std::string& name) -> const Value* {
    if (inputs.kind() != Value::Kind::kObject) return nullptr;
    if (given_by_name.empty()) return inputs.Find(name);
    auto it = given_by_name.find(name);
    return it == given_by_name.end() ? nullptr : it->second;
  };
  for (const language::VariableDefinition* definition :
       operation.variable_definitions) {
    const std::string name(definition->variable->name.value);
    std::optional<TypeChain> chain = ChainFromAst(schema, definition->type);
    if (!chain || !chain->named->IsInputType()) {
      // Validation rejects these; kept for safety.
      errors.push_back(
          VariableError("Variable \"$" + name + "\" expected value of type \"" +
                            (chain ? ChainToString(*chain) : std::string("?")) +
                            "\" which cannot be used as an input type.",
                        *definition));
      continue;
    }
    const bool non_null = !chain->wrappers.empty() && chain->wrappers[0] == 'N';
    const Value* given = find_given(name);
    if (given == nullptr) {
      if (definition->default_value != nullptr) {
        // The default is a literal of the variable's own type.
        std::optional<Value> def =
            LiteralToValue(*definition->default_value, *chain, 0, nullptr);
        if (def) coerced.Add(name, std::move(*def));
      } else if (non_null) {
        errors.push_back(
            VariableError("Variable \"$" + name + "\" of required type \"" +
                              ChainToString(*chain) + "\" was not provided.",
                          *definition));
      }
      continue;
    }
    if (given->is_null() && non_null) {
      errors.push_back(
          VariableError("Variable \"$" + name + "\" of non-null type \"" +
                            ChainToString(*chain) + "\" must not be null.",
                        *definition));
      continue;
    }
    PathItems path;
    bool failed = false;
    std::optional<Value> value = CoerceInput(
        *given, *chain, 0, &path,
        [&](const PathItems& at, const Value& invalid,
            const std::string& message) {
          failed = true;
          std::string prefix = "Variable \"$" + name + "\" got invalid value " +
                               invalid.Inspect();
          if (!at.empty()) prefix += " at \"" + name + PrintPath(at) + "\"";
          errors.push_back(VariableError(prefix + "; " + message, *definition));
        });
    if (value && !failed) coerced.Add(name, std::move(*value));
  }
  if (!errors.empty()) return errors;
  return coerced;
}

util::Result<ArgumentValues, ArgumentError> CoerceArgumentValues(
    const schema::Field& definition,
    language::List<language::Argument> arguments,
    const VariableValues* variables) {
  ArgumentValues coerced;
  for (const schema::InputValue& argument : definition.arguments) {
    const language::Argument* node = nullptr;
    for (const language::Argument* a : arguments)
      if (a->name.value == argument.name) node = a;
    auto use_default = [&]() -> bool {
      if (argument.default_value == nullptr) return false;
      std::optional<Value> def =
          ValueFromLiteral(*argument.default_value, *argument.type, nullptr);
      if (def) coerced.Add(argument.name, std::move(*def));
      return true;
    };
    const std::string type_text = argument.type->ToString();
    if (node == nullptr) {
      if (use_default()) continue;
      if (argument.type->IsNonNull())
        return ArgumentError{"Argument \"" + argument.name +
                                 "\" of required type \"" + type_text +
                                 "\" was not provided.",
                             argument.name};
      continue;
    }
    bool is_null = node->value->kind == Kind::kNullValue;
    if (const auto* variable = node->value->As<language::Variable>()) {
      const Value* value =
          variables ? variables->Find(variable->name.value) : nullptr;
      if (value == nullptr) {
        if (use_default()) continue;
        if (argument.type->IsNonNull())
          return ArgumentError{"Argument \"" + argument.name +
                                   "\" of required type \"" + type_text +
                                   "\" was provided the variable \"$" +
                                   std::string(variable->name.value) +
                                   "\" which was not provided a runtime value.",
                               argument.name};
        continue;
      }
      is_null = value->is_null();
    }
    if (is_null && argument.type->IsNonNull())
      return ArgumentError{"Argument \"" + argument.name +
                               "\" of non-null type \"" + type_text +
                               "\" must not be null.",
                           argument.name};
    std::optional<Value> value =
        ValueFromLiteral(*node->value, *argument.type, variables);
    if (!value) {
      std::string printed;
      PrintLiteral(*node->value, &printed);
      return ArgumentError{"Argument \"" + argument.name +
                               "\" has invalid value " + printed + ".",
                           argument.name};
    }
    coerced.Add(argument.name, std::move(*value));
  }
  return coerced;
}

}  // namespace graphql::execution
