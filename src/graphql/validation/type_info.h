// Type information tracked during a walk of an executable document: the
// output type, parent composite type, field definition, input type, default
// value, directive and argument at the current node.
//
// `TypeResolver` turns type references of the document into schema types.
// The schema interns only the wrappers its own sources spell, so wrappers a
// document spells beyond those (`[[Int!]]`) are interned here, per
// validation, which keeps "equal types are equal pointers" true.
//
// Thread safety: both classes belong to one validation on one thread.
#ifndef ABSENSI_GRAPHQL_VALIDATION_TYPE_INFO_H_
#define ABSENSI_GRAPHQL_VALIDATION_TYPE_INFO_H_

#include <deque>
#include <map>
#include <memory_resource>
#include <utility>
#include <vector>

#include "graphql/language/ast.h"
#include "graphql/schema/schema.h"

namespace graphql::validation {

class TypeResolver {
 public:
  explicit TypeResolver(const schema::Schema& schema) : schema_(schema) {}
  TypeResolver(const TypeResolver&) = delete;
  TypeResolver& operator=(const TypeResolver&) = delete;

  const schema::Schema& schema() const { return schema_; }

  // The type a reference names, null when its named type is unknown.
  const schema::Type* FromAst(const language::TypeNode* node);
  const schema::Type* ListOf(const schema::Type* type);
  const schema::Type* NonNullOf(const schema::Type* type);

 private:
  const schema::Type* Wrap(schema::TypeKind kind, const schema::Type* type);

  const schema::Schema& schema_;
  std::deque<schema::Type> own_wrappers_;
  std::map<std::pair<schema::TypeKind, const schema::Type*>,
           const schema::Type*>
      own_index_;
};

class TypeInfo {
 public:
  TypeInfo(TypeResolver& types, std::pmr::memory_resource* arena)
      : types_(types),
        type_stack_(arena),
        parent_type_stack_(arena),
        input_type_stack_(arena),
        field_def_stack_(arena),
        default_value_stack_(arena) {}

  // Update for a node entered and left; call Leave in reverse order.
  void Enter(const language::Node& node);
  void Leave(const language::Node& node);

  const schema::Type* type() const { return Top(type_stack_); }
  const schema::Type* parent_type() const { return Top(parent_type_stack_); }
  const schema::Type* input_type() const { return Top(input_type_stack_); }
  const schema::Type* parent_input_type() const {
    return input_type_stack_.size() > 1
               ? input_type_stack_[input_type_stack_.size() - 2]
               : nullptr;
  }
  const schema::Field* field_def() const { return Top(field_def_stack_); }
  // The default of the current argument or input field, null when none.
  const language::Value* default_value() const {
    return Top(default_value_stack_);
  }
  const schema::Directive* directive() const { return directive_; }
  const schema::InputValue* argument() const { return argument_; }

 private:
  template <typename T>
  static T Top(const std::pmr::vector<T>& stack) {
    return stack.empty() ? nullptr : stack.back();
  }

  TypeResolver& types_;
  std::pmr::vector<const schema::Type*> type_stack_;
  std::pmr::vector<const schema::Type*> parent_type_stack_;
  std::pmr::vector<const schema::Type*> input_type_stack_;
  std::pmr::vector<const schema::Field*> field_def_stack_;
  std::pmr::vector<const language::Value*> default_value_stack_;
  const schema::Directive* directive_ = nullptr;
  const schema::InputValue* argument_ = nullptr;
};

}  // namespace graphql::validation

#endif  // ABSENSI_GRAPHQL_VALIDATION_TYPE_INFO_H_
