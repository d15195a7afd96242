#include "graphql/language/printer.h"

#include <vector>

namespace graphql::language {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

void AppendUnicodeEscape(std::string* out, unsigned code) {
  out->append("\\u00");
  out->push_back(kHexDigits[(code >> 4) & 15]);
  out->push_back(kHexDigits[code & 15]);
}

bool IsWhiteSpace(char c) { return c == ' ' || c == '\t'; }

// Length in UTF-16 code units of well-formed UTF-8 text.
size_t Utf16Length(std::string_view text) {
  size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

void AppendStringLiteral(std::string* out, std::string_view text) {
  out->push_back('"');
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"':
        out->append("\\\"");
        continue;
      case '\\':
        out->append("\\\\");
        continue;
      case '\b':
        out->append("\\b");
        continue;
      case '\t':
        out->append("\\t");
        continue;
      case '\n':
        out->append("\\n");
        continue;
      case '\f':
        out->append("\\f");
        continue;
      case '\r':
        out->append("\\r");
        continue;
      default:
        break;
    }
    if (c < 0x20 || c == 0x7F) {
      AppendUnicodeEscape(out, c);
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // U+0080..U+009F, the C1 controls, are escaped as well.
      AppendUnicodeEscape(out, static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out->push_back(static_cast<char>(c));
    }
  }
  out->push_back('"');
}

void AppendBlockStringLiteral(std::string* out, std::string_view value) {
  std::string escaped;
  escaped.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (value.substr(i, 3) == "\"\"\"") {
      escaped.append("\\\"\"\"");
      i += 2;
    } else {
      escaped.push_back(value[i]);
    }
  }
  std::vector<std::string_view> lines;
  {
    std::string_view rest = escaped;
    size_t start = 0;
    for (size_t i = 0; i <= rest.size(); ++i) {
      if (i == rest.size()) {
        lines.push_back(rest.substr(start));
        break;
      }
      if (rest[i] == '\n' || rest[i] == '\r') {
        lines.push_back(rest.substr(start, i - start));
        if (rest[i] == '\r' && i + 1 < rest.size() && rest[i + 1] == '\n') ++i;
        start = i + 1;
      }
    }
  }
  const bool is_single_line = lines.size() == 1;
  bool force_leading_new_line = lines.size() > 1;
  for (size_t i = 1; i < lines.size() && force_leading_new_line; ++i) {
    force_leading_new_line = lines[i].empty() || IsWhiteSpace(lines[i][0]);
  }
  const bool has_trailing_triple_quotes = EndsWith(escaped, "\\\"\"\"");
  const bool has_trailing_quote =
      EndsWith(value, "\"") && !has_trailing_triple_quotes;
  const bool has_trailing_slash = EndsWith(value, "\\");
  const bool force_trailing_new_line = has_trailing_quote || has_trailing_slash;
  const bool print_as_multiple_lines =
      !is_single_line || Utf16Length(value) > 70 || force_trailing_new_line ||
      force_leading_new_line || has_trailing_triple_quotes;
  const bool skip_leading_new_line =
      is_single_line && !value.empty() && IsWhiteSpace(value[0]);

  out->append("\"\"\"");
  if ((print_as_multiple_lines && !skip_leading_new_line) ||
      force_leading_new_line) {
    out->push_back('\n');
  }
  out->append(escaped);
  if (print_as_multiple_lines || force_trailing_new_line) out->push_back('\n');
  out->append("\"\"\"");
}

void AppendValue(std::string* out, const Value& value) {
  switch (value.kind) {
    case Kind::kVariable:
      out->push_back('$');
      out->append(static_cast<const Variable&>(value).name.value);
      return;
    case Kind::kIntValue:
      out->append(static_cast<const IntValue&>(value).value);
      return;
    case Kind::kFloatValue:
      out->append(static_cast<const FloatValue&>(value).value);
      return;
    case Kind::kStringValue: {
      const auto& string = static_cast<const StringValue&>(value);
      if (string.block) {
        AppendBlockStringLiteral(out, string.value);
      } else {
        AppendStringLiteral(out, string.value);
      }
      return;
    }
    case Kind::kBooleanValue:
      out->append(static_cast<const BooleanValue&>(value).value ? "true"
                                                                : "false");
      return;
    case Kind::kNullValue:
      out->append("null");
      return;
    case Kind::kEnumValue:
      out->append(static_cast<const EnumValue&>(value).value);
      return;
    case Kind::kListValue: {
      out->push_back('[');
      bool first = true;
      for (const Value* item : static_cast<const ListValue&>(value).values) {
        if (!first) out->append(", ");
        first = false;
        AppendValue(out, *item);
      }
      out->push_back(']');
      return;
    }
    case Kind::kObjectValue: {
      out->push_back('{');
      bool first = true;
      for (const ObjectField* field :
           static_cast<const ObjectValue&>(value).fields) {
        if (!first) out->append(", ");
        first = false;
        out->append(field->name.value);
        out->append(": ");
        AppendValue(out, *field->value);
      }
      out->push_back('}');
      return;
    }
    default:
      return;
  }
}

std::string PrintValue(const Value& value) {
  std::string out;
  AppendValue(&out, value);
  return out;
}

void AppendType(std::string* out, const TypeNode& type) {
  switch (type.kind) {
    case Kind::kNamedType:
      out->append(static_cast<const NamedType&>(type).name.value);
      return;
    case Kind::kListType:
      out->push_back('[');
      AppendType(out, *static_cast<const ListType&>(type).type);
      out->push_back(']');
      return;
    case Kind::kNonNullType:
      AppendType(out, *static_cast<const NonNullType&>(type).type);
      out->push_back('!');
      return;
    default:
      return;
  }
}

std::string PrintType(const TypeNode& type) {
  std::string out;
  AppendType(&out, type);
  return out;
}

}  // namespace graphql::language
