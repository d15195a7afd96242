// Builds a Schema from the prelude and the program's SDL sources.
//
// The work runs in passes so that every name can be referred to before it is
// defined: register definitions, apply extensions, fill members, apply
// directives, link roots and sub-types, then check the whole for what the
// type system forbids. Problems are collected rather than stopping at the
// first, so a developer sees every mistake of a source at once.

#include <algorithm>
#include <functional>
#include <string>
#include <unordered_set>
#include <utility>

#include "graphql/language/parser.h"
#include "graphql/schema/prelude.h"
#include "graphql/schema/schema.h"
#include "graphql/schema/type_relations.h"

namespace graphql::schema {
namespace {

using language::Kind;
using language::SourceLocation;

// The type kind that a definition or extension node declares.
TypeKind KindOfNode(Kind kind) {
  switch (kind) {
    case Kind::kScalarTypeDefinition:
    case Kind::kScalarTypeExtension:
      return TypeKind::kScalar;
    case Kind::kObjectTypeDefinition:
    case Kind::kObjectTypeExtension:
      return TypeKind::kObject;
    case Kind::kInterfaceTypeDefinition:
    case Kind::kInterfaceTypeExtension:
      return TypeKind::kInterface;
    case Kind::kUnionTypeDefinition:
    case Kind::kUnionTypeExtension:
      return TypeKind::kUnion;
    case Kind::kEnumTypeDefinition:
    case Kind::kEnumTypeExtension:
      return TypeKind::kEnum;
    default:
      return TypeKind::kInputObject;
  }
}

// How error messages name a kind: "Cannot extend non-input object type".
std::string_view KindNoun(TypeKind kind) {
  switch (kind) {
    case TypeKind::kScalar:
      return "scalar";
    case TypeKind::kObject:
      return "object";
    case TypeKind::kInterface:
      return "interface";
    case TypeKind::kUnion:
      return "union";
    case TypeKind::kEnum:
      return "enum";
    default:
      return "input object";
  }
}

DirectiveLocation LocationOfType(TypeKind kind) {
  switch (kind) {
    case TypeKind::kScalar:
      return DirectiveLocation::kScalar;
    case TypeKind::kObject:
      return DirectiveLocation::kObject;
    case TypeKind::kInterface:
      return DirectiveLocation::kInterface;
    case TypeKind::kUnion:
      return DirectiveLocation::kUnion;
    case TypeKind::kEnum:
      return DirectiveLocation::kEnum;
    default:
      return DirectiveLocation::kInputObject;
  }
}

std::optional<std::string> DescriptionOf(const language::StringValue* node) {
  if (node == nullptr) return std::nullopt;
  return std::string(node->value);
}

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  out += text;
  out += '"';
  return out;
}

// A literal as error messages show it. Only scalars appear in practice; a
// list or object is abbreviated.
std::string LiteralText(const language::Value* value) {
  switch (value->kind) {
    case Kind::kIntValue:
      return std::string(value->As<language::IntValue>()->value);
    case Kind::kFloatValue:
      return std::string(value->As<language::FloatValue>()->value);
    case Kind::kStringValue:
      return Quoted(value->As<language::StringValue>()->value);
    case Kind::kBooleanValue:
      return value->As<language::BooleanValue>()->value ? "true" : "false";
    case Kind::kNullValue:
      return "null";
    case Kind::kEnumValue:
      return std::string(value->As<language::EnumValue>()->value);
    case Kind::kListValue:
      return "[...]";
    case Kind::kObjectValue:
      return "{...}";
    default:
      return "$" + std::string(value->As<language::Variable>()->name.value);
  }
}

bool HasReservedName(std::string_view name) {
  return name.size() >= 2 && name[0] == '_' && name[1] == '_';
}

const language::Argument* FindArgumentNode(
    language::List<language::Argument> arguments, std::string_view name) {
  for (const language::Argument* argument : arguments) {
    if (argument->name.value == name) return argument;
  }
  return nullptr;
}

// Whether `directives` mark the element deprecated: @deprecated present with
// a reason that is not an explicit null.
bool MarkedDeprecated(language::List<language::Directive> directives) {
  for (const language::Directive* directive : directives) {
    if (directive->name.value != "deprecated") continue;
    const language::Argument* reason =
        FindArgumentNode(directive->arguments, "reason");
    return reason == nullptr || reason->value->kind != Kind::kNullValue;
  }
  return false;
}

bool IsRequired(const InputValue& value) {
  return value.type->IsNonNull() && value.default_value == nullptr;
}

}  // namespace

class SchemaBuilder {
 public:
  explicit SchemaBuilder(Schema& schema) : schema_(schema) {}

