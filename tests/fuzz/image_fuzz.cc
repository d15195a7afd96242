// link: absensi_server
//
// libFuzzer target for the picture route: any request head that HTTP can
// carry is routed as the server routes it and answered by the image
// handler's steps over a small folder of pictures. What must hold:
// - a decoded path with a ".." element (split at "/" and backslash) is
//   refused with 400 before any file is touched;
// - a 200 carries the whole picture or the whole placeholder;
// - a 206 carries exactly the bytes its Content-Range names, every range
//   inside the file, one range as such, several as multipart/byteranges;
// - a 416 names the file's size; a 304 or 412 carries no body;
// - Content-Length, when given, is the body's length.
// The bytes after the head are sniffed for their content type, which must
// be one of the sniffer's answers.
//
//   tests/fuzz/run image_fuzz
#include <stdlib.h>
#include <sys/stat.h>
#include <utime.h>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "check.h"
#include "config/config.h"
#include "http/file_server.h"
#include "http/mime.h"
#include "http/router.h"
#include "scratch_folder.h"
#include "server/image_handler.h"

namespace {

namespace beast_http = boost::beast::http;

// Tue, 02 Jan 2024 03:04:05 GMT, the pictures' modification time.
constexpr std::time_t kModified = 1704164645;

std::string Picture() {
  std::string bytes = "\xFF\xD8\xFF\xE0";
  for (int i = 0; bytes.size() < 700; ++i) {
    bytes.push_back(static_cast<char>((i * 7) % 251));
  }
  return bytes;
}

struct Pictures {
  std::filesystem::path folder;
  std::string picture = Picture();
  std::string placeholder = "\x89PNG\r\n\x1a\nplaceholder";
  std::unique_ptr<config::Reader> settings;
  http::Router router;
};

void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
  const utimbuf times{kModified, kModified};
  Check(utime(path.c_str(), &times) == 0);
}

const Pictures& ThePictures() {
  static const Pictures* pictures = [] {
    auto* p = new Pictures;
    p->folder = fuzz::ScratchFolder("image-fuzz");
    const std::string name = p->folder.string();
    WriteFile(p->folder / "clockin/202401/a.jpg", p->picture);
    WriteFile(p->folder / "clockout/202401/b.jpg", p->picture);
    WriteFile(p->folder / "placeholder.png", p->placeholder);
    auto reader = config::Reader::FromYaml(
        "clockInFolder: \"" + name + "/clockin/\"\nclockOutFolder: \"" + name +
        "/clockout/\"\ncutiFolder: \"" + name + "/none/\"\nnotFoundImage: \"" +
        name + "/placeholder.png\"\n");
    Check(reader.ok());
    p->settings = std::move(*reader);
    p->router.Handle({"GET"}, "/img/{typeAbsensi}/{subfolder}/{imgname}",
                     [](const http::RequestPtr&, http::Responder) {});
    return p;
  }();
  return *pictures;
}

