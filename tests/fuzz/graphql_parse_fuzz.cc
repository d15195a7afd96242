// link: absensi_graphql_language
//
// libFuzzer target for the GraphQL parser: any bytes must parse or fail with
// one located syntax error, never crash, leak or hang; a parsed tree must be
// whole (every node reachable and printable).
//
//   tests/fuzz/run graphql_parse_fuzz
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory_resource>
#include <string>
#include <string_view>

#include "check.h"
#include "graphql/language/ast.h"
#include "graphql/language/lexer.h"
#include "graphql/language/parser.h"
#include "graphql/language/printer.h"

namespace {

using namespace graphql::language;

class Walker {
 public:
  explicit Walker(std::string_view source) : source_(source) {}

  void Value(const graphql::language::Value* value) {
    Check(value != nullptr);
    sink_ += PrintValue(*value).size();
    if (const auto* list = value->As<ListValue>()) {
      for (const auto* item : list->values) Value(item);
    } else if (const auto* object = value->As<ObjectValue>()) {
      for (const auto* field : object->fields) {
        NameOf(field->name);
        Value(field->value);
      }
    } else if (const auto* variable = value->As<Variable>()) {
      NameOf(variable->name);
    }
  }

  void Type(const TypeNode* type) {
    Check(type != nullptr);
    sink_ += PrintType(*type).size();
  }

  void Directives(List<Directive> directives) {
    for (const auto* directive : directives) {
      NameOf(directive->name);
      Arguments(directive->arguments);
    }
  }

  void Arguments(List<Argument> arguments) {
    for (const auto* argument : arguments) {
      NameOf(argument->name);
      Value(argument->value);
    }
  }

  void Selections(const SelectionSet* set) {
    Check(set != nullptr && !set->selections.empty());
    for (const auto* selection : set->selections) {
      if (const auto* field = selection->As<Field>()) {
        NameOf(field->name);
        Arguments(field->arguments);
        Directives(field->directives);
        if (field->selection_set) Selections(field->selection_set);
      } else if (const auto* spread = selection->As<FragmentSpread>()) {
        NameOf(spread->name);
        Directives(spread->directives);
      } else if (const auto* inline_fragment =
                     selection->As<InlineFragment>()) {
        if (inline_fragment->type_condition) {
          NameOf(inline_fragment->type_condition->name);
        }
        Directives(inline_fragment->directives);
        Selections(inline_fragment->selection_set);
      } else {
        Check(false);
      }
    }
  }

  void InputValues(List<InputValueDefinition> inputs) {
    for (const auto* input : inputs) {
      NameOf(input->name);
      Type(input->type);
      if (input->default_value) Value(input->default_value);
      Directives(input->directives);
    }
  }

  void Definition(const graphql::language::Definition* definition) {
    Check(definition != nullptr);
    Check(!KindName(definition->kind).empty());
    if (const auto* op = definition->As<OperationDefinition>()) {
      for (const auto* variable : op->variable_definitions) {
        NameOf(variable->variable->name);
        Type(variable->type);
        if (variable->default_value) Value(variable->default_value);
        Directives(variable->directives);
      }
      Directives(op->directives);
      Selections(op->selection_set);
    } else if (const auto* fragment = definition->As<FragmentDefinition>()) {
      NameOf(fragment->name);
      NameOf(fragment->type_condition->name);
      Directives(fragment->directives);
      Selections(fragment->selection_set);
    } else if (const auto* schema = definition->As<SchemaDefinition>()) {
      Directives(schema->directives);
      for (const auto* op : schema->operation_types) NameOf(op->type->name);
    } else if (const auto* object = definition->As<ObjectTypeDefinition>()) {
      NameOf(object->name);
      for (const auto* named : object->interfaces) NameOf(named->name);
      Directives(object->directives);
      for (const auto* field : object->fields) {
        NameOf(field->name);
        InputValues(field->arguments);
        Type(field->type);
        Directives(field->directives);
      }
    } else if (const auto* union_type = definition->As<UnionTypeDefinition>()) {
      NameOf(union_type->name);
      for (const auto* named : union_type->types) NameOf(named->name);
    } else if (const auto* enum_type = definition->As<EnumTypeDefinition>()) {
      NameOf(enum_type->name);
      for (const auto* value : enum_type->values) NameOf(value->name);
    } else if (const auto* input =
                   definition->As<InputObjectTypeDefinition>()) {
      NameOf(input->name);
      InputValues(input->fields);
    } else if (const auto* directive = definition->As<DirectiveDefinition>()) {
      NameOf(directive->name);
      InputValues(directive->arguments);
      Check(!directive->locations.empty());
      for (const auto* location : directive->locations) NameOf(*location);
    } else if (const auto* type = definition->As<TypeDefinition>()) {
      NameOf(type->name);
      Directives(type->directives);
    } else {
      Check(false);
    }
  }

 private:
  // Names are non-empty views into the source.
  void NameOf(const Name& name) {
    Check(!name.empty());
    Check(name.value.data() >= source_.data() &&
          name.value.data() + name.value.size() <=
              source_.data() + source_.size());
    sink_ += name.value.size();
  }

  std::string_view source_;
  size_t sink_ = 0;
};

}  // namespace

// The parser lexes in batches; one token at a time must give the same
// tokens, each at the position LocateOffset computes on its own, with
// either build of the batch code.
void CheckBatchesMatchNext(std::string_view source, BatchCode code) {
  std::pmr::monotonic_buffer_resource arena;
  Lexer one_by_one(source, &arena);
  Lexer batched(source, &arena, code);
  Token batch[7];
  size_t in_batch = 0;
  size_t next = 0;
  size_t located = 0;
  for (;;) {
    Token expected;
    one_by_one.Next(&expected);
    if (next == in_batch) {
      in_batch = batched.NextBatch(batch, std::size(batch));
      Check(in_batch >= 1 && in_batch <= std::size(batch));
      next = 0;
    }
    const Token& token = batch[next++];
    Check(token.kind == expected.kind && token.start == expected.start &&
          token.end == expected.end && token.value == expected.value);
    if (token.kind == TokenKind::kError) {
      Check(batched.error().offset == one_by_one.error().offset &&
            batched.error().message == one_by_one.error().message);
      return;
    }
    Check(token.location() == expected.location());
    // LocateOffset scans from the start: on all but short inputs every
    // token would make the check quadratic, so those check the 1st, 2nd,
    // 4th, 8th... token.
    ++located;
    if (source.size() < 256 || (located & (located - 1)) == 0) {
      Check(token.location() == LocateOffset(source, token.start));
    }
    if (token.kind == TokenKind::kEof) return;
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string source(reinterpret_cast<const char*>(data), size);
  CheckBatchesMatchNext(source, BatchCode::kBest);
  CheckBatchesMatchNext(source, BatchCode::kPortable);
  auto result = Parse(std::move(source));
  if (!result.ok()) {
    const auto& error = result.error();
    Check(error.message.rfind("Syntax Error: ", 0) == 0);
    Check(error.locations.size() == 1 && error.locations[0].line >= 1);
    Check(error.code == "GRAPHQL_PARSE_FAILED");
    return 0;
  }
  const Document& document = **result;
  Walker walker(document.source());
  for (const auto* definition : document.definitions()) {
    walker.Definition(definition);
  }
  return 0;
}
