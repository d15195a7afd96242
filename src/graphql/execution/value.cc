#include "graphql/execution/value.h"

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "util/ascii.h"
#include "util/json_writer.h"
#include "util/number_format.h"

namespace graphql::execution {

Value::Value() = default;
Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

Value Value::Null() { return Value(); }
Value Value::Boolean(bool value) {
  Value v;
  v.kind_ = Kind::kBoolean;
  v.boolean_ = value;
  return v;
}
Value Value::Number(std::string lexeme) {
  Value v;
  v.kind_ = Kind::kNumber;
  v.SetText(std::move(lexeme));
  return v;
}
Value Value::String(std::string text) {
  Value v;
  v.kind_ = Kind::kString;
  v.SetText(std::move(text));
  return v;
}
Value Value::Enum(std::string name) {
  Value v;
  v.kind_ = Kind::kEnum;
  v.SetText(std::move(name));
  return v;
}
Value Value::List(std::vector<Value> items) {
  Value v;
  v.kind_ = Kind::kList;
  v.items_ = std::move(items);
  return v;
}
Value Value::Object(std::vector<ValueMember> members) {
  Value v;
  v.kind_ = Kind::kObject;
  v.members_ = std::move(members);
  return v;
}

void Value::SetText(std::string text) {
  if (text.size() >= kSharedTextMinimum) {
    shared_text_ = std::make_shared<const std::string>(std::move(text));
  } else {
    text_ = std::move(text);
  }
}

const std::vector<Value>& Value::items() const { return items_; }
const std::vector<ValueMember>& Value::members() const { return members_; }

const Value* Value::Find(std::string_view name) const {
  for (const ValueMember& m : members_)
    if (m.name == name) return &m.value;
  return nullptr;
}

std::vector<ValueMember> Value::TakeMembers() && {
  std::vector<ValueMember> members = std::move(members_);
  *this = Value();
  return members;
}

bool operator==(const Value& a, const Value& b) {
  return a.kind_ == b.kind_ && a.boolean_ == b.boolean_ &&
         a.text() == b.text() && a.items_ == b.items_ &&
         a.members_ == b.members_;
}

std::optional<double> Value::ToDouble() const {
  if (kind_ != Kind::kNumber) return std::nullopt;
  const std::string& text = this->text();
  double d = 0;
  const char* begin = text.data();
  const char* end = begin + text.size();
  auto [ptr, ec] = std::from_chars(begin, end, d);
  if (ptr != end) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // Overflow reads as infinity, underflow as zero, as JavaScript does.
    bool negative = !text.empty() && text[0] == '-';
    d = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(d)) d = negative ? -HUGE_VAL : HUGE_VAL;
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return d;
}

std::optional<int64_t> Value::ToInt64() const {
  if (kind_ != Kind::kNumber) return std::nullopt;
  const std::string& text = this->text();
  int64_t i = 0;
  const char* begin = text.data();
  const char* end = begin + text.size();
  auto [ptr, ec] = std::from_chars(begin, end, i);
  if (ec == std::errc() && ptr == end) return i;
  // "1.0" and "1e3" are whole numbers too.
  std::optional<double> d = ToDouble();
  if (!d || !std::isfinite(*d) || std::trunc(*d) != *d) return std::nullopt;
  if (*d < -9.2e18 || *d > 9.2e18) return std::nullopt;
  return static_cast<int64_t>(*d);
}

std::string_view KindName(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::kNull:
      return "null";
    case Value::Kind::kBoolean:
      return "bool";
    case Value::Kind::kNumber:
      return "number";
    case Value::Kind::kString:
      return "string";
    case Value::Kind::kEnum:
      return "enum";
    case Value::Kind::kList:
      return "list";
    case Value::Kind::kObject:
      return "object";
  }
  return "value";
}