  util::Status Build(std::span<const Source> sources) {
    if (auto status = ParseAll(sources); !status.ok()) return status;
    RegisterDefinitions();
    ApplyExtensions();
    for (Type* type : named_) FillMembers(*type);
    for (Directive* directive : directives_) FillDirective(*directive);
    IndexMembers();
    for (Type* type : named_) ApplyTypeDirectives(*type);
    CheckRemainingDirectives();
    LinkRoots();
    if (!errors_.empty()) return Failure();
    LinkSubTypes();
    BuildMetaFields();
    ValidateTypeSystem();
    if (!errors_.empty()) return Failure();
    return util::OkStatus();
  }

 private:
  // A type-system node with the name of the source that holds it.
  template <typename T>
  struct Located {
    std::string_view source;
    const T* node;
  };

  // ------------------------------------------------------------ errors

  // "source:line:column: message"; the position is left out when there is
  // none (a missing query root is nowhere in particular).
  void Report(std::string_view source, SourceLocation loc,
              std::string message) {
    std::string text(source);
    if (loc.line != 0) {
      text += ':';
      text += std::to_string(loc.line);
      text += ':';
      text += std::to_string(loc.column);
    }
    text += ": ";
    text += message;
    errors_.push_back(std::move(text));
  }

  util::Status Failure() {
    std::string message;
    for (const std::string& error : errors_) {
      if (!message.empty()) message += '\n';
      message += error;
    }
    return util::MakeError(std::move(message));
  }

  // ------------------------------------------------------------ parsing

  util::Status ParseOne(std::string_view name, std::string_view text) {
    auto parsed = language::Parse(std::string(text), std::string(name));
    if (!parsed.ok()) {
      const GraphQLError& error = parsed.error();
      SourceLocation loc;
      if (!error.locations.empty()) loc = error.locations.front();
      Report(name, loc, error.message);
      return Failure();
    }
    schema_.documents_.push_back(std::move(parsed).value());
    const language::Document& document = *schema_.documents_.back();
    for (const language::Definition* definition : document.definitions()) {
      const auto* node = definition->As<language::TypeSystemNode>();
      if (node == nullptr) {
        Report(name, definition->loc,
               "A schema source may hold only type-system definitions, not " +
                   std::string(language::KindName(definition->kind)) + ".");
        continue;
      }
      definitions_.push_back({document.source_name(), node});
    }
    return util::OkStatus();
  }

  util::Status ParseAll(std::span<const Source> sources) {
    if (auto status = ParseOne(kPreludeName, PreludeText()); !status.ok()) {
      return status;
    }
    for (const Source& source : sources) {
      if (auto status = ParseOne(source.name, source.text); !status.ok()) {
        return status;
      }
    }
    if (!errors_.empty()) return Failure();
    return util::OkStatus();
  }

  // ------------------------------------------------------------ registration

  Type* NewNamedType(TypeKind kind, std::string_view name) {
    auto owned = std::make_unique<Type>();
    Type* type = owned.get();
    type->kind = kind;
    type->name = std::string(name);
    schema_.owned_types_.push_back(std::move(owned));
    schema_.types_.push_back(type);
    schema_.type_index_.emplace(type->name, type);
    named_.push_back(type);
    return type;
  }

  void RegisterDefinitions() {
    for (const auto& [source, node] : definitions_) {
      if (node->IsExtension()) continue;
      if (const auto* schema_node = node->As<language::SchemaDefinition>()) {
        if (!schema_nodes_.empty()) {
          Report(source, schema_node->loc,
                 "Must provide only one schema definition.");
          continue;
        }
        schema_nodes_.push_back({source, schema_node});
        schema_.description_ = DescriptionOf(schema_node->description);
      } else if (const auto* directive_node =
                     node->As<language::DirectiveDefinition>()) {
        RegisterDirective(source, *directive_node);
      } else if (const auto* type_node = node->As<language::TypeDefinition>()) {
        std::string_view name = type_node->name.value;
        if (schema_.FindType(name) != nullptr) {
          Report(source, type_node->name.loc,
                 "There can be only one type named " + Quoted(name) + ".");
          continue;
        }
        Type* type = NewNamedType(KindOfNode(type_node->kind), name);
        type->description = DescriptionOf(type_node->description);
        type_nodes_[type].push_back({source, type_node});
      }
    }
  }

  void RegisterDirective(std::string_view source,
                         const language::DirectiveDefinition& node) {
    std::string_view name = node.name.value;
    if (schema_.FindDirective(name) != nullptr) {
      Report(source, node.name.loc,
             "There can be only one directive named " +
                 Quoted("@" + std::string(name)) + ".");
      return;
    }
    auto owned = std::make_unique<Directive>();
    Directive* directive = owned.get();
    directive->name = std::string(name);
    directive->description = DescriptionOf(node.description);
    directive->is_repeatable = node.repeatable;
    schema_.owned_directives_.push_back(std::move(owned));
    schema_.directives_.push_back(directive);
    schema_.directive_index_.emplace(directive->name, directive);
    directives_.push_back(directive);
    directive_nodes_[directive] = {source, &node};
  }

