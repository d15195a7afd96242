// link: absensi_server
//
// libFuzzer target for multipart forms: any Content-Type and body must be
// read or refused with one of the form answers (JSON, 200 or 422), never
// crash, leak or hang, and every part the reader hands out must lie inside
// the body. Files kept in memory are views of the body; files written to
// temporary files hold as many bytes as they say, and none is left once the
// operation is gone.
//
// The input: one byte of flags, the Content-Type value up to the first line
// feed, then the body. Flag 1 puts the files on disk (the in-memory limit
// is 0), flag 2 marks the body as over the size limit, flag 4 as cut short.
//
//   tests/fuzz/run multipart_fuzz
#include <simdjson.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "check.h"
#include "http/multipart.h"
#include "scratch_folder.h"
#include "server/graphql/multipart_transport.h"

namespace {

void WalkParts(std::string_view body, std::string_view boundary) {
  http::MultipartReader reader(body, boundary);
  for (size_t parts = 0;; ++parts) {
    Check(parts <= body.size());
    auto part = reader.NextPart();
    if (!part.ok() || !*part) return;
    if ((*part)->body.ok()) {
      std::string_view view = *(*part)->body;
      Check(view.data() >= body.data() &&
            view.data() + view.size() <= body.data() + body.size());
    }
  }
}

// A folder of this process's own for the temporary files, so that what is
// left in it can be counted.
const std::filesystem::path& TemporaryFolder() {
  static const std::filesystem::path folder = [] {
    std::filesystem::path name = fuzz::ScratchFolder("multipart-fuzz");
    setenv("TMPDIR", name.c_str(), 1);
    return name;
  }();
  return folder;
}

bool FolderEmpty(const std::filesystem::path& folder) {
  return std::filesystem::directory_iterator(folder) ==
         std::filesystem::directory_iterator();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::filesystem::path& folder = TemporaryFolder();
  const uint8_t flags = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t cut = rest.find('\n');
  const std::string_view content_type = rest.substr(0, cut);
  const std::string_view body =
      cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  // The server refuses a longer header field (431) before any form is read.
  if (content_type.size() > 60000) return 0;

  if (auto boundary = http::MultipartBoundary(content_type); boundary.ok()) {
    WalkParts(body, *boundary);
  }

  const size_t memory_limit = (flags & 1) ? 0 : SIZE_MAX;
  http::Request request;
  request.message.set(boost::beast::http::field::content_type, content_type);
  request.message.body() = std::string(body);
  if (flags & 2) request.body_error = boost::beast::http::error::body_limit;
  if (flags & 4) {
    request.body_error = boost::beast::http::error::partial_message;
  }
  {
    auto operation = server::ReadMultipartOperation(request, memory_limit);
    if (!operation.ok()) {
      const unsigned status = operation.error().result_int();
      Check(status == 422 || status == 200);
      static simdjson::dom::parser parser;
      simdjson::dom::element answer;
      Check(parser.parse(operation.error().body()).get(answer) ==
                simdjson::SUCCESS,
            operation.error().body());
      Check(answer.is_object(), operation.error().body());
    } else {
      Check(!(flags & 2));
      const std::string& kept = request.message.body();
      for (const http::MultipartFile& file : operation->files) {
        if (memory_limit == 0) {
          Check(!file.path().empty() && file.memory().empty());
          Check(std::filesystem::file_size(file.path()) == file.size());
        } else {
          Check(file.path().empty() && file.memory().size() == file.size());
          Check(file.memory().data() >= kept.data() &&
                file.memory().data() + file.size() <=
                    kept.data() + kept.size());
        }
      }
    }
  }
  Check(FolderEmpty(folder));
  return 0;
}
