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
  };
  for (const Case& c : cases) {
    std::string out;
    AppendJsonString(&out, c.text);
    EXPECT_EQ(out, c.json);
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