  void ApplyExtensions() {
    for (const auto& [source, node] : definitions_) {
      if (!node->IsExtension()) continue;
      if (const auto* schema_node = node->As<language::SchemaDefinition>()) {
        schema_nodes_.push_back({source, schema_node});
        continue;
      }
      const auto* type_node = node->As<language::TypeDefinition>();
      if (type_node == nullptr) continue;
      std::string_view name = type_node->name.value;
      TypeKind kind = KindOfNode(type_node->kind);
      Type* type = MutableType(schema_.FindType(name));
      if (type == nullptr) {
        // An extension may stand for the whole declaration of an object
        // type (the roots are written this way), but never of other kinds.
        if (kind != TypeKind::kObject) {
          Report(source, type_node->name.loc,
                 "Cannot extend type " + Quoted(name) +
                     " because it is not defined.");
          continue;
        }
        type = NewNamedType(kind, name);
      } else if (type->kind != kind) {
        Report(source, type_node->name.loc,
               "Cannot extend non-" + std::string(KindNoun(kind)) + " type " +
                   Quoted(name) + ".");
        continue;
      }
      type_nodes_[type].push_back({source, type_node});
    }
  }

  Type* MutableType(const Type* type) {
    // Every type is owned by the schema under construction.
    return const_cast<Type*>(type);
  }

  // ------------------------------------------------------------ members

  const Type* Intern(std::unordered_map<const Type*, const Type*>& index,
                     TypeKind kind, const Type* inner) {
    auto it = index.find(inner);
    if (it != index.end()) return it->second;
    auto owned = std::make_unique<Type>();
    owned->kind = kind;
    owned->of_type = inner;
    const Type* wrapper = owned.get();
    schema_.owned_types_.push_back(std::move(owned));
    index.emplace(inner, wrapper);
    return wrapper;
  }
  const Type* ListOf(const Type* inner) {
    return Intern(schema_.list_of_, TypeKind::kList, inner);
  }
  const Type* NonNullOf(const Type* inner) {
    return Intern(schema_.non_null_of_, TypeKind::kNonNull, inner);
  }

  const Type* ResolveNamed(std::string_view source,
                           const language::NamedType& node) {
    const Type* type = schema_.FindType(node.name.value);
    if (type == nullptr) {
      Report(source, node.loc, "Unknown type " + Quoted(node.name.value) + ".");
    }
    return type;
  }

  const Type* ResolveType(std::string_view source,
                          const language::TypeNode* node) {
    if (const auto* named = node->As<language::NamedType>()) {
      return ResolveNamed(source, *named);
    }
    if (const auto* list = node->As<language::ListType>()) {
      const Type* inner = ResolveType(source, list->type);
      return inner == nullptr ? nullptr : ListOf(inner);
    }
    const auto* non_null = node->As<language::NonNullType>();
    const Type* inner = ResolveType(source, non_null->type);
    return inner == nullptr ? nullptr : NonNullOf(inner);
  }

  // Builds `values` from their definitions, rejecting repeated names with
  // `duplicate(name)` as the message.
  template <typename Message>
  void BuildInputValues(std::string_view source,
                        language::List<language::InputValueDefinition> nodes,
                        std::vector<InputValue>& values,
                        const Message& duplicate) {
    for (const language::InputValueDefinition* node : nodes) {
      std::string_view name = node->name.value;
      bool repeated = std::any_of(
          values.begin(), values.end(),
          [&](const InputValue& value) { return value.name == name; });
      if (repeated) {
        Report(source, node->name.loc, duplicate(name));
        continue;
      }
      InputValue value;
      value.name = std::string(name);
      value.description = DescriptionOf(node->description);
      value.type = ResolveType(source, node->type);
      value.default_value = node->default_value;
      if (value.type != nullptr) values.push_back(std::move(value));
    }
  }

  void FillMembers(Type& type) {
    std::unordered_set<std::string_view> seen;
    for (const auto& [source, node] : type_nodes_[&type]) {
      if (const auto* object = node->As<language::ObjectTypeDefinition>()) {
        for (const language::NamedType* name : object->interfaces) {
          if (const Type* iface = ResolveNamed(source, *name)) {
            type.interfaces.push_back(iface);
          }
        }
        for (const language::FieldDefinition* field_node : object->fields) {
          AddField(source, type, *field_node, seen);
        }
      } else if (const auto* union_node =
                     node->As<language::UnionTypeDefinition>()) {
        for (const language::NamedType* name : union_node->types) {
          if (const Type* member = ResolveNamed(source, *name)) {
            type.possible_types.push_back(member);
          }
        }
      } else if (const auto* enum_node =
                     node->As<language::EnumTypeDefinition>()) {
        for (const language::EnumValueDefinition* value_node :
             enum_node->values) {
          std::string_view name = value_node->name.value;
          if (!seen.insert(name).second) {
            Report(source, value_node->name.loc,
                   "Enum value " + Quoted(type.name + "." + std::string(name)) +
                       " can only be defined once.");
            continue;
          }
          EnumValue value;
          value.name = std::string(name);
          value.description = DescriptionOf(value_node->description);
          type.enum_values.push_back(std::move(value));
        }
      } else if (const auto* input_node =
                     node->As<language::InputObjectTypeDefinition>()) {
        BuildInputValues(source, input_node->fields, type.input_fields,
                         [&](std::string_view name) {
                           return "Field " +
                                  Quoted(type.name + "." + std::string(name)) +
                                  " can only be defined once.";
                         });
      }
    }
  }

