#include "http/multipart.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "util/ascii.h"
#include "util/file.h"

namespace http {
namespace {

constexpr size_t npos = std::string_view::npos;

constexpr std::string_view kBlanks = " \t";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// RFC 9110 token characters.
bool IsTokenChar(char c) {
  const char lower = util::AsciiToLower(c);
  return (c >= '0' && c <= '9') || (lower >= 'a' && lower <= 'z') ||
         std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

// A header value of the form `type *(";" name "=" value)`, as Content-Type
// and Content-Disposition are written: the type and the parameter names
// lower-cased, the values unquoted.
struct Parameterized {
  std::string type;
  std::vector<std::pair<std::string, std::string>> parameters;

  const std::string* Find(std::string_view name) const {
    for (const auto& [key, value] : parameters) {
      if (key == name) return &value;
    }
    return nullptr;
  }
};

std::optional<Parameterized> ParseParameterized(std::string_view text) {
  Parameterized out;
  size_t i = 0;
  auto skip_blanks = [&] {
    while (i < text.size() && IsBlank(text[i])) ++i;
  };
  auto read_token = [&](bool allow_slash) {
    const size_t start = i;
    while (i < text.size() &&
           (IsTokenChar(text[i]) || (allow_slash && text[i] == '/'))) {
      ++i;
    }
    return text.substr(start, i - start);
  };

  skip_blanks();
  out.type = util::AsciiToLower(read_token(/*allow_slash=*/true));
  if (out.type.empty()) return std::nullopt;
  skip_blanks();
  while (i < text.size()) {
    if (text[i] != ';') return std::nullopt;
    ++i;
    skip_blanks();
    if (i == text.size()) break;  // a trailing ";"
    std::string name = util::AsciiToLower(read_token(/*allow_slash=*/false));
    if (name.empty() || i == text.size() || text[i] != '=') return std::nullopt;
    ++i;
    std::string value;
    if (i < text.size() && text[i] == '"') {
      ++i;
      bool closed = false;
      while (i < text.size()) {
        char c = text[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\' && i < text.size()) c = text[i++];
        value.push_back(c);
      }
      if (!closed) return std::nullopt;
    } else {
      value = std::string(read_token(/*allow_slash=*/false));
      if (value.empty()) return std::nullopt;
    }
    if (out.Find(name) != nullptr) return std::nullopt;
    out.parameters.emplace_back(std::move(name), std::move(value));
    skip_blanks();
  }
  return out;
}

// The header fields of a part, from `header` (which holds the lines without
// the empty line that ends them); false when a line is no field.
bool ReadPartHeader(std::string_view header, MultipartPart& part) {
  std::vector<std::pair<std::string_view, std::string>> fields;
  while (!header.empty()) {
    size_t end = header.find('\n');
    std::string_view line = header.substr(0, end);
    header = end == npos ? std::string_view() : header.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && IsBlank(line.front())) {
      // An obsolete folded line continues the field before it.
      if (fields.empty()) return false;
      fields.back().second += ' ';
      fields.back().second += util::AsciiTrim(line, kBlanks);
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == npos || colon == 0) return false;
    std::string_view name = line.substr(0, colon);
    for (char c : name) {
      if (!IsTokenChar(c)) return false;
    }
    fields.emplace_back(
        name, std::string(util::AsciiTrim(line.substr(colon + 1), kBlanks)));
  }

  // The first of a repeated field counts.
  auto first = [&](std::string_view name) -> const std::string* {
    for (const auto& [key, value] : fields) {
      if (util::AsciiEqualsIgnoreCase(key, name)) return &value;
    }
    return nullptr;
  };
  if (const std::string* type = first("Content-Type")) {
    part.content_type = *type;
  }
  if (const std::string* disposition = first("Content-Disposition")) {
    auto parsed = ParseParameterized(*disposition);
    if (parsed && parsed->type == "form-data") {
      if (const std::string* name = parsed->Find("name")) {
        part.form_name = *name;
      }
      if (const std::string* file = parsed->Find("filename")) {
        part.file_name = *file;
      }
    }
  }
  return true;
}

}  // namespace

util::Result<std::string> MultipartBoundary(std::string_view content_type) {
  auto parsed = ParseParameterized(content_type);
  if (!parsed) {
    return util::MakeError("multipart: malformed Content-Type");
  }
  if (!parsed->type.starts_with("multipart/")) {
    return util::MakeError("multipart: not a multipart media type");
  }
  const std::string* boundary = parsed->Find("boundary");
  if (boundary == nullptr || boundary->empty()) {
    return util::MakeError("multipart: no boundary");
  }
  return *boundary;
}

MultipartReader::MultipartReader(std::string_view input,
                                 std::string_view boundary)
    : input_(input), dash_boundary_("--" + std::string(boundary)) {}

size_t MultipartReader::FindDelimiter(size_t from, bool at_line_start) const {
  // What may follow "--boundary": "--" (the closing delimiter), or blanks
  // and the line break.
  auto ends_well = [&](size_t after) {
    if (input_.substr(after, 2) == "--") return true;
    while (after < input_.size() && IsBlank(input_[after])) ++after;
    return input_.substr(after, line_break_.size()) == line_break_;
  };
  if (at_line_start && input_.substr(from).starts_with(dash_boundary_) &&
      ends_well(from + dash_boundary_.size())) {
    return from;
  }
  const std::string delimiter = line_break_ + dash_boundary_;
  for (size_t at = input_.find(delimiter, from); at != npos;
       at = input_.find(delimiter, at + 1)) {
    if (ends_well(at + delimiter.size())) return at;
  }
  return npos;
}

util::Result<std::optional<MultipartPart>> MultipartReader::NextPart() {
  if (finished_) return std::optional<MultipartPart>();

  size_t line_start;  // where "--boundary" starts
  if (!started_) {
    // The first delimiter line comes after a preamble of any length; its
    // line break settles the one of the whole body.
    line_start = npos;
    for (size_t at = input_.find(dash_boundary_); at != npos;
         at = input_.find(dash_boundary_, at + 1)) {
      if (at != 0 && input_[at - 1] != '\n') continue;
      size_t after = at + dash_boundary_.size();
      if (input_.substr(after, 2) == "--") {
        line_break_ = "\r\n";
        line_start = at;
        break;
      }
      while (after < input_.size() && IsBlank(input_[after])) ++after;
      if (input_.substr(after, 2) == "\r\n" ||
          input_.substr(after, 1) == "\n") {
        line_break_ = input_[after] == '\r' ? "\r\n" : "\n";
        line_start = at;
        break;
      }
    }
    if (line_start == npos) {
      return util::MakeError("multipart: no delimiter in the body");
    }
    started_ = true;
  } else {
    if (position_ == npos) {
      return util::MakeError("multipart: the body ends inside a part");
    }
    line_start = position_;
    if (!input_.substr(line_start).starts_with(dash_boundary_)) {
      line_start += line_break_.size();
    }
  }

  size_t at = line_start + dash_boundary_.size();
  if (input_.substr(at, 2) == "--") {
    finished_ = true;
    return std::optional<MultipartPart>();
  }
  while (at < input_.size() && IsBlank(input_[at])) ++at;
  at += line_break_.size();

  // The header ends at the first empty line. A delimiter right away is a
  // part without header fields or body.
  MultipartPart part;
  size_t body_start;
  if (input_.substr(at).starts_with(dash_boundary_)) {
    body_start = at;
  } else {
    size_t header_end = at;
    for (;;) {
      const size_t line_end = input_.find('\n', header_end);
      if (line_end == npos) {
        position_ = npos;
        return util::MakeError("multipart: the body ends inside a part header");
      }
      std::string_view line = input_.substr(header_end, line_end - header_end);
      if (line.empty() || line == "\r") {
        body_start = line_end + 1;
        break;
      }
      header_end = line_end + 1;
    }
    if (!ReadPartHeader(input_.substr(at, header_end - at), part)) {
      position_ = npos;
      return util::MakeError("multipart: malformed part header");
    }
  }

  position_ = FindDelimiter(body_start, /*at_line_start=*/true);
  if (position_ == npos) {
    part.body = util::MakeError("multipart: the body ends inside a part");
  } else {
    part.body = input_.substr(body_start, position_ - body_start);
  }
  return std::optional<MultipartPart>(std::move(part));
}

MultipartFile MultipartFile::InMemory(std::string_view contents) {
  MultipartFile file;
  file.size_ = contents.size();
  file.memory_ = contents;
  return file;
}

util::Result<MultipartFile> MultipartFile::InTemporaryFile(
    std::string_view contents) {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  if (ec)
    return util::MakeError("multipart: no temporary folder: " + ec.message());
  std::string name = (folder / "upload-XXXXXX").string();
  const int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    return util::MakeError("multipart: creating a temporary file: " +
                           std::string(std::strerror(errno)));
  }
  // From here on the destructor removes the file, whatever fails.
  MultipartFile file;
  file.path_ = std::move(name);
  file.size_ = contents.size();

  int error = util::WriteAll(fd, contents);
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    return util::MakeError("multipart: writing a temporary file: " +
                           std::string(std::strerror(error)));
  }
  return file;
}

MultipartFile::MultipartFile(MultipartFile&& other) noexcept
    : size_(other.size_),
      path_(std::exchange(other.path_, {})),
      memory_(other.memory_) {}

MultipartFile& MultipartFile::operator=(MultipartFile&& other) noexcept {
  if (this != &other) {
    Remove();
    size_ = other.size_;
    path_ = std::exchange(other.path_, {});
    memory_ = other.memory_;
  }
  return *this;
}

MultipartFile::~MultipartFile() { Remove(); }

void MultipartFile::Remove() {
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

}  // namespace http