namespace {

bool IsIdentifier(std::string_view s) {
  if (s.empty()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    bool ok = c == '_' || c == '$' || (c >= 'a' && c <= 'z') ||
              (c >= 'A' && c <= 'Z') || (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

void InspectInto(const Value& v, int depth, std::string* out) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      out->append("null");
      return;
    case Value::Kind::kBoolean:
      out->append(v.boolean() ? "true" : "false");
      return;
    case Value::Kind::kNumber: {
      std::optional<double> d = v.ToDouble();
      out->append(d ? util::FormatJavaScriptNumber(*d) : v.text());
      return;
    }
    case Value::Kind::kString:
    case Value::Kind::kEnum:
      util::AppendJsonString(out, v.text());
      return;
    case Value::Kind::kList:
      if (v.items().empty()) {
        out->append("[]");
        return;
      }
      if (depth >= 2) {
        out->append("[Array]");
        return;
      }
      out->push_back('[');
      for (size_t i = 0; i < v.items().size(); ++i) {
        if (i == 10) {
          out->append(", ... " + std::to_string(v.items().size() - 10) +
                      " more items");
          break;
        }
        if (i > 0) out->append(", ");
        InspectInto(v.items()[i], depth + 1, out);
      }
      out->push_back(']');
      return;
    case Value::Kind::kObject:
      if (v.members().empty()) {
        out->append("{}");
        return;
      }
      if (depth >= 2) {
        out->append("[Object]");
        return;
      }
      out->append("{ ");
      for (size_t i = 0; i < v.members().size(); ++i) {
        if (i > 0) out->append(", ");
        const ValueMember& m = v.members()[i];
        if (IsIdentifier(m.name)) {
          out->append(m.name);
        } else {
          util::AppendJsonString(out, m.name);
        }
        out->append(": ");
        InspectInto(m.value, depth + 1, out);
      }
      out->append(" }");
      return;
  }
}

void JsonInto(const Value& v, std::string* out) {
  switch (v.kind()) {
    case Value::Kind::kNull:
      out->append("null");
      return;
    case Value::Kind::kBoolean:
      out->append(v.boolean() ? "true" : "false");
      return;
    case Value::Kind::kNumber:
      out->append(v.text());
      return;
    case Value::Kind::kString:
    case Value::Kind::kEnum:
      util::AppendJsonString(out, v.text());
      return;
    case Value::Kind::kList:
      out->push_back('[');
      for (size_t i = 0; i < v.items().size(); ++i) {
        if (i > 0) out->push_back(',');
        JsonInto(v.items()[i], out);
      }
      out->push_back(']');
      return;
    case Value::Kind::kObject:
      out->push_back('{');
      for (size_t i = 0; i < v.members().size(); ++i) {
        if (i > 0) out->push_back(',');
        util::AppendJsonString(out, v.members()[i].name);
        out->push_back(':');
        JsonInto(v.members()[i].value, out);
      }
      out->push_back('}');
      return;
  }
}

// RFC 8259 number grammar; simdjson hands us the token, we keep it as text.
bool IsJsonNumber(std::string_view s) {
  size_t i = 0;
  auto digit = [&](size_t at) {
    return at < s.size() && s[at] >= '0' && s[at] <= '9';
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (!digit(i)) return false;
  if (s[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  return i == s.size();
}

// White space as JSON defines it.
constexpr std::string_view kJsonWhitespace = " \t\n\r";

using simdjson::ondemand::json_type;

util::Error JsonError(simdjson::error_code code) {
  return util::MakeError(simdjson::error_message(code));
}

// A repeated key keeps its first place and its last value, as JSON.parse
// does. Sorting the positions by key finds the repeats in n log n, whatever
// keys a client chose; an object of a few members is scanned instead.
void DropRepeatedKeys(std::vector<ValueMember>* members) {
  const size_t n = members->size();
  std::vector<bool> dropped(n, false);
  bool any = false;
  auto repeat = [&](size_t first, size_t later) {
    (*members)[first].value = std::move((*members)[later].value);
    dropped[later] = true;
    any = true;
  };
  constexpr size_t kScanLimit = 8;
  if (n <= kScanLimit) {
    for (size_t i = 1; i < n; ++i) {
      for (size_t j = 0; j < i; ++j) {
        if (!dropped[j] && (*members)[j].name == (*members)[i].name) {
          repeat(j, i);
          break;
        }
      }
    }
  } else {
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      return (*members)[a].name < (*members)[b].name;
    });
    for (size_t i = 0; i < n;) {
      size_t j = i + 1;
      // Positions ascend within a run of one key: the run's first keeps
      // its place and takes each later value in turn.
      for (; j < n && (*members)[order[j]].name == (*members)[order[i]].name;
           ++j) {
        repeat(order[i], order[j]);
      }
      i = j;
    }
  }
  if (!any) return;
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    if (dropped[i]) continue;
    if (kept != i) (*members)[kept] = std::move((*members)[i]);
    ++kept;
  }
  members->erase(members->begin() + static_cast<std::ptrdiff_t>(kept),
                 members->end());
}

// One array or object whose elements are being read.
struct OpenContainer {
  bool is_object = false;
  simdjson::ondemand::array_iterator next_item, end_item;
  simdjson::ondemand::object_iterator next_member, end_member;
  std::vector<Value> items;
  std::vector<ValueMember> members;
  std::string key;  // of the member being read
};

// A scalar converted, or a container opened onto `open`.
util::Result<std::optional<Value>> Begin(simdjson::ondemand::value value,
                                         std::vector<OpenContainer>* open) {
  json_type type;
  if (auto error = value.type().get(type)) return JsonError(error);
  switch (type) {
    case json_type::null: {
      // Read through get(): converting the result straight to bool throws
      // on a malformed literal such as "nope".
      bool is_null = false;
      if (value.is_null().get(is_null) != simdjson::SUCCESS || !is_null)
        return util::MakeError("invalid literal");
      return std::optional<Value>(Value::Null());
    }
    case json_type::boolean: {
      bool b = false;
      if (auto error = value.get_bool().get(b)) return JsonError(error);
      return std::optional<Value>(Value::Boolean(b));
    }
    case json_type::number: {
      std::string_view token =
          util::AsciiTrimRight(value.raw_json_token(), kJsonWhitespace);
      if (!IsJsonNumber(token)) return util::MakeError("invalid number");
      return std::optional<Value>(Value::Number(std::string(token)));
    }
    case json_type::string: {
      std::string_view s;
      if (auto error = value.get_string().get(s)) return JsonError(error);
      return std::optional<Value>(Value::String(std::string(s)));
    }
    case json_type::array:
    case json_type::object:
      break;
  }
  // Every later walk over the value recurses, on stacks as small as a
  // fiber's: past the bound the text is refused as too deep.
  if (open->size() >= kMaxJsonDepth) return JsonError(simdjson::DEPTH_ERROR);
  OpenContainer container;
  if (type == json_type::array) {
    simdjson::ondemand::array array;
    if (auto error = value.get_array().get(array)) return JsonError(error);
    if (auto error = array.begin().get(container.next_item))
      return JsonError(error);
    if (auto error = array.end().get(container.end_item))
      return JsonError(error);
  } else {
    container.is_object = true;
    simdjson::ondemand::object object;
    if (auto error = value.get_object().get(object)) return JsonError(error);
    if (auto error = object.begin().get(container.next_member))
      return JsonError(error);
    if (auto error = object.end().get(container.end_member))
      return JsonError(error);
  }
  open->push_back(std::move(container));
  return std::optional<Value>();
}

// Converts without recursing: the containers being read are a stack of
// their own, so that the nesting a client sends costs heap, not the
// thread's stack, up to the bound.
util::Result<Value> Convert(simdjson::ondemand::value root) {
  std::vector<OpenContainer> open;
  util::Result<std::optional<Value>> begun = Begin(root, &open);
  if (!begun) return std::move(begun).error();
  if (*begun) return std::move(**begun);
  for (;;) {
    OpenContainer& top = open.back();
    simdjson::ondemand::value child;
    bool has_child = false;
    if (!top.is_object) {
      if (top.next_item != top.end_item) {
        if (auto error = (*top.next_item).get(child)) return JsonError(error);
        has_child = true;
      }
    } else if (top.next_member != top.end_member) {
      simdjson::ondemand::field field;
      if (auto error = (*top.next_member).get(field)) return JsonError(error);
      std::string_view key;
      if (auto error = field.unescaped_key().get(key)) return JsonError(error);
      top.key.assign(key);
      child = field.value();
      has_child = true;
    }
    std::optional<Value> finished;
    if (has_child) {
      begun = Begin(child, &open);
      if (!begun) return std::move(begun).error();
      if (!*begun) continue;  // a container: read its elements first
      finished = std::move(**begun);
    } else {
      if (top.is_object) {
        DropRepeatedKeys(&top.members);
        finished = Value::Object(std::move(top.members));
      } else {
        finished = Value::List(std::move(top.items));
      }
      open.pop_back();
      if (open.empty()) return std::move(*finished);
    }
    // `finished` is the next element of the innermost open container.
    OpenContainer& parent = open.back();
    if (parent.is_object) {
      parent.members.push_back({std::move(parent.key), std::move(*finished)});
      parent.key.clear();
      ++parent.next_member;
    } else {
      parent.items.push_back(std::move(*finished));
      ++parent.next_item;
    }
  }
}

}  // namespace

std::string Value::Inspect() const {
  std::string out;
  InspectInto(*this, 0, &out);
  return out;
}

std::string Value::ToJson() const {
  std::string out;
  JsonInto(*this, &out);
  return out;
}

util::Result<Value> ParseJson(std::string_view text) {
  // Wrapped in a list so that a scalar document parses like any value.
  simdjson::padded_string padded(text.size() + 2);
  padded.data()[0] = '[';
  // An empty view may have no data at all, which memcpy must not be given.
  if (!text.empty()) std::memcpy(padded.data() + 1, text.data(), text.size());
  padded.data()[text.size() + 1] = ']';
  // A parser keeps its buffers for the next document: this thread's serves
  // documents of ordinary size (nothing here waits, so no other caller on
  // this thread can come in between); a larger one gets a parser of its own,
  // so that no thread holds on to the buffers of the largest body it read.
  constexpr size_t kReusedCapacity = 64 << 10;
  thread_local simdjson::ondemand::parser reused(kReusedCapacity);
  std::optional<simdjson::ondemand::parser> own;
  simdjson::ondemand::parser& parser =
      padded.size() <= kReusedCapacity ? reused : own.emplace();
  simdjson::ondemand::document doc;
  if (auto error = parser.iterate(padded).get(doc))
    return util::MakeError(simdjson::error_message(error));
  simdjson::ondemand::array array;
  if (auto error = doc.get_array().get(array))
    return util::MakeError(simdjson::error_message(error));
  std::optional<Value> result;
  for (auto element : array) {
    simdjson::ondemand::value item;
    if (auto error = element.get(item))
      return util::MakeError(simdjson::error_message(error));
    if (result) return util::MakeError("unexpected content after JSON value");
    util::Result<Value> converted = Convert(item);
    if (!converted) return converted;
    result = std::move(converted).value();
  }
  if (!result) return util::MakeError("empty JSON text");
  const char* rest = nullptr;
  if (!doc.current_location().get(rest))
    return util::MakeError("unexpected content after JSON value");
  return std::move(*result);
}

}  // namespace graphql::execution
