#include "http/mime.h"

#include <array>
#include <cstdint>

#include "util/ascii.h"

namespace http {
namespace {

using namespace std::string_view_literals;

struct Extension {
  std::string_view suffix;
  std::string_view type;
};

constexpr std::array<Extension, 15> kExtensions = {{
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".png", "image/png"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".avif", "image/avif"},
    {".svg", "image/svg+xml"},
    {".pdf", "application/pdf"},
    {".html", "text/html; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".xml", "text/xml; charset=utf-8"},
    {".txt", "text/plain; charset=utf-8"},
    {".wasm", "application/wasm"},
}};

// One row of the standard's pattern tables.
struct Signature {
  std::string_view pattern;
  // Bytes whose mask is 0 are not compared; empty: every byte counts.
  std::string_view mask;
  std::string_view type;
  // Letters compared without regard to case (the 0xDF mask of the HTML
  // rows); the pattern holds them in upper case.
  bool fold_case = false;
  // Leading whitespace bytes are skipped before matching.
  bool skip_whitespace = false;
  // A tag-terminating byte (space or ">") must follow the pattern.
  bool tag_terminated = false;
};

// The rows that need the sniff-scriptable flag.
constexpr Signature kScriptable[] = {
    {"<!DOCTYPE HTML", "", "text/html", true, true, true},
    {"<HTML", "", "text/html", true, true, true},
    {"<HEAD", "", "text/html", true, true, true},
    {"<SCRIPT", "", "text/html", true, true, true},
    {"<IFRAME", "", "text/html", true, true, true},
    {"<H1", "", "text/html", true, true, true},
    {"<DIV", "", "text/html", true, true, true},
    {"<FONT", "", "text/html", true, true, true},
    {"<TABLE", "", "text/html", true, true, true},
    {"<A", "", "text/html", true, true, true},
    {"<STYLE", "", "text/html", true, true, true},
    {"<TITLE", "", "text/html", true, true, true},
    {"<B", "", "text/html", true, true, true},
    {"<BODY", "", "text/html", true, true, true},
    {"<BR", "", "text/html", true, true, true},
    {"<P", "", "text/html", true, true, true},
    {"<!--", "", "text/html", false, true, true},
    {"<?xml", "", "text/xml", false, true, false},
    {"%PDF-", "", "application/pdf"},
};

constexpr Signature kTextAndPostScript[] = {
    {"%!PS-Adobe-", "", "application/postscript"},
    {"\xFE\xFF", "", "text/plain"},
    {"\xFF\xFE", "", "text/plain"},
    {"\xEF\xBB\xBF", "", "text/plain"},
};

constexpr Signature kImages[] = {
    {"\x00\x00\x01\x00"sv, "", "image/x-icon"},
    {"\x00\x00\x02\x00"sv, "", "image/x-icon"},
    {"BM", "", "image/bmp"},
    {"GIF87a", "", "image/gif"},
    {"GIF89a", "", "image/gif"},
    {"RIFF\x00\x00\x00\x00WEBPVP"sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
     "image/webp"},
    {"\x89PNG\r\n\x1A\n", "", "image/png"},
    {"\xFF\xD8\xFF", "", "image/jpeg"},
};

constexpr Signature kAudioVideo[] = {
    {"FORM\x00\x00\x00\x00"
     "AIFF"sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"},
    {"ID3", "", "audio/mpeg"},
    {"OggS\x00"sv, "", "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, "", "audio/midi"},
    {"RIFF\x00\x00\x00\x00"
     "AVI "sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"},
    {"RIFF\x00\x00\x00\x00WAVE"sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/wave"},
};

constexpr Signature kArchives[] = {
    {"\x1F\x8B\x08", "", "application/x-gzip"},
    {"PK\x03\x04", "", "application/zip"},
    {"Rar!\x1A\x07\x00"sv, "", "application/x-rar-compressed"},
};

bool IsWhitespaceByte(unsigned char c) {
  return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20;
}

bool IsBinaryDataByte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) ||
         (c >= 0x1C && c <= 0x1F);
}

bool Matches(std::string_view input, const Signature& signature) {
  const std::string_view pattern = signature.pattern;
  if (input.size() < pattern.size()) return false;
  std::size_t s = 0;
  if (signature.skip_whitespace) {
    while (s < input.size() && IsWhitespaceByte(input[s])) ++s;
  }
  if (input.size() - s < pattern.size()) return false;
  for (std::size_t p = 0; p < pattern.size(); ++p, ++s) {
    auto data = static_cast<unsigned char>(input[s]);
    const auto want = static_cast<unsigned char>(pattern[p]);
    if (!signature.mask.empty()) {
      data &= static_cast<unsigned char>(signature.mask[p]);
    } else if (signature.fold_case && want >= 'A' && want <= 'Z') {
      data &= 0xDF;
    }
    if (data != want) return false;
  }
  if (signature.tag_terminated) {
    return s < input.size() && (input[s] == ' ' || input[s] == '>');
  }
  return true;
}

template <std::size_t N>
std::string_view MatchTable(std::string_view input,
                            const Signature (&table)[N]) {
  for (const Signature& signature : table) {
    if (Matches(input, signature)) return signature.type;
  }
  return {};
}

std::uint32_t BigEndian32(std::string_view bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

bool MatchesMp4(std::string_view s) {
  if (s.size() < 12) return false;
  const std::uint32_t box_size = BigEndian32(s, 0);
  if (s.size() < box_size || box_size % 4 != 0) return false;
  if (s.substr(4, 4) != "ftyp") return false;
  if (s.substr(8, 3) == "mp4") return true;
  // The major brand's version (bytes 12 to 15) is skipped; the compatible
  // brands follow.
  for (std::size_t read = 16; read + 3 <= box_size; read += 4) {
    if (s.substr(read, 3) == "mp4") return true;
  }
  return false;
}

// The length of the EBML variable-size integer whose first byte is
// `first`: one more than its leading zero bits.
std::size_t VintLength(unsigned char first) {
  std::size_t length = 1;
  for (unsigned mask = 0x80; length < 8 && (first & mask) == 0; mask >>= 1) {
    ++length;
  }
  return length;
}

// Whether `s` holds `pattern` ending at `end` (exclusive), with only zero
// bytes between `offset` and the pattern.
bool MatchesPadded(std::string_view s, std::size_t offset, std::size_t end,
                   std::string_view pattern) {
  if (end > s.size() || end < offset + pattern.size()) return false;
  for (std::size_t i = offset; i < end - pattern.size(); ++i) {
    if (s[i] != '\0') return false;
  }
  return s.substr(end - pattern.size(), pattern.size()) == pattern;
}

bool MatchesWebm(std::string_view s) {
  if (s.size() < 4 || s.substr(0, 4) != "\x1A\x45\xDF\xA3") return false;
  // Looks for the DocType element (0x42 0x82) whose value is "webm".
  for (std::size_t iter = 4; iter < s.size() && iter < 38; ++iter) {
    if (iter + 1 >= s.size() || s[iter] != '\x42' || s[iter + 1] != '\x82') {
      continue;
    }
    std::size_t at = iter + 2;
    if (at >= s.size()) return false;
    // The element's size, a vint: the length of the text that follows.
    const auto first = static_cast<unsigned char>(s[at]);
    const std::size_t size_length = VintLength(first);
    std::uint64_t value = first & (0xFFu >> size_length);
    for (std::size_t i = 1; i < size_length && at + i < s.size(); ++i) {
      value = (value << 8) | static_cast<unsigned char>(s[at + i]);
    }
    at += size_length;
    if (at + 4 > s.size()) return false;
    if (value <= s.size() - at &&
        MatchesPadded(s, at, at + static_cast<std::size_t>(value), "webm")) {
      return true;
    }
  }
  return false;
}

// One MPEG audio frame header at `at`: its frame length, or 0 when the
// bytes are no such header (layer III only, as the standard asks).
std::size_t Mp3FrameLength(std::string_view s, std::size_t at) {
  static constexpr std::uint32_t kMp3Rates[15] = {
      0,      32000,  40000,  48000,  56000,  64000,  80000, 96000,
      112000, 128000, 160000, 192000, 224000, 256000, 320000};
  static constexpr std::uint32_t kMp25Rates[15] = {
      0,     8000,  16000, 24000,  32000,  40000,  48000, 56000,
      64000, 80000, 96000, 112000, 128000, 144000, 160000};
  static constexpr std::uint32_t kSampleRates[3] = {44100, 48000, 32000};

  if (at + 4 > s.size()) return 0;
  const auto b1 = static_cast<unsigned char>(s[at + 1]);
  const auto b2 = static_cast<unsigned char>(s[at + 2]);
  if (static_cast<unsigned char>(s[at]) != 0xFF || (b1 & 0xE0) != 0xE0) {
    return 0;
  }
  const unsigned layer = (b1 & 0x06) >> 1;
  if (layer == 0) return 0;
  const unsigned bitrate_index = (b2 & 0xF0) >> 4;
  if (bitrate_index == 15) return 0;
  const unsigned sample_rate_index = (b2 & 0x0C) >> 2;
  if (sample_rate_index == 3) return 0;
  if (4 - layer != 3) return 0;

  const unsigned version = (b1 & 0x18) >> 3;
  const std::uint32_t bitrate = (version & 0x01) != 0
                                    ? kMp25Rates[bitrate_index]
                                    : kMp3Rates[bitrate_index];
  std::uint32_t sample_rate = kSampleRates[sample_rate_index];
  if (version == 2) sample_rate /= 2;
  if (version == 0) sample_rate /= 4;
  const unsigned pad = (b2 & 0x02) >> 1;
  const std::uint32_t scale = version == 1 ? 72 : 144;
  return bitrate * scale / sample_rate + pad;
}

// Two frame headers in a row, the second where the first one's length puts
// it.
bool MatchesMp3WithoutId3(std::string_view s) {
  const std::size_t skipped = Mp3FrameLength(s, 0);
  if (skipped < 4 || skipped > s.size()) return false;
  return Mp3FrameLength(s, skipped) != 0;
}

std::string_view AudioOrVideoType(std::string_view head) {
  if (auto type = MatchTable(head, kAudioVideo); !type.empty()) return type;
  if (MatchesMp4(head)) return "video/mp4";
  if (MatchesWebm(head)) return "video/webm";
  if (MatchesMp3WithoutId3(head)) return "audio/mpeg";
  return {};
}

}  // namespace

std::string_view TypeByExtension(std::string_view file_name) {
  const auto slash = file_name.rfind('/');
  const auto base =
      slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  const auto dot = base.rfind('.');
  if (dot == std::string_view::npos) return {};
  const auto suffix = base.substr(dot);
  for (const Extension& extension : kExtensions) {
    if (util::AsciiEqualsIgnoreCase(suffix, extension.suffix))
      return extension.type;
  }
  return {};
}

std::string_view SniffContentType(std::string_view head) {
  head = head.substr(0, kSniffLength);
  for (auto type :
       {MatchTable(head, kScriptable), MatchTable(head, kTextAndPostScript),
        MatchTable(head, kImages)}) {
    if (!type.empty()) return type;
  }
  if (auto type = AudioOrVideoType(head); !type.empty()) return type;
  if (auto type = MatchTable(head, kArchives); !type.empty()) return type;
  for (char c : head) {
    if (IsBinaryDataByte(static_cast<unsigned char>(c))) {
      return "application/octet-stream";
    }
  }
  return "text/plain";
}

}  // namespace http