  void AddField(std::string_view source, Type& type,
                const language::FieldDefinition& node,
                std::unordered_set<std::string_view>& seen) {
    std::string_view name = node.name.value;
    std::string qualified = type.name + "." + std::string(name);
    if (!seen.insert(name).second) {
      Report(source, node.name.loc,
             "Field " + Quoted(qualified) + " can only be defined once.");
      return;
    }
    Field field;
    field.name = std::string(name);
    field.description = DescriptionOf(node.description);
    BuildInputValues(
        source, node.arguments, field.arguments,
        [&](std::string_view argument) {
          return "Argument " +
                 Quoted(qualified + "(" + std::string(argument) + ":)") +
                 " can only be defined once.";
        });
    field.type = ResolveType(source, node.type);
    if (field.type != nullptr) type.fields.push_back(std::move(field));
  }

  void FillDirective(Directive& directive) {
    auto [source, node] = directive_nodes_[&directive];
    std::string prefix = "@" + directive.name;
    BuildInputValues(
        source, node->arguments, directive.arguments,
        [&](std::string_view argument) {
          return "Argument " +
                 Quoted(prefix + "(" + std::string(argument) + ":)") +
                 " can only be defined once.";
        });
    for (const language::Name* location : node->locations) {
      auto parsed = DirectiveLocationFromName(location->value);
      if (!parsed) {
        Report(source, location->loc,
               "Unexpected Name " + Quoted(location->value) + ".");
        continue;
      }
      directive.locations.push_back(*parsed);
    }
  }

  // Builds the name indexes; the member vectors never change afterwards, so
  // the indexes may point into them.
  void IndexMembers() {
    for (Type* type : named_) {
      for (size_t i = 0; i < type->fields.size(); ++i) {
        type->field_index.emplace(type->fields[i].name, i);
      }
      for (size_t i = 0; i < type->enum_values.size(); ++i) {
        type->enum_value_index.emplace(type->enum_values[i].name, i);
      }
      for (size_t i = 0; i < type->input_fields.size(); ++i) {
        type->input_field_index.emplace(type->input_fields[i].name, i);
      }
    }
  }

  // ------------------------------------------------------------ directives

  // Checks the directives written at one location and returns those that are
  // known, so that their effects can be applied.
  std::vector<const language::Directive*> CheckDirectives(
      std::string_view source, language::List<language::Directive> usages,
      DirectiveLocation location, std::unordered_set<std::string_view>& seen) {
    std::vector<const language::Directive*> known;
    for (const language::Directive* usage : usages) {
      std::string_view name = usage->name.value;
      std::string shown = Quoted("@" + std::string(name));
      const Directive* directive = schema_.FindDirective(name);
      if (directive == nullptr) {
        Report(source, usage->loc, "Unknown directive " + shown + ".");
        continue;
      }
      if (!directive->AllowedAt(location)) {
        Report(source, usage->loc,
               "Directive " + shown + " may not be used on " +
                   std::string(DirectiveLocationName(location)) + ".");
        continue;
      }
      if (!directive->is_repeatable && !seen.insert(name).second) {
        Report(source, usage->loc,
               "The directive " + shown +
                   " can only be used once at this location.");
        continue;
      }
      std::unordered_set<std::string_view> argument_names;
      for (const language::Argument* argument : usage->arguments) {
        std::string_view argument_name = argument->name.value;
        if (!argument_names.insert(argument_name).second) {
          Report(source, argument->loc,
                 "There can be only one argument named " +
                     Quoted(argument_name) + ".");
        } else if (directive->FindArgument(argument_name) == nullptr) {
          Report(source, argument->loc,
                 "Unknown argument " + Quoted(argument_name) +
                     " on directive " + shown + ".");
        }
      }
      for (const InputValue& parameter : directive->arguments) {
        if (IsRequired(parameter) &&
            FindArgumentNode(usage->arguments, parameter.name) == nullptr) {
          Report(source, usage->loc,
                 "Directive " + shown + " argument " + Quoted(parameter.name) +
                     " of type " + Quoted(parameter.type->ToString()) +
                     " is required, but it was not provided.");
        }
      }
      known.push_back(usage);
    }
    return known;
  }

