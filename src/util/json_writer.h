// Appends JSON text to one caller-owned std::string.
//
// The writer adds exactly what it is told: punctuation, keys and values,
// never a space and never a separator of its own, so that the caller decides
// where commas go. Strings are escaped as GraphQL responses need them: `\"`,
// `\\`, `\t`, `\n` and `\r` as short escapes, every other byte below 0x20 as
// `\u00xx` with lower-case hex digits, everything else (including `/`, `<`,
// `>`, `&`, DEL and all UTF-8 sequences) copied unchanged, but for a byte
// that starts no well-formed UTF-8 sequence, which is written as U+FFFD.
//
// `Mark()` and `Rewind()` let a caller drop what it wrote since a mark, which
// is how a null climbs to the nearest nullable parent without building a
// value tree first.
//
// Thread safety: none; one writer and its buffer belong to one thread.
#ifndef ABSENSI_UTIL_JSON_WRITER_H_
#define ABSENSI_UTIL_JSON_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace util {

// Appends `text` as a JSON string literal (quotes included) to `out`.
void AppendJsonString(std::string* out, std::string_view text);

class JsonWriter {
 public:
  explicit JsonWriter(std::string* out) : out_(out) {}

  void String(std::string_view text) { AppendJsonString(out_, text); }
  void Int(int64_t value);
  void Bool(bool value) { out_->append(value ? "true" : "false"); }
  void Null() { out_->append("null"); }
  // Already valid JSON text (a number lexeme, a written sub-document).
  void Raw(std::string_view json) { out_->append(json); }

  void BeginObject() { out_->push_back('{'); }
  void EndObject() { out_->push_back('}'); }
  void BeginArray() { out_->push_back('['); }
  void EndArray() { out_->push_back(']'); }
  void Comma() { out_->push_back(','); }
  // `"key":`
  void Key(std::string_view key) {
    AppendJsonString(out_, key);
    out_->push_back(':');
  }

  size_t Mark() const { return out_->size(); }
  void Rewind(size_t mark) { out_->resize(mark); }

  std::string& buffer() { return *out_; }

 private:
  std::string* out_;
};

}  // namespace util

#endif  // ABSENSI_UTIL_JSON_WRITER_H_
