#include "http/mime.h"

#include <gtest/gtest.h>

#include <string>

namespace http {
namespace {

using namespace std::string_literals;

TEST(TypeByExtension, TableAndCase) {
  EXPECT_EQ(TypeByExtension("a.jpg"), "image/jpeg");
  EXPECT_EQ(TypeByExtension("dir.png/a.JPEG"), "image/jpeg");
  EXPECT_EQ(TypeByExtension("x.Png"), "image/png");
  EXPECT_EQ(TypeByExtension("page.html"), "text/html; charset=utf-8");
  EXPECT_EQ(TypeByExtension("m.wasm"), "application/wasm");
  // The extension is taken from the last segment only.
  EXPECT_EQ(TypeByExtension("dir.png/noext"), "");
  EXPECT_EQ(TypeByExtension("a.jpg.bak"), "");
  EXPECT_EQ(TypeByExtension("jpg"), "");
}

struct SniffCase {
  std::string name;
  std::string head;
  std::string type;
};

class Sniff : public ::testing::TestWithParam<SniffCase> {};

TEST_P(Sniff, Decides) {
  EXPECT_EQ(SniffContentType(GetParam().head), GetParam().type);
}

// Frames with the header FF FB 90 00 (layer III, 44.1 kHz, no padding),
// each as long as the standard's frame-size computation makes it:
// 80000 * 144 / 44100 = 261 bytes (bit-rate index 9 of its table for
// version bits 11).
std::string Mp3Frames(std::size_t frames) {
  std::string frame = "\xFF\xFB\x90\x00"s + std::string(257, '\x01');
  std::string out;
  for (std::size_t i = 0; i < frames; ++i) out += frame;
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Signatures, Sniff,
    ::testing::Values(
        SniffCase{"Empty", "", "text/plain"},
        SniffCase{"PlainText", "hello, world\r\n\t\x0C", "text/plain"},
        SniffCase{"BinaryByte", "hello\x01", "application/octet-stream"},
        SniffCase{"EscapeIsNotBinary", "a\x1B[0m", "text/plain"},
        SniffCase{"HtmlAfterWhitespace", " \t\r\n<html>", "text/html"},
        SniffCase{"HtmlAnyCase", "<HtMl ", "text/html"},
        SniffCase{"Doctype", "<!doctype html>", "text/html"},
        SniffCase{"TagNeedsTerminator", "<html", "text/plain"},
        SniffCase{"OtherTagIsText", "<abbr>", "text/plain"},
        SniffCase{"ShortTag", "<a href=x>", "text/html"},
        SniffCase{"Comment", "<!-- x -->", "text/html"},
        SniffCase{"Xml", "\n<?xml version", "text/xml"},
        SniffCase{"XmlIsCaseSensitive", "<?XML", "text/plain"},
        SniffCase{"Pdf", "%PDF-1.7", "application/pdf"},
        SniffCase{"PdfNotAfterWhitespace", " %PDF-1.7", "text/plain"},
        SniffCase{"PostScript", "%!PS-Adobe-3.0", "application/postscript"},
        SniffCase{"Utf16Bom", "\xFF\xFE\x01\x00"s, "text/plain"},
        SniffCase{"Utf8Bom", "\xEF\xBB\xBF\x01"s, "text/plain"},
        SniffCase{"Jpeg", "\xFF\xD8\xFF\xE0\x00"s, "image/jpeg"},
        SniffCase{"Png", "\x89PNG\r\n\x1A\n\x00"s, "image/png"},
        SniffCase{"Gif", "GIF89a\x01", "image/gif"},
        SniffCase{"Webp", "RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
        SniffCase{"Icon", "\x00\x00\x01\x00\x01"s, "image/x-icon"},
        SniffCase{"Bmp", "BM\x00\x00"s, "image/bmp"},
        SniffCase{"Wave", "RIFF\x10\x00\x00\x00WAVEfmt "s, "audio/wave"},
        SniffCase{"Avi",
                  "RIFF\x10\x00\x00\x00"
                  "AVI LIST"s,
                  "video/avi"},
        SniffCase{"Ogg", "OggS\x00\x02"s, "application/ogg"},
        SniffCase{"Id3", "ID3\x04", "audio/mpeg"},
        SniffCase{"Mp4MajorBrand",
                  "\x00\x00\x00\x18"
                  "ftypmp42\x00\x00\x00\x00"
                  "isom"
                  "\x00\x00\x00\x00"s,
                  "video/mp4"},
        SniffCase{"Mp4CompatibleBrand",
                  "\x00\x00\x00\x18"
                  "ftypisom\x00\x00\x02\x00"
                  "iso2mp41"s,
                  "video/mp4"},
        SniffCase{"Mp4BoxLongerThanInput",
                  "\x00\x00\x00\x40"
                  "ftypmp42\x00\x00\x00\x00"s,
                  "application/octet-stream"},
        SniffCase{"Webm",
                  "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm\x42"
                  "\x87\x81\x02"s,
                  "video/webm"},
        SniffCase{"MatroskaIsNotWebm",
                  "\x1A\x45\xDF\xA3\x9F\x42\x82\x88matroska\x42\x87"s,
                  "application/octet-stream"},
        SniffCase{"Mp3Frames", Mp3Frames(2), "audio/mpeg"},
        SniffCase{"Mp3SecondFrameMissing", Mp3Frames(1) + "\x01\x01\x01\x01"s,
                  "application/octet-stream"},
        SniffCase{"Gzip", "\x1F\x8B\x08\x00"s, "application/x-gzip"},
        SniffCase{"Zip", "PK\x03\x04\x14"s, "application/zip"},
        SniffCase{"Rar", "Rar!\x1A\x07\x00\x01"s,
                  "application/x-rar-compressed"},
        // Only the first 512 bytes count.
        SniffCase{"BinaryPastTheHead", std::string(512, 'a') + "\x01",
                  "text/plain"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace http