  // The text of a string argument of a known directive: the written value,
  // else the declared default; nullopt for an explicit null or when absent
  // without a default.
  std::optional<std::string> StringArgument(std::string_view source,
                                            const language::Directive& usage,
                                            std::string_view name) {
    const language::Value* value = nullptr;
    if (const auto* argument = FindArgumentNode(usage.arguments, name)) {
      value = argument->value;
    } else if (const Directive* directive =
                   schema_.FindDirective(usage.name.value)) {
      if (const InputValue* parameter = directive->FindArgument(name)) {
        value = parameter->default_value;
      }
    }
    if (value == nullptr || value->kind == Kind::kNullValue) {
      return std::nullopt;
    }
    if (const auto* text = value->As<language::StringValue>()) {
      return std::string(text->value);
    }
    Report(source, value->loc,
           "Argument " + Quoted(name) + " has invalid value " +
               LiteralText(value) + ".");
    return std::nullopt;
  }

  // Applies @deprecated to a field or enum value.
  template <typename Element>
  void ApplyDeprecation(std::string_view source,
                        const std::vector<const language::Directive*>& known,
                        Element& element) {
    for (const language::Directive* usage : known) {
      if (usage->name.value != "deprecated") continue;
      element.deprecation_reason = StringArgument(source, *usage, "reason");
      element.is_deprecated = element.deprecation_reason.has_value();
    }
  }

  void CheckArgumentDirectives(
      std::string_view source,
      language::List<language::InputValueDefinition> nodes,
      DirectiveLocation location) {
    for (const language::InputValueDefinition* node : nodes) {
      std::unordered_set<std::string_view> seen;
      CheckDirectives(source, node->directives, location, seen);
    }
  }

  void ApplyTypeDirectives(Type& type) {
    std::unordered_set<std::string_view> seen_on_type;
    for (const auto& [source, node] : type_nodes_[&type]) {
      auto known = CheckDirectives(source, node->directives,
                                   LocationOfType(type.kind), seen_on_type);
      for (const language::Directive* usage : known) {
        if (usage->name.value == "specifiedBy") {
          type.specified_by_url = StringArgument(source, *usage, "url");
        }
      }
      if (const auto* object = node->As<language::ObjectTypeDefinition>()) {
        for (const language::FieldDefinition* field_node : object->fields) {
          std::unordered_set<std::string_view> seen;
          auto on_field =
              CheckDirectives(source, field_node->directives,
                              DirectiveLocation::kFieldDefinition, seen);
          CheckArgumentDirectives(source, field_node->arguments,
                                  DirectiveLocation::kArgumentDefinition);
          if (Field* field = MutableField(type, field_node->name.value)) {
            ApplyDeprecation(source, on_field, *field);
          }
        }
      } else if (const auto* enum_node =
                     node->As<language::EnumTypeDefinition>()) {
        for (const language::EnumValueDefinition* value_node :
             enum_node->values) {
          std::unordered_set<std::string_view> seen;
          auto on_value = CheckDirectives(source, value_node->directives,
                                          DirectiveLocation::kEnumValue, seen);
          if (const EnumValue* value =
                  type.FindEnumValue(value_node->name.value)) {
            ApplyDeprecation(source, on_value, const_cast<EnumValue&>(*value));
          }
        }
      } else if (const auto* input_node =
                     node->As<language::InputObjectTypeDefinition>()) {
        CheckArgumentDirectives(source, input_node->fields,
                                DirectiveLocation::kInputFieldDefinition);
      }
    }
  }

  // Directives on directive arguments and on the schema itself have no
  // effect here, but are checked like all others.
  void CheckRemainingDirectives() {
    for (Directive* directive : directives_) {
      auto [source, node] = directive_nodes_[directive];
      CheckArgumentDirectives(source, node->arguments,
                              DirectiveLocation::kArgumentDefinition);
    }
    std::unordered_set<std::string_view> seen_on_schema;
    for (const auto& [source, node] : schema_nodes_) {
      CheckDirectives(source, node->directives, DirectiveLocation::kSchema,
                      seen_on_schema);
    }
  }

  Field* MutableField(Type& type, std::string_view name) {
    return const_cast<Field*>(type.FindField(name));
  }

  // ------------------------------------------------------------ linking

  void LinkRoots() {
    bool declared = false;
    for (const auto& [source, node] : schema_nodes_) {
      for (const language::OperationTypeDefinition* operation :
           node->operation_types) {
        declared = true;
        const Type*& root = RootSlot(operation->operation);
        if (root != nullptr) {
          Report(source, operation->loc,
                 "There can be only one " +
                     std::string(
                         language::OperationTypeName(operation->operation)) +
                     " type in schema.");
          continue;
        }
        root = ResolveNamed(source, *operation->type);
        root_nodes_[static_cast<size_t>(operation->operation)] = {
            source, operation->type};
      }
    }
    if (declared) return;
    schema_.query_type_ = schema_.FindType("Query");
    schema_.mutation_type_ = schema_.FindType("Mutation");
    schema_.subscription_type_ = schema_.FindType("Subscription");
  }

  const Type*& RootSlot(language::OperationType operation) {
    switch (operation) {
      case language::OperationType::kQuery:
        return schema_.query_type_;
      case language::OperationType::kMutation:
        return schema_.mutation_type_;
      default:
        return schema_.subscription_type_;
    }
  }