bool HasDotDotElement(std::string_view path) {
  size_t start = 0;
  for (;;) {
    const size_t end = path.find_first_of("/\\", start);
    if (path.substr(start, end - start) == "..") return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

// "A-B/SIZE" of a Content-Range value "bytes A-B/SIZE".
bool ParseContentRange(std::string_view value, uint64_t* first, uint64_t* last,
                       uint64_t* size) {
  if (!value.starts_with("bytes ")) return false;
  const char* p = value.data() + 6;
  const char* end = value.data() + value.size();
  auto number = [&](uint64_t* out, char stop) {
    auto [next, ec] = std::from_chars(p, end, *out);
    if (ec != std::errc() || (stop != 0 && (next == end || *next != stop))) {
      return false;
    }
    p = stop != 0 ? next + 1 : next;
    return true;
  };
  return number(first, '-') && number(last, '/') && number(size, 0) && p == end;
}

void CheckRange(std::string_view content_range, std::string_view bytes,
                const std::string& file) {
  uint64_t first = 0, last = 0, size = 0;
  Check(ParseContentRange(content_range, &first, &last, &size), content_range);
  Check(size == file.size() && first <= last && last < size, content_range);
  Check(bytes == std::string_view(file).substr(first, last - first + 1),
        content_range);
}

// The parts of a multipart/byteranges body, each checked against `file`.
void CheckByteranges(std::string_view type, std::string_view body,
                     const std::string& file) {
  constexpr std::string_view kPrefix = "multipart/byteranges; boundary=";
  Check(type.starts_with(kPrefix), type);
  const std::string delimiter = "--" + std::string(type.substr(kPrefix.size()));
  size_t parts = 0;
  size_t at = body.find(delimiter);
  Check(at != std::string_view::npos, body);
  for (;;) {
    at += delimiter.size();
    if (body.substr(at, 2) == "--") break;
    const size_t head_end = body.find("\r\n\r\n", at);
    Check(head_end != std::string_view::npos, body);
    const std::string_view head = body.substr(at, head_end - at);
    const size_t range_at = head.find("Content-Range: ");
    Check(range_at != std::string_view::npos, head);
    std::string_view range = head.substr(range_at + 15);
    range = range.substr(0, range.find("\r\n"));
    const size_t data = head_end + 4;
    const size_t next = body.find("\r\n" + delimiter, data);
    Check(next != std::string_view::npos, body);
    CheckRange(range, body.substr(data, next - data), file);
    ++parts;
    at = next + 2;
  }
  Check(parts >= 2, body);
}

template <typename Body>
void CheckAnswer(const beast_http::response<Body>& answer,
                 std::string_view body, const Pictures& pictures) {
  const unsigned status = answer.result_int();
  if (auto length = answer.find(beast_http::field::content_length);
      length != answer.end() && status != 304) {
    Check(length->value() == std::to_string(body.size()), length->value());
  }
  switch (status) {
    case 200:
      // The explanatory texts of steps 1 and 2 are answered 200 too.
      Check(body == pictures.picture || body == pictures.placeholder ||
                body == "Invalid typeAbsensi" || body == "Invalid subfolder",
            body);
      break;
    case 206: {
      // A missing picture's placeholder may be asked for in ranges too;
      // the two differ in size.
      const std::string_view range_value =
          answer[beast_http::field::content_range];
      const std::string whole = "/" + std::to_string(pictures.picture.size());
      const bool picture = range_value.ends_with(whole) ||
                           body.find(whole + "\r\n") != std::string_view::npos;
      const std::string& file =
          picture ? pictures.picture : pictures.placeholder;
      if (auto range = answer.find(beast_http::field::content_range);
          range != answer.end()) {
        CheckRange(range->value(), body, file);
      } else {
        CheckByteranges(answer[beast_http::field::content_type], body, file);
      }
      break;
    }
    case 416:
      Check(answer[beast_http::field::content_range] == "bytes */700" ||
                answer[beast_http::field::content_range] ==
                    "bytes */" + std::to_string(pictures.placeholder.size()),
            answer[beast_http::field::content_range]);
      break;
    case 304:
    case 412:
      Check(body.empty(), body);
      break;
    case 301:
    case 400:
    case 404:
      break;
    default:
      Check(false, std::to_string(status));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Pictures& pictures = ThePictures();
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  beast_http::request_parser<beast_http::empty_body> parser;
  parser.eager(false);
  boost::beast::error_code ec;
  const size_t used = parser.put(boost::asio::buffer(input.data(), size), ec);
  const std::string_view rest = input.substr(std::min(used, size));
  const std::string_view sniffed = http::SniffContentType(rest);
  Check(!sniffed.empty());
  if (ec || !parser.is_header_done()) return 0;

  http::Request request;
  for (const auto& field : parser.get()) {
    request.message.insert(field.name_string(), field.value());
  }
  request.message.method_string(parser.get().method_string());
  request.message.target(parser.get().target());
  request.message.version(parser.get().version());
  if (!http::ParseTarget(request)) return 0;
  auto match = pictures.router.Find(request.message.method_string(),
                                    http::RoutingPath(request));
  if (match.outcome != http::Router::Outcome::kFound) return 0;
  request.params = std::move(match.params);
  (void)http::TypeByExtension(request.path);

  if (auto answer = server::ImageAnswerWithoutDisk(request)) {
    CheckAnswer(*answer, answer->body(), pictures);
    return 0;
  }
  Check(!HasDotDotElement(request.path), request.path);
  auto answer = server::ImageAnswerFromDisk(*pictures.settings, request,
                                            http::DiskWait::kAllowed);
  Check(answer.has_value());
  if (auto* in_memory = std::get_if<http::Response>(&*answer)) {
    CheckAnswer(*in_memory, in_memory->body(), pictures);
  } else {
    Check(false, "a small picture is streamed");
  }
  return 0;
}
