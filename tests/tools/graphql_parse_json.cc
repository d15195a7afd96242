// link: absensi_graphql_language
//
// Parses GraphQL documents and prints each as JSON, in the shape the
// reference implementation's `parse(source, {noLocation: true})` has after
// JSON.stringify, so that a test can compare the two trees directly.
//
//   graphql_parse_json [FILE]     one document from FILE or standard input;
//                                 prints the tree, or {"errors": [...]}
//   graphql_parse_json --framed   many documents from standard input, each
//                                 framed as "<byte length>\n<bytes>"; prints
//                                 one line per document:
//                                 {"document": TREE, "printed": [...]} or
//                                 {"errors": [...]}
//
// "printed" lists PrintValue of every argument value and default value, in
// document order, so that the printer is compared as well.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "graphql/language/ast.h"
#include "graphql/language/parser.h"
#include "graphql/language/printer.h"

namespace {

using namespace graphql::language;

class JsonWriter {
 public:
  explicit JsonWriter(std::string* out, std::vector<std::string>* printed)
      : out_(*out), printed_(printed) {}

  void String(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out_.push_back('"');
    for (unsigned char c : text) {
      switch (c) {
        case '"':
          out_ += "\\\"";
          break;
        case '\\':
          out_ += "\\\\";
          break;
        case '\n':
          out_ += "\\n";
          break;
        case '\r':
          out_ += "\\r";
          break;
        case '\t':
          out_ += "\\t";
          break;
        case '\b':
          out_ += "\\b";
          break;
        case '\f':
          out_ += "\\f";
          break;
        default:
          if (c < 0x20) {
            out_ += "\\u00";
            out_.push_back(kHex[c >> 4]);
            out_.push_back(kHex[c & 15]);
          } else {
            out_.push_back(static_cast<char>(c));
          }
      }
    }
    out_.push_back('"');
  }

