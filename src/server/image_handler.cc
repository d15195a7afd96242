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

std::optional<http::FileAnswer> ImageAnswerFromDisk(
    const config::Reader& settings, const http::Request& request,
    http::DiskWait wait) {
  const std::string target =
      request.Param("imgname").empty() ? "" : TargetPath(settings, request);
  if (!target.empty()) {
    auto file = http::OpenForServing(target, wait);
    if (file.ok()) {
      auto answer =
          http::ServeOpenedFile(request, target, std::move(*file), wait);
      if (answer.ok()) return std::move(*answer);
      if (answer.error() == http::ServeFailure::kWouldBlock) {
        return std::nullopt;
      }
    } else if (file.error() == http::OpenFailure::kWouldBlock) {
      return std::nullopt;
    }
  }
  return http::ServeFile(request, settings.Get("notFoundImage"), wait);
}

http::Handler ImageHandler(const config::Reader& settings,
                           util::WorkerPool& disk) {
  return [&settings, &disk](const http::RequestPtr& request,
                            http::Responder responder) {
    const auto send = [&disk](http::Responder& to, http::FileAnswer answer) {
      // The chunks of a streamed answer that are not cached are read on the
      // same pool, as the session writes them.
      if (auto* streamed = std::get_if<http::FileResponse>(&answer)) {
        streamed->body().SetDiskPool(&disk);
      }
      std::visit([&](auto&& either) { to.Send(std::move(either)); },
                 std::move(answer));
    };
    if (auto answer = ImageAnswerWithoutDisk(*request)) {
      responder.Send(std::move(*answer));
      return;
    }
    if (auto answer = ImageAnswerFromDisk(settings, *request,
                                          http::DiskWait::kCachedOnly)) {
      send(responder, std::move(*answer));
      return;
    }
    // The pool's tasks are copyable functions; the responder is not.
    auto shared = std::make_shared<http::Responder>(std::move(responder));
    disk.Submit([&settings, request, shared, send] {
      send(*shared,
           *ImageAnswerFromDisk(settings, *request, http::DiskWait::kAllowed));
    });
  };
}

}  // namespace server
