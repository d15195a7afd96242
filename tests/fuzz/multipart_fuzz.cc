// link: absensi_server
//
// libFuzzer target for multipart forms: any body must be read or refused
// with one of the form answers, never crash, leak or hang, and every part the
// reader hands out must lie inside the body. The first input byte picks the
// in-memory limit, so that some inputs put their files in temporary files.
//
//   multipart_fuzz -dict=tests/fuzz/multipart_fuzz.dict NEW
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "http/multipart.h"
#include "server/graphql/multipart_transport.h"

namespace {

constexpr std::string_view kBoundary = "B";

void WalkParts(std::string_view body) {
  http::MultipartReader reader(body, kBoundary);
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t memory_limit = data[0] < 16 ? 0 : SIZE_MAX;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1,
                              size - 1);
  WalkParts(body);

  http::Request request;
  request.message.set(boost::beast::http::field::content_type,
                      "multipart/form-data; boundary=B");
  request.message.body() = std::string(body);
  auto operation = server::ReadMultipartOperation(request, memory_limit);
  if (!operation.ok()) {
    const unsigned status = operation.error().result_int();
    Check(status == 422 || status == 200);
  } else {
    for (const http::MultipartFile& file : operation->files) {
      Check(memory_limit == 0 ? !file.path().empty() : file.path().empty());
    }
  }
  return 0;
}
