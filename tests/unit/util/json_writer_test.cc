#include "util/json_writer.h"

#include <gtest/gtest.h>

#include <string>

namespace util {
namespace {

TEST(JsonWriterTest, StringEscaping) {
  struct Case {
    std::string text;
    std::string json;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"line\nquote\"back\\slash\x01", R"("line\nquote\"back\\slash\u0001")"},
      {"\t\r", R"("\t\r")"},
      // Only the five short escapes; other control bytes in lower-case hex.
      {"\b\f\x1f", R"("\u0008\u000c\u001f")"},
      {std::string("nul\0byte", 8), R"("nul\u0000byte")"},
      // Never escaped: slash, HTML-significant characters, DEL, UTF-8.
      {"</a>&'/\x7f", "\"</a>&'/\x7f\""},
      {"é\xe2\x80\xa8😀", "\"é\xe2\x80\xa8😀\""},
      {"", R"("")"},
      // Bytes that are no UTF-8 become U+FFFD, one for each, so that the
      // answer stays valid JSON: a stray continuation byte, a truncated
      // sequence, an overlong form, a surrogate, a value past U+10FFFF.
      {"a\x80!", "\"a\xEF\xBF\xBD!\""},
      {"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xF4\x90\x80\x80!",
       "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD!\""},
      {"12345678\xFF\"", "\"12345678\xEF\xBF\xBD\\\"\""},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendJsonString(&out, c.text);
    EXPECT_EQ(out, c.json);
  }
}

// Texts are checked a word at a time, a short one or a long one's last
// bytes through loads that overlap: a byte that needs an escape or a look at
// its UTF-8 must be found wherever it stands.
TEST(JsonWriterTest, EveryPositionIsChecked) {
  struct Special {
    std::string text;
    std::string json;
  };
  const Special specials[] = {
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"\n", "\\n"},
      {"\x1f", "\\u001f"},
      {std::string(1, '\0'), "\\u0000"},
      {"\xff", "\xEF\xBF\xBD"},
      {"\xC3\xA9", "\xC3\xA9"},
  };
  for (size_t size = 1; size <= 20; ++size) {
    for (size_t at = 0; at < size; ++at) {
      for (const Special& special : specials) {
        const std::string before(at, 'x'), after(size - at - 1, 'y');
        std::string out;
        AppendJsonString(&out, before + special.text + after);
        EXPECT_EQ(out, "\"" + before + special.json + after + "\"")
            << "size " << size << ", at " << at;
      }
    }
  }
}

TEST(JsonWriterTest, PunctuationWithoutSpacesAndRewind) {
  std::string out;
  JsonWriter w(&out);
  w.BeginObject();
  w.Key("a");
  w.BeginArray();
  w.Int(-9223372036854775807LL - 1);
  w.Comma();
  w.Bool(true);
  w.Comma();
  w.Null();
  w.EndArray();
  w.Comma();
  w.Key("b");
  size_t mark = w.Mark();
  w.Raw("{\"partial\":");
  w.Rewind(mark);
  w.Null();
  w.EndObject();
  EXPECT_EQ(out, R"({"a":[-9223372036854775808,true,null],"b":null})");
}

}  // namespace
}  // namespace util