  void Node(const graphql::language::Node& node) {
    switch (node.kind) {
      case Kind::kDocument: {
        const auto& n = static_cast<const DocumentNode&>(node);
        Begin(node);
        Key("definitions");
        Nodes(n.definitions);
        End();
        return;
      }
      case Kind::kOperationDefinition: {
        const auto& n = static_cast<const OperationDefinition&>(node);
        Begin(node);
        Key("operation");
        String(OperationTypeName(n.operation));
        OptionalNode("description", n.description);
        OptionalName("name", n.name);
        Key("variableDefinitions");
        Nodes(n.variable_definitions);
        Key("directives");
        Nodes(n.directives);
        Key("selectionSet");
        Node(*n.selection_set);
        End();
        return;
      }
      case Kind::kVariableDefinition: {
        const auto& n = static_cast<const VariableDefinition&>(node);
        Begin(node);
        OptionalNode("description", n.description);
        Key("variable");
        Node(*n.variable);
        Key("type");
        Node(*n.type);
        DefaultValue(n.default_value);
        Key("directives");
        Nodes(n.directives);
        End();
        return;
      }
      case Kind::kSelectionSet: {
        const auto& n = static_cast<const SelectionSet&>(node);
        Begin(node);
        Key("selections");
        Nodes(n.selections);
        End();
        return;
      }
      case Kind::kField: {
        const auto& n = static_cast<const Field&>(node);
        Begin(node);
        OptionalName("alias", n.alias);
        NameMember("name", n.name);
        Key("arguments");
        Nodes(n.arguments);
        Key("directives");
        Nodes(n.directives);
        OptionalNode("selectionSet", n.selection_set);
        End();
        return;
      }
      case Kind::kArgument: {
        const auto& n = static_cast<const Argument&>(node);
        Begin(node);
        NameMember("name", n.name);
        Key("value");
        Node(*n.value);
        if (printed_) printed_->push_back(PrintValue(*n.value));
        End();
        return;
      }
      case Kind::kFragmentSpread: {
        const auto& n = static_cast<const FragmentSpread&>(node);
        Begin(node);
        NameMember("name", n.name);
        Key("directives");
        Nodes(n.directives);
        End();
        return;
      }
      case Kind::kInlineFragment: {
        const auto& n = static_cast<const InlineFragment&>(node);
        Begin(node);
        OptionalNode("typeCondition", n.type_condition);
        Key("directives");
        Nodes(n.directives);
        Key("selectionSet");
        Node(*n.selection_set);
        End();
        return;
      }
      case Kind::kFragmentDefinition: {
        const auto& n = static_cast<const FragmentDefinition&>(node);
        Begin(node);
        OptionalNode("description", n.description);
        NameMember("name", n.name);
        Key("typeCondition");
        Node(*n.type_condition);
        Key("directives");
        Nodes(n.directives);
        Key("selectionSet");
        Node(*n.selection_set);
        End();
        return;
      }
      case Kind::kVariable: {
        Begin(node);
        NameMember("name", static_cast<const Variable&>(node).name);
        End();
        return;
      }
      case Kind::kIntValue:
        Begin(node);
        Key("value");
        String(static_cast<const IntValue&>(node).value);
        End();
        return;
      case Kind::kFloatValue:
        Begin(node);
        Key("value");
        String(static_cast<const FloatValue&>(node).value);
        End();
        return;
      case Kind::kStringValue: {
        const auto& n = static_cast<const StringValue&>(node);
        Begin(node);
        Key("value");
        String(n.value);
        Key("block");
        out_ += n.block ? "true" : "false";
        End();
        return;
      }
      case Kind::kBooleanValue:
        Begin(node);
        Key("value");
        out_ += static_cast<const BooleanValue&>(node).value ? "true" : "false";
        End();
        return;
      case Kind::kNullValue:
        Begin(node);
        End();
        return;
      case Kind::kEnumValue:
        Begin(node);
        Key("value");
        String(static_cast<const EnumValue&>(node).value);
        End();
        return;
      case Kind::kListValue:
        Begin(node);
        Key("values");
        Nodes(static_cast<const ListValue&>(node).values);
        End();
        return;
      case Kind::kObjectValue:
        Begin(node);
        Key("fields");
        Nodes(static_cast<const ObjectValue&>(node).fields);
        End();
        return;
      case Kind::kObjectField: {
        const auto& n = static_cast<const ObjectField&>(node);
        Begin(node);
        NameMember("name", n.name);
        Key("value");
        Node(*n.value);
        End();
        return;
      }
      case Kind::kDirective: {
        const auto& n = static_cast<const Directive&>(node);
        Begin(node);
        NameMember("name", n.name);
        Key("arguments");
        Nodes(n.arguments);
        End();
        return;
      }
      case Kind::kNamedType:
        Begin(node);
        NameMember("name", static_cast<const NamedType&>(node).name);
        End();
        return;
      case Kind::kListType:
        Begin(node);
        Key("type");
        Node(*static_cast<const ListType&>(node).type);
        End();
        return;
      case Kind::kNonNullType:
        Begin(node);
        Key("type");
        Node(*static_cast<const NonNullType&>(node).type);
        End();
        return;
      case Kind::kOperationTypeDefinition: {
        const auto& n = static_cast<const OperationTypeDefinition&>(node);
        Begin(node);
        Key("operation");
        String(OperationTypeName(n.operation));
        Key("type");
        Node(*n.type);
        End();
        return;
      }
      case Kind::kFieldDefinition: {
        const auto& n = static_cast<const FieldDefinition&>(node);
        Begin(node);
        OptionalNode("description", n.description);
        NameMember("name", n.name);
        Key("arguments");
        Nodes(n.arguments);
        Key("type");
        Node(*n.type);
        Key("directives");
        Nodes(n.directives);
        End();
        return;
      }
      case Kind::kInputValueDefinition: {
        const auto& n = static_cast<const InputValueDefinition&>(node);
        Begin(node);
        OptionalNode("description", n.description);
        NameMember("name", n.name);
        Key("type");
        Node(*n.type);
        DefaultValue(n.default_value);
        Key("directives");
        Nodes(n.directives);
        End();
        return;
      }
      case Kind::kEnumValueDefinition: {
        const auto& n = static_cast<const EnumValueDefinition&>(node);
        Begin(node);
        OptionalNode("description", n.description);
        NameMember("name", n.name);
        Key("directives");
        Nodes(n.directives);
        End();
        return;
      }
      case Kind::kSchemaDefinition:
      case Kind::kSchemaExtension: {
        const auto& n = static_cast<const SchemaDefinition&>(node);
        Begin(node);
        OptionalNode("description", n.description);
        Key("directives");
        Nodes(n.directives);
        Key("operationTypes");
        Nodes(n.operation_types);
        End();
        return;
      }
      case Kind::kScalarTypeDefinition:
      case Kind::kScalarTypeExtension:
        Begin(node);
        TypeHead(static_cast<const TypeDefinition&>(node));
        End();
        return;
      case Kind::kObjectTypeDefinition:
      case Kind::kObjectTypeExtension:
      case Kind::kInterfaceTypeDefinition:
      case Kind::kInterfaceTypeExtension: {
        const auto& n = static_cast<const ObjectTypeDefinition&>(node);
        Begin(node);
        OptionalNode("description", n.description);
        NameMember("name", n.name);
        Key("interfaces");
        Nodes(n.interfaces);
        Key("directives");
        Nodes(n.directives);
        Key("fields");
        Nodes(n.fields);
        End();
        return;
      }
      case Kind::kUnionTypeDefinition:
      case Kind::kUnionTypeExtension: {
        const auto& n = static_cast<const UnionTypeDefinition&>(node);
        Begin(node);
        TypeHead(n);
        Key("types");
        Nodes(n.types);
        End();
        return;
      }
      case Kind::kEnumTypeDefinition:
      case Kind::kEnumTypeExtension: {
        const auto& n = static_cast<const EnumTypeDefinition&>(node);
        Begin(node);
        TypeHead(n);
        Key("values");
        Nodes(n.values);
        End();
        return;
      }
      case Kind::kInputObjectTypeDefinition:
      case Kind::kInputObjectTypeExtension: {
        const auto& n = static_cast<const InputObjectTypeDefinition&>(node);
        Begin(node);
        TypeHead(n);
        Key("fields");
        Nodes(n.fields);
        End();
        return;
      }
      case Kind::kDirectiveDefinition: {
        const auto& n = static_cast<const DirectiveDefinition&>(node);
        Begin(node);
        OptionalNode("description", n.description);
        NameMember("name", n.name);
        Key("arguments");
        Nodes(n.arguments);
        // The reference always lists directives on a directive definition
        // (an experimental feature it leaves off): none here either.
        Key("directives");
        out_ += "[]";
        Key("repeatable");
        out_ += n.repeatable ? "true" : "false";
        Key("locations");
        out_.push_back('[');
        for (size_t i = 0; i < n.locations.size(); ++i) {
          if (i) out_.push_back(',');
          NameObject(*n.locations[i]);
        }
        out_.push_back(']');
        End();
        return;
      }
    }
    out_ += "null";
  }