  void LinkSubTypes() {
    for (Type* type : named_) {
      if (type->kind == TypeKind::kUnion) {
        auto& below = schema_.sub_types_[type];
        below.insert(type->possible_types.begin(), type->possible_types.end());
        continue;
      }
      for (const Type* iface : type->interfaces) {
        if (iface->kind != TypeKind::kInterface) continue;
        schema_.sub_types_[iface].insert(type);
        if (type->kind == TypeKind::kObject) {
          MutableType(iface)->possible_types.push_back(type);
        }
      }
    }
  }

  void BuildMetaFields() {
    const Type* string_type = schema_.FindType("String");
    Field& schema_field = schema_.schema_meta_field_;
    schema_field.name = "__schema";
    schema_field.description = "Access the current type schema of this server.";
    schema_field.type = NonNullOf(schema_.FindType("__Schema"));

    Field& type_field = schema_.type_meta_field_;
    type_field.name = "__type";
    type_field.description = "Request the type information of a single type.";
    type_field.type = schema_.FindType("__Type");
    InputValue name;
    name.name = "name";
    name.type = NonNullOf(string_type);
    type_field.arguments.push_back(std::move(name));

    Field& typename_field = schema_.typename_meta_field_;
    typename_field.name = "__typename";
    typename_field.description =
        "The name of the current Object type at runtime.";
    typename_field.type = NonNullOf(string_type);
  }

  // ------------------------------------------------------------ validation

  // Whether an element comes from the program's sources rather than the
  // prelude, whose introspection names legitimately begin with "__".
  static bool FromProgram(std::string_view source) {
    return source != kPreludeName;
  }

  void CheckName(std::string_view source, const language::Name& name) {
    if (FromProgram(source) && HasReservedName(name.value)) {
      Report(source, name.loc,
             "Name " + Quoted(name.value) +
                 " must not begin with \"__\", which is reserved by GraphQL "
                 "introspection.");
    }
  }

  void ValidateRoots() {
    static constexpr std::string_view kRootNames[] = {"Query", "Mutation",
                                                      "Subscription"};
    const Type* roots[] = {schema_.query_type_, schema_.mutation_type_,
                           schema_.subscription_type_};
    if (roots[0] == nullptr) {
      std::string_view source =
          definitions_.empty() ? kPreludeName : definitions_.back().source;
      Report(source, {}, "Query root type must be provided.");
    }
    for (size_t i = 0; i < 3; ++i) {
      if (roots[i] == nullptr || roots[i]->kind == TypeKind::kObject) continue;
      auto [source, node] = root_nodes_[i];
      SourceLocation loc;
      if (node != nullptr) {
        loc = node->loc;
      } else {
        source = type_nodes_[roots[i]].front().source;
        loc = type_nodes_[roots[i]].front().node->loc;
      }
      Report(source, loc,
             std::string(kRootNames[i]) + " root type must be Object type" +
                 (i == 0 ? "" : " if provided") + ", it cannot be " +
                 roots[i]->name + ".");
    }
  }

  void ValidateArguments(std::string_view source, const std::string& owner,
                         language::List<language::InputValueDefinition> nodes,
                         const std::vector<InputValue>& values) {
    for (const language::InputValueDefinition* node : nodes) {
      CheckName(source, node->name);
      const InputValue* value = nullptr;
      for (const InputValue& candidate : values) {
        if (candidate.name == node->name.value) value = &candidate;
      }
      if (value == nullptr) continue;
      std::string shown = owner + "(" + value->name + ":)";
      if (!value->type->IsInputType()) {
        Report(source, node->type->loc,
               "The type of " + shown + " must be Input Type but got: " +
                   value->type->ToString() + ".");
      }
      if (IsRequired(*value) && MarkedDeprecated(node->directives)) {
        Report(source, node->loc,
               "Required argument " + shown + " cannot be deprecated.");
      }
    }
  }

  void ValidateFields(const Type& type) {
    const auto& nodes = type_nodes_[&type];
    if (type.fields.empty()) {
      Report(nodes.front().source, nodes.front().node->loc,
             "Type " + type.name + " must define one or more fields.");
    }
    for (const auto& [source, node] : nodes) {
      const auto* object = node->As<language::ObjectTypeDefinition>();
      for (const language::FieldDefinition* field_node : object->fields) {
        CheckName(source, field_node->name);
        const Field* field = type.FindField(field_node->name.value);
        if (field == nullptr) continue;
        std::string shown = type.name + "." + field->name;
        if (!field->type->IsOutputType()) {
          Report(source, field_node->type->loc,
                 "The type of " + shown + " must be Output Type but got: " +
                     field->type->ToString() + ".");
        }
        ValidateArguments(source, shown, field_node->arguments,
                          field->arguments);
      }
    }
  }

