#include "graphql/validation/type_info.h"

namespace graphql::validation {

using language::Kind;
using schema::Type;
using schema::TypeKind;

const Type* TypeResolver::Wrap(TypeKind kind, const Type* type) {
  if (type == nullptr) return nullptr;
  const Type* interned = kind == TypeKind::kList ? schema_.FindListOf(type)
                                                 : schema_.FindNonNullOf(type);
  if (interned != nullptr) return interned;
  auto [it, inserted] = own_index_.try_emplace({kind, type}, nullptr);
  if (inserted) {
    Type& wrapper = own_wrappers_.emplace_back();
    wrapper.kind = kind;
    wrapper.of_type = type;
    it->second = &wrapper;
  }
  return it->second;
}

const Type* TypeResolver::ListOf(const Type* type) {
  return Wrap(TypeKind::kList, type);
}

const Type* TypeResolver::NonNullOf(const Type* type) {
  return Wrap(TypeKind::kNonNull, type);
}

const Type* TypeResolver::FromAst(const language::TypeNode* node) {
  if (node == nullptr) return nullptr;
  switch (node->kind) {
    case Kind::kNamedType:
      return schema_.FindType(
          static_cast<const language::NamedType*>(node)->name.value);
    case Kind::kListType:
      return ListOf(
          FromAst(static_cast<const language::ListType*>(node)->type));
    case Kind::kNonNullType:
      return NonNullOf(
          FromAst(static_cast<const language::NonNullType*>(node)->type));
    default:
      return nullptr;
  }
}

namespace {

const Type* NamedOf(const Type* type) {
  return type == nullptr ? nullptr : type->Named();
}

}  // namespace

void TypeInfo::Enter(const language::Node& node) {
  const schema::Schema& schema = types_.schema();
  switch (node.kind) {
    case Kind::kSelectionSet: {
      const Type* named = NamedOf(type());
      parent_type_stack_.push_back(
          named != nullptr && named->IsComposite() ? named : nullptr);
      break;
    }
    case Kind::kField: {
      const Type* parent = parent_type();
      const schema::Field* def = nullptr;
      if (parent != nullptr) {
        def = schema.FindField(
            parent, static_cast<const language::Field&>(node).name.value);
      }
      field_def_stack_.push_back(def);
      const Type* field_type = def != nullptr ? def->type : nullptr;
      type_stack_.push_back(field_type != nullptr && field_type->IsOutputType()
                                ? field_type
                                : nullptr);
      break;
    }
    case Kind::kDirective:
      directive_ = schema.FindDirective(
          static_cast<const language::Directive&>(node).name.value);
      break;
    case Kind::kOperationDefinition: {
      const Type* root = schema.RootType(
          static_cast<const language::OperationDefinition&>(node).operation);
      type_stack_.push_back(
          root != nullptr && root->kind == TypeKind::kObject ? root : nullptr);
      break;
    }
    case Kind::kInlineFragment:
    case Kind::kFragmentDefinition: {
      const language::NamedType* condition =
          node.kind == Kind::kInlineFragment
              ? static_cast<const language::InlineFragment&>(node)
                    .type_condition
              : static_cast<const language::FragmentDefinition&>(node)
                    .type_condition;
      const Type* output =
          condition != nullptr ? types_.FromAst(condition) : NamedOf(type());
      type_stack_.push_back(
          output != nullptr && output->IsOutputType() ? output : nullptr);
      break;
    }
    case Kind::kVariableDefinition: {
      const Type* input = types_.FromAst(
          static_cast<const language::VariableDefinition&>(node).type);
      input_type_stack_.push_back(
          input != nullptr && input->IsInputType() ? input : nullptr);
      break;
    }
    case Kind::kArgument: {
      const auto& argument = static_cast<const language::Argument&>(node);
      const schema::InputValue* def = nullptr;
      if (directive_ != nullptr) {
        def = directive_->FindArgument(argument.name.value);
      } else if (const schema::Field* field = field_def()) {
        def = field->FindArgument(argument.name.value);
      }
      argument_ = def;
      default_value_stack_.push_back(def != nullptr ? def->default_value
                                                    : nullptr);
      const Type* arg_type = def != nullptr ? def->type : nullptr;
      input_type_stack_.push_back(
          arg_type != nullptr && arg_type->IsInputType() ? arg_type : nullptr);
      break;
    }
    case Kind::kListValue: {
      const Type* list = input_type();
      if (list != nullptr) list = list->Nullable();
      const Type* item =
          list != nullptr && list->IsList() ? list->of_type : list;
      default_value_stack_.push_back(nullptr);
      input_type_stack_.push_back(
          item != nullptr && item->IsInputType() ? item : nullptr);
      break;
    }
    case Kind::kObjectField: {
      const Type* object = NamedOf(input_type());
      const schema::InputValue* field = nullptr;
      if (object != nullptr && object->kind == TypeKind::kInputObject) {
        field = object->FindInputField(
            static_cast<const language::ObjectField&>(node).name.value);
      }
      default_value_stack_.push_back(field != nullptr ? field->default_value
                                                      : nullptr);
      const Type* field_type = field != nullptr ? field->type : nullptr;
      input_type_stack_.push_back(
          field_type != nullptr && field_type->IsInputType() ? field_type
                                                             : nullptr);
      break;
    }
    default:
      break;
  }
}

void TypeInfo::Leave(const language::Node& node) {
  switch (node.kind) {
    case Kind::kSelectionSet:
      parent_type_stack_.pop_back();
      break;
    case Kind::kField:
      field_def_stack_.pop_back();
      type_stack_.pop_back();
      break;
    case Kind::kDirective:
      directive_ = nullptr;
      break;
    case Kind::kOperationDefinition:
    case Kind::kInlineFragment:
    case Kind::kFragmentDefinition:
      type_stack_.pop_back();
      break;
    case Kind::kVariableDefinition:
      input_type_stack_.pop_back();
      break;
    case Kind::kArgument:
      argument_ = nullptr;
      default_value_stack_.pop_back();
      input_type_stack_.pop_back();
      break;
    case Kind::kListValue:
    case Kind::kObjectField:
      default_value_stack_.pop_back();
      input_type_stack_.pop_back();
      break;
    default:
      break;
  }
}

}  // namespace graphql::validation
