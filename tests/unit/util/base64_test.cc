#include "util/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace util {
namespace {

TEST(Base64UrlEncodeTest, WritesUrlAlphabetWithoutPadding) {
  const struct {
    std::string data;
    std::string text;
  } cases[] = {
      {"", ""},
      {"A", "QQ"},
      {"AB", "QUI"},
      {"ABC", "QUJD"},
      {"ABCD", "QUJDRA"},
      {"\xfb\xff\xbf", "-_-_"},
      {R"({"alg":"HS256","typ":"JWT"})",
       "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Base64UrlEncode(c.data), c.text) << c.text;
  }
}

TEST(Base64UrlDecodeTest, ReadsPaddedAndUnpaddedText) {
  std::string every_byte;
  for (int i = 0; i < 256; ++i) every_byte.push_back(static_cast<char>(i));
  for (size_t n = 0; n <= every_byte.size(); ++n) {
    std::string data = every_byte.substr(every_byte.size() - n);
    auto decoded = Base64UrlDecode(Base64UrlEncode(data));
    ASSERT_TRUE(decoded.ok()) << n;
    EXPECT_EQ(*decoded, data) << n;
  }
  const struct {
    std::string text;
    std::string result;  // data, or the error message
    bool ok;
  } cases[] = {
      {"QQ", "A", true},
      {"QQ==", "A", true},
      {"QUI", "AB", true},
      {"-_-_", "\xfb\xff\xbf", true},
      {"Q", "illegal base64 data at input byte 1", false},
      {"QQ+A", "illegal base64 data at input byte 2", false},
      {"QQ.A", "illegal base64 data at input byte 2", false},
  };
  for (const auto& c : cases) {
    auto decoded = Base64UrlDecode(c.text);
    ASSERT_EQ(decoded.ok(), c.ok) << c.text;
    EXPECT_EQ(c.ok ? *decoded : decoded.error().message, c.result) << c.text;
  }
}

TEST(Base64StdDecodeTest, DecodesPaddedTextSkippingLineBreaks) {
  const struct {
    std::string text;
    std::string data;
  } cases[] = {
      {"", ""},
      {"\r\n", ""},
      {"QQ==", "A"},
      {"QUI=", "AB"},
      {"QUJD", "ABC"},
      {"QUJD\r\nRA==\n", "ABCD"},
      {"\nQ\rQ=\n=\r\n", "A"},
      {"+/+/", "\xfb\xff\xbf"},
      {"QR==", "A"},  // bits past the last whole byte are ignored
  };
  for (const auto& c : cases) {
    auto decoded = Base64StdDecode(c.text);
    ASSERT_TRUE(decoded.ok()) << c.text << ": " << decoded.error().message;
    EXPECT_EQ(*decoded, c.data) << c.text;
  }
}

// The offsets are what a client is told about its upload.
TEST(Base64StdDecodeTest, NamesTheOffsetWhereTheTextWentWrong) {
  const struct {
    std::string text;
    size_t offset;
  } cases[] = {
      // A symbol outside the standard alphabet.
      {"QU*D", 2},
      {"QUJD-_==", 4},
      {"QQ ==", 2},
      {"QQ\xc3\xa9", 2},
      {"QUJD\tRA==", 4},
      // Text ending inside a group: its length less the group's symbols.
      {"b", 0},
      {"QQ", 0},
      {"QUJDQ", 4},
      {"QUJDQQ", 4},
      {"QUJDQUI", 4},
      {"QU\nJ", 1},
      {"QUJD\r\nQ", 6},
      // "=" too early in a group.
      {"====", 0},
      {"Q===", 1},
      {"QUJD=", 4},
      {"QUJD\n=", 5},
      // A single "=" where two are needed.
      {"QQ=", 3},
      {"QQ=\n", 4},
      {"QQ=A", 2},
      {"QQ=\nA", 3},
      // Anything but line breaks after the padding.
      {"QQ==QQ==", 4},
      {"QQ==\nX", 5},
      {"QUI=\r\n=", 6},
      {"QUI==", 4},
  };
  for (const auto& c : cases) {
    auto decoded = Base64StdDecode(c.text);
    ASSERT_FALSE(decoded.ok()) << c.text;
    EXPECT_EQ(decoded.error().message,
              "illegal base64 data at input byte " + std::to_string(c.offset))
        << c.text;
  }
}

// Standard padded text from the URL-safe encoder.
std::string StdEncode(std::string_view data) {
  std::string text = Base64UrlEncode(data);
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  text.append((4 - text.size() % 4) % 4, '=');
  return text;
}

// Long texts go through the decoder's whole-group path; breaks and
// failures met inside them must read as in short ones.
TEST(Base64StdDecodeTest, LongTextsAsShortOnes) {
  std::string data;
  for (int i = 0; i < 3000; ++i) data.push_back(static_cast<char>(i * 131));
  for (size_t size : {0u, 1u, 2u, 3u, 4u, 5u, 47u, 48u, 49u, 3000u}) {
    const std::string part = data.substr(0, size);
    const std::string text = StdEncode(part);
    std::string wrapped;
    for (size_t i = 0; i < text.size(); ++i) {
      wrapped += text[i];
      if (i % 76 == 75) wrapped += "\r\n";
      if (i % 7 == 6) wrapped += "\n";
    }
    for (const std::string& t : {text, wrapped}) {
      auto decoded = Base64StdDecode(t);
      ASSERT_TRUE(decoded.ok()) << size << ": " << decoded.error().message;
      EXPECT_EQ(*decoded, part) << size;
    }
  }
  std::string text = StdEncode(data);
  text[1001] = '*';
  auto decoded = Base64StdDecode(text);
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error().message, "illegal base64 data at input byte 1001");
  text = StdEncode(data).substr(0, 1002);
  decoded = Base64StdDecode(text);
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error().message, "illegal base64 data at input byte 1000");
}

}  // namespace
}  // namespace util