  // The position of the `implements` entry naming `iface` on `type`.
  std::pair<std::string_view, SourceLocation> WhereImplements(
      const Type& type, const Type* iface) {
    const auto& nodes = type_nodes_[&type];
    for (const auto& [source, node] : nodes) {
      const auto* object = node->As<language::ObjectTypeDefinition>();
      for (const language::NamedType* name : object->interfaces) {
        if (name->name.value == iface->name) return {source, name->loc};
      }
    }
    return {nodes.front().source, nodes.front().node->loc};
  }

  std::pair<std::string_view, SourceLocation> WhereField(
      const Type& type, std::string_view name) {
    const auto& nodes = type_nodes_[&type];
    for (const auto& [source, node] : nodes) {
      const auto* object = node->As<language::ObjectTypeDefinition>();
      for (const language::FieldDefinition* field : object->fields) {
        if (field->name.value == name) return {source, field->loc};
      }
    }
    return {nodes.front().source, nodes.front().node->loc};
  }

  void ValidateImplementation(const Type& type, const Type& iface) {
    for (const Type* transitive : iface.interfaces) {
      if (std::find(type.interfaces.begin(), type.interfaces.end(),
                    transitive) != type.interfaces.end()) {
        continue;
      }
      auto [source, loc] = WhereImplements(type, &iface);
      Report(source, loc,
             transitive == &type
                 ? "Type " + type.name + " cannot implement " + iface.name +
                       " because it would create a circular reference."
                 : "Type " + type.name + " must implement " + transitive->name +
                       " because it is implemented by " + iface.name + ".");
    }
    for (const Field& iface_field : iface.fields) {
      const std::string& name = iface_field.name;
      const Field* field = type.FindField(name);
      if (field == nullptr) {
        auto [source, loc] = WhereImplements(type, &iface);
        Report(source, loc,
               "Interface field " + iface.name + "." + name + " expected but " +
                   type.name + " does not provide it.");
        continue;
      }
      auto [source, loc] = WhereField(type, name);
      if (!IsTypeSubTypeOf(schema_, field->type, iface_field.type)) {
        Report(source, loc,
               "Interface field " + iface.name + "." + name + " expects type " +
                   iface_field.type->ToString() + " but " + type.name + "." +
                   name + " is type " + field->type->ToString() + ".");
      }
      for (const InputValue& iface_argument : iface_field.arguments) {
        std::string shown =
            iface.name + "." + name + "(" + iface_argument.name + ":)";
        const InputValue* argument = field->FindArgument(iface_argument.name);
        if (argument == nullptr) {
          Report(source, loc,
                 "Interface field argument " + shown + " expected but " +
                     type.name + "." + name + " does not provide it.");
        } else if (argument->type != iface_argument.type) {
          Report(source, loc,
                 "Interface field argument " + shown + " expects type " +
                     iface_argument.type->ToString() + " but " + type.name +
                     "." + name + "(" + argument->name + ":) is type " +
                     argument->type->ToString() + ".");
        }
      }
      for (const InputValue& argument : field->arguments) {
        if (IsRequired(argument) &&
            iface_field.FindArgument(argument.name) == nullptr) {
          Report(source, loc,
                 "Object field " + type.name + "." + name +
                     " includes required argument " + argument.name +
                     " that is missing from the Interface field " + iface.name +
                     "." + name + ".");
        }
      }
    }
  }

  void ValidateInterfaces(const Type& type) {
    std::unordered_set<const Type*> seen;
    for (const Type* iface : type.interfaces) {
      auto [source, loc] = WhereImplements(type, iface);
      if (iface->kind != TypeKind::kInterface) {
        Report(source, loc,
               "Type " + type.name +
                   " must only implement Interface types, it cannot "
                   "implement " +
                   iface->name + ".");
      } else if (iface == &type) {
        Report(source, loc,
               "Type " + type.name +
                   " cannot implement itself because it would create a "
                   "circular reference.");
      } else if (!seen.insert(iface).second) {
        Report(source, loc,
               "Type " + type.name + " can only implement " + iface->name +
                   " once.");
      } else {
        ValidateImplementation(type, *iface);
      }
    }
  }

  void ValidateUnion(const Type& type) {
    const auto& nodes = type_nodes_[&type];
    if (type.possible_types.empty()) {
      Report(
          nodes.front().source, nodes.front().node->loc,
          "Union type " + type.name + " must define one or more member types.");
    }
    std::unordered_set<const Type*> seen;
    for (const auto& [source, node] : nodes) {
      const auto* union_node = node->As<language::UnionTypeDefinition>();
      for (const language::NamedType* name : union_node->types) {
        const Type* member = schema_.FindType(name->name.value);
        if (!seen.insert(member).second) {
          Report(source, name->loc,
                 "Union type " + type.name + " can only include type " +
                     member->name + " once.");
        } else if (member->kind != TypeKind::kObject) {
          Report(source, name->loc,
                 "Union type " + type.name +
                     " can only include Object types, it cannot include " +
                     member->name + ".");
        }
      }
    }
  }

