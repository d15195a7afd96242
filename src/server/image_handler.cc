#include "server/image_handler.h"

#include <boost/beast/http/field.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace server {
namespace {

namespace beast_http = boost::beast::http;

struct FolderKey {
  std::string_view type;
  std::string_view key;
};

constexpr FolderKey kFolderKeys[] = {
    {"clockin", "clockInFolder"},
    {"clockout", "clockOutFolder"},
    {"cuti", "cutiFolder"},
    {"ijin", "ijinFolder"},
};

http::Response PlainText(std::string_view text) {
  http::Response response =
      http::MakeResponse(beast_http::status::ok, std::string(text));
  response.set(beast_http::field::content_type, "text/plain; charset=utf-8");
  return response;
}

// The picture's path; empty for a type outside the table.
std::string TargetPath(const config::Reader& settings,
                       const http::Request& request) {
  const std::string_view type = request.Param("typeAbsensi");
  for (const FolderKey& entry : kFolderKeys) {
    if (entry.type == type) {
      std::string path = settings.Get(entry.key);
      path += request.Param("subfolder");
      path += '/';
      path += request.Param("imgname");
      return path;
    }
  }
  return {};
}

}  // namespace

std::optional<http::Response> ImageAnswerWithoutDisk(
    const http::Request& request) {
  if (request.Param("typeAbsensi").empty()) {
    return PlainText("Invalid typeAbsensi");
  }
  if (request.Param("subfolder").empty()) return PlainText("Invalid subfolder");
  if (http::ContainsDotDot(request.path)) {
    return http::TextError(beast_http::status::bad_request, "invalid URL path");
  }
  return std::nullopt;
}

http::FileAnswer ImageAnswerFromDisk(const config::Reader& settings,
                                     const http::Request& request) {
  if (!request.Param("imgname").empty()) {
    const std::string target = TargetPath(settings, request);
    if (!target.empty()) {
      if (auto file = http::OpenForServing(target); file.ok()) {
        auto answer = http::ServeOpenedFile(request, target, std::move(*file));
        if (answer.ok()) return std::move(*answer);
      }
    }
  }
  return http::ServeFile(request, settings.Get("notFoundImage"));
}

http::Handler ImageHandler(const config::Reader& settings,
                           util::WorkerPool& disk) {
  return [&settings, &disk](const http::RequestPtr& request,
                            http::Responder responder) {
    if (auto answer = ImageAnswerWithoutDisk(*request)) {
      responder.Send(std::move(*answer));
      return;
    }
    // The pool's tasks are copyable functions; the responder is not.
    auto shared = std::make_shared<http::Responder>(std::move(responder));
    disk.Submit([&settings, request, shared] {
      std::visit([&](auto&& answer) { shared->Send(std::move(answer)); },
                 ImageAnswerFromDisk(settings, *request));
    });
  };
}

}  // namespace server