 private:
  void Begin(const graphql::language::Node& node) {
    out_ += "{\"kind\":";
    String(KindName(node.kind));
  }
  void End() { out_.push_back('}'); }
  void Key(std::string_view key) {
    out_.push_back(',');
    String(key);
    out_.push_back(':');
  }
  void NameObject(const Name& name) {
    out_ += "{\"kind\":\"Name\",\"value\":";
    String(name.value);
    out_.push_back('}');
  }
  void NameMember(std::string_view key, const Name& name) {
    Key(key);
    NameObject(name);
  }
  // Absent members are left out, as JSON.stringify leaves out undefined.
  void OptionalName(std::string_view key, const Name& name) {
    if (!name.empty()) NameMember(key, name);
  }
  void OptionalNode(std::string_view key, const graphql::language::Node* node) {
    if (node == nullptr) return;
    Key(key);
    Node(*node);
  }
  void DefaultValue(const Value* value) {
    if (value == nullptr) return;
    Key("defaultValue");
    Node(*value);
    if (printed_) printed_->push_back(PrintValue(*value));
  }
  void TypeHead(const TypeDefinition& n) {
    OptionalNode("description", n.description);
    NameMember("name", n.name);
    Key("directives");
    Nodes(n.directives);
  }
  template <typename T>
  void Nodes(List<T> list) {
    out_.push_back('[');
    for (size_t i = 0; i < list.size(); ++i) {
      if (i) out_.push_back(',');
      Node(*list[i]);
    }
    out_.push_back(']');
  }

  std::string& out_;
  std::vector<std::string>* printed_;
};

std::string ErrorsJson(const graphql::GraphQLError& error) {
  std::string out = "{\"errors\":[{\"message\":";
  JsonWriter(&out, nullptr).String(error.message);
  out += ",\"locations\":[";
  for (size_t i = 0; i < error.locations.size(); ++i) {
    if (i) out.push_back(',');
    out += "{\"line\":" + std::to_string(error.locations[i].line) +
           ",\"column\":" + std::to_string(error.locations[i].column) + "}";
  }
  out += "]}]}";
  return out;
}

std::string DocumentJson(std::string source, bool framed) {
  auto result = Parse(std::move(source));
  if (!result.ok()) return ErrorsJson(result.error());
  std::string out;
  std::vector<std::string> printed;
  if (!framed) {
    JsonWriter(&out, nullptr).Node((*result)->root());
    return out;
  }
  out = "{\"document\":";
  JsonWriter writer(&out, &printed);
  writer.Node((*result)->root());
  out += ",\"printed\":[";
  for (size_t i = 0; i < printed.size(); ++i) {
    if (i) out.push_back(',');
    writer.String(printed[i]);
  }
  out += "]}";
  return out;
}

int RunFramed() {
  std::string header;
  while (std::getline(std::cin, header)) {
    if (header.empty()) continue;
    char* end = nullptr;
    const unsigned long long length = std::strtoull(header.c_str(), &end, 10);
    if (end == header.c_str() || *end != '\0') {
      std::cerr << "bad frame header: " << header << "\n";
      return 2;
    }
    std::string source(length, '\0');
    if (length > 0 && !std::cin.read(source.data(), length)) {
      std::cerr << "truncated frame\n";
      return 2;
    }
    std::cout << DocumentJson(std::move(source), true) << "\n";
  }
  std::cout.flush();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  if (argc > 1 && std::string_view(argv[1]) == "--framed") return RunFramed();
  std::string source;
  if (argc > 1) {
    FILE* file = std::fopen(argv[1], "rb");
    if (file == nullptr) {
      std::perror(argv[1]);
      return 2;
    }
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
      source.append(buffer, n);
    }
    std::fclose(file);
  } else {
    source.assign(std::istreambuf_iterator<char>(std::cin),
                  std::istreambuf_iterator<char>());
  }
  std::cout << DocumentJson(std::move(source), false) << "\n";
  return 0;
}