  void ValidateEnum(const Type& type) {
    const auto& nodes = type_nodes_[&type];
    if (type.enum_values.empty()) {
      Report(nodes.front().source, nodes.front().node->loc,
             "Enum type " + type.name + " must define one or more values.");
    }
    for (const auto& [source, node] : nodes) {
      const auto* enum_node = node->As<language::EnumTypeDefinition>();
      for (const language::EnumValueDefinition* value : enum_node->values) {
        CheckName(source, value->name);
        std::string_view name = value->name.value;
        if (name == "true" || name == "false" || name == "null") {
          Report(source, value->name.loc,
                 "Enum type " + type.name +
                     " cannot include value: " + std::string(name) + ".");
        }
      }
    }
  }

  void ValidateInputObject(const Type& type) {
    const auto& nodes = type_nodes_[&type];
    if (type.input_fields.empty()) {
      Report(nodes.front().source, nodes.front().node->loc,
             "Input Object type " + type.name +
                 " must define one or more fields.");
    }
    for (const auto& [source, node] : nodes) {
      const auto* input_node = node->As<language::InputObjectTypeDefinition>();
      for (const language::InputValueDefinition* field_node :
           input_node->fields) {
        CheckName(source, field_node->name);
        const InputValue* field = type.FindInputField(field_node->name.value);
        if (field == nullptr) continue;
        std::string shown = type.name + "." + field->name;
        if (!field->type->IsInputType()) {
          Report(source, field_node->type->loc,
                 "The type of " + shown + " must be Input Type but got: " +
                     field->type->ToString() + ".");
        }
        if (IsRequired(*field) && MarkedDeprecated(field_node->directives)) {
          Report(source, field_node->loc,
                 "Required input field " + shown + " cannot be deprecated.");
        }
      }
    }
  }

  // An input object that reaches itself through non-null fields alone could
  // never be written as a finite value.
  void DetectInputCycles() {
    std::unordered_set<const Type*> visited;
    std::vector<const InputValue*> path;
    std::unordered_map<const Type*, size_t> depth_of;
    std::function<void(const Type*)> visit = [&](const Type* input) {
      if (!visited.insert(input).second) return;
      depth_of[input] = path.size();
      for (const InputValue& field : input->input_fields) {
        if (!field.type->IsNonNull() ||
            field.type->of_type->kind != TypeKind::kInputObject) {
          continue;
        }
        const Type* target = field.type->of_type;
        path.push_back(&field);
        auto cycle = depth_of.find(target);
        if (cycle == depth_of.end()) {
          visit(target);
        } else {
          std::string names;
          for (size_t i = cycle->second; i < path.size(); ++i) {
            if (!names.empty()) names += '.';
            names += path[i]->name;
          }
          const auto& nodes = type_nodes_[target];
          Report(nodes.front().source, nodes.front().node->loc,
                 "Cannot reference Input Object " + Quoted(target->name) +
                     " within itself through a series of non-null fields: " +
                     Quoted(names) + ".");
        }
        path.pop_back();
      }
      depth_of.erase(input);
    };
    for (const Type* type : named_) {
      if (type->kind == TypeKind::kInputObject) visit(type);
    }
  }

  void ValidateDirectives() {
    for (const Directive* directive : directives_) {
      auto [source, node] = directive_nodes_[directive];
      CheckName(source, node->name);
      ValidateArguments(source, "@" + directive->name, node->arguments,
                        directive->arguments);
    }
  }

  void ValidateTypeSystem() {
    ValidateRoots();
    ValidateDirectives();
    for (const Type* type : named_) {
      const auto& nodes = type_nodes_[type];
      CheckName(nodes.front().source, nodes.front().node->name);
      switch (type->kind) {
        case TypeKind::kObject:
        case TypeKind::kInterface:
          ValidateFields(*type);
          ValidateInterfaces(*type);
          break;
        case TypeKind::kUnion:
          ValidateUnion(*type);
          break;
        case TypeKind::kEnum:
          ValidateEnum(*type);
          break;
        case TypeKind::kInputObject:
          ValidateInputObject(*type);
          break;
        default:
          break;
      }
    }
    DetectInputCycles();
  }

  Schema& schema_;
  std::vector<std::string> errors_;
  std::vector<Located<language::TypeSystemNode>> definitions_;
  std::vector<Located<language::SchemaDefinition>> schema_nodes_;
  std::vector<Type*> named_;
  std::unordered_map<const Type*,
                     std::vector<Located<language::TypeDefinition>>>
      type_nodes_;
  std::vector<Directive*> directives_;
  std::unordered_map<const Directive*, Located<language::DirectiveDefinition>>
      directive_nodes_;
  Located<language::NamedType> root_nodes_[3] = {};
};

util::Result<std::unique_ptr<Schema>> Schema::Build(
    std::span<const Source> sources) {
  std::unique_ptr<Schema> schema(new Schema());
  SchemaBuilder builder(*schema);
  if (auto status = builder.Build(sources); !status.ok()) {
    return status.error();
  }
  return schema;
}

}  // namespace graphql::schema
