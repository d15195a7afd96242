// A depth-first walk of a document that keeps a TypeInfo in step and tells
// a visitor about every node entered and left, children in the reference
// implementation's visiting order (descriptions are not visited).
//
// The visitor provides `bool Enter(const Node&)` (false skips the node's
// children and its Leave), `void Leave(const Node&)` and `bool done()` (true
// stops the walk). `path()` holds the nodes from the root to the parent of
// the node being entered or left.
//
// Thread safety: one walk on one thread.
#ifndef ABSENSI_GRAPHQL_VALIDATION_WALKER_H_
#define ABSENSI_GRAPHQL_VALIDATION_WALKER_H_

#include <memory_resource>
#include <vector>

#include "graphql/language/ast.h"
#include "graphql/validation/type_info.h"

namespace graphql::validation {

template <typename Visitor>
class Walker {
 public:
  Walker(TypeInfo& type_info, Visitor& visitor,
         std::pmr::memory_resource* arena)
      : type_info_(type_info), visitor_(visitor), path_(arena) {}

  const std::pmr::vector<const language::Node*>& path() const { return path_; }

  void Walk(const language::Node* node);

 private:
  template <typename T>
  void WalkAll(language::List<T> nodes) {
    for (const T* node : nodes) Walk(node);
  }

  void WalkChildren(const language::Node& node);

  TypeInfo& type_info_;
  Visitor& visitor_;
  std::pmr::vector<const language::Node*> path_;
};

template <typename Visitor>
void Walker<Visitor>::Walk(const language::Node* node) {
  if (node == nullptr || visitor_.done()) return;
  type_info_.Enter(*node);
  if (!visitor_.Enter(*node)) {
    type_info_.Leave(*node);
    return;
  }
  if (visitor_.done()) return;
  path_.push_back(node);
  WalkChildren(*node);
  path_.pop_back();
  if (visitor_.done()) return;
  visitor_.Leave(*node);
  type_info_.Leave(*node);
}

template <typename Visitor>
void Walker<Visitor>::WalkChildren(const language::Node& node) {
  using namespace language;  // NOLINT: node types by the dozen
  switch (node.kind) {
    case Kind::kDocument:
      WalkAll(static_cast<const DocumentNode&>(node).definitions);
      break;
    case Kind::kOperationDefinition: {
      const auto& n = static_cast<const OperationDefinition&>(node);
      WalkAll(n.variable_definitions);
      WalkAll(n.directives);
      Walk(n.selection_set);
      break;
    }
    case Kind::kVariableDefinition: {
      const auto& n = static_cast<const VariableDefinition&>(node);
      Walk(n.variable);
      Walk(n.type);
      Walk(n.default_value);
      WalkAll(n.directives);
      break;
    }
    case Kind::kSelectionSet:
      WalkAll(static_cast<const SelectionSet&>(node).selections);
      break;
    case Kind::kField: {
      const auto& n = static_cast<const Field&>(node);
      WalkAll(n.arguments);
      WalkAll(n.directives);
      Walk(n.selection_set);
      break;
    }
    case Kind::kArgument:
      Walk(static_cast<const Argument&>(node).value);
      break;
    case Kind::kFragmentSpread:
      WalkAll(static_cast<const FragmentSpread&>(node).directives);
      break;
    case Kind::kInlineFragment: {
      const auto& n = static_cast<const InlineFragment&>(node);
      Walk(n.type_condition);
      WalkAll(n.directives);
      Walk(n.selection_set);
      break;
    }
    case Kind::kFragmentDefinition: {
      const auto& n = static_cast<const FragmentDefinition&>(node);
      Walk(n.type_condition);
      WalkAll(n.directives);
      Walk(n.selection_set);
      break;
    }
    case Kind::kListValue:
      WalkAll(static_cast<const ListValue&>(node).values);
      break;
    case Kind::kObjectValue:
      WalkAll(static_cast<const ObjectValue&>(node).fields);
      break;
    case Kind::kObjectField:
      Walk(static_cast<const ObjectField&>(node).value);
      break;
    case Kind::kDirective:
      WalkAll(static_cast<const Directive&>(node).arguments);
      break;
    case Kind::kListType:
      Walk(static_cast<const ListType&>(node).type);
      break;
    case Kind::kNonNullType:
      Walk(static_cast<const NonNullType&>(node).type);
      break;
    case Kind::kSchemaDefinition:
    case Kind::kSchemaExtension: {
      const auto& n = static_cast<const SchemaDefinition&>(node);
      WalkAll(n.directives);
      WalkAll(n.operation_types);
      break;
    }
    case Kind::kOperationTypeDefinition:
      Walk(static_cast<const OperationTypeDefinition&>(node).type);
      break;
    case Kind::kScalarTypeDefinition:
    case Kind::kScalarTypeExtension:
      WalkAll(static_cast<const ScalarTypeDefinition&>(node).directives);
      break;
    case Kind::kObjectTypeDefinition:
    case Kind::kObjectTypeExtension:
    case Kind::kInterfaceTypeDefinition:
    case Kind::kInterfaceTypeExtension: {
      const auto& n = static_cast<const ObjectTypeDefinition&>(node);
      WalkAll(n.interfaces);
      WalkAll(n.directives);
      WalkAll(n.fields);
      break;
    }
    case Kind::kFieldDefinition: {
      const auto& n = static_cast<const FieldDefinition&>(node);
      WalkAll(n.arguments);
      Walk(n.type);
      WalkAll(n.directives);
      break;
    }
    case Kind::kInputValueDefinition: {
      const auto& n = static_cast<const InputValueDefinition&>(node);
      Walk(n.type);
      Walk(n.default_value);
      WalkAll(n.directives);
      break;
    }
    case Kind::kUnionTypeDefinition:
    case Kind::kUnionTypeExtension: {
      const auto& n = static_cast<const UnionTypeDefinition&>(node);
      WalkAll(n.directives);
      WalkAll(n.types);
      break;
    }
    case Kind::kEnumTypeDefinition:
    case Kind::kEnumTypeExtension: {
      const auto& n = static_cast<const EnumTypeDefinition&>(node);
      WalkAll(n.directives);
      WalkAll(n.values);
      break;
    }
    case Kind::kEnumValueDefinition:
      WalkAll(static_cast<const EnumValueDefinition&>(node).directives);
      break;
    case Kind::kInputObjectTypeDefinition:
    case Kind::kInputObjectTypeExtension: {
      const auto& n = static_cast<const InputObjectTypeDefinition&>(node);
      WalkAll(n.directives);
      WalkAll(n.fields);
      break;
    }
    case Kind::kDirectiveDefinition:
      WalkAll(static_cast<const DirectiveDefinition&>(node).arguments);
      break;
    default:  // variables, scalar values and named types have no children
      break;
  }
}

}  // namespace graphql::validation

#endif  // ABSENSI_GRAPHQL_VALIDATION_WALKER_H_
