#include "server/image_handler.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http/capture.h"
#include "http/router.h"

namespace server {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// What a client sees of an answer, read whole.
struct Seen {
  unsigned status = 0;
  Fields headers;  // without Date
  std::string body;
  bool operator==(const Seen&) const = default;
};

Seen See(http::FileAnswer answer) {
  Seen seen;
  auto fill = [&](auto& response) {
    seen.status = response.result_int();
    for (const auto& field : response.base()) {
      if (field.name() != boost::beast::http::field::date) {
        seen.headers.emplace_back(std::string(field.name_string()),
                                  std::string(field.value()));
      }
    }
  };
  if (auto* memory = std::get_if<http::Response>(&answer)) {
    fill(*memory);
    seen.body = memory->body();
  } else {
    auto& streamed = std::get<http::FileResponse>(answer);
    fill(streamed);
    EXPECT_TRUE(streamed.body().ReadAll(seen.body));
  }
  // Multipart boundaries are random, so such bodies are not compared.
  for (auto& [name, value] : seen.headers) {
    if (value.starts_with("multipart/")) {
      value = "multipart";
      seen.body.clear();
    }
  }
  return seen;
}

class ImageAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder_template[] = "/tmp/absensi-image-handler-XXXXXX";
    folder_ = mkdtemp(folder_template);
    std::filesystem::create_directories(folder_ + "/clockin/202401/folder");
    std::ofstream(folder_ + "/clockin/202401/a.jpg") << std::string(5000, 'a');
    std::ofstream(folder_ + "/clockin/202401/big.jpg")
        << std::string(http::kInMemoryLimit + 1, 'b');
    std::ofstream(folder_ + "/placeholder.png") << "placeholder";
    auto reader = config::Reader::FromYaml(
        "clockInFolder: " + folder_ + "/clockin/\nnotFoundImage: " + folder_ +
        "/placeholder.png\n");
    ASSERT_TRUE(reader.ok());
    settings_ = std::move(*reader);
    router_.Handle({"GET"}, "/img/{typeAbsensi}/{subfolder}/{imgname}",
                   [](const http::RequestPtr&, http::Responder) {});
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  http::Request MakeRequest(const std::string& target, const Fields& fields) {
    http::Request request;
    request.message.method(boost::beast::http::verb::get);
    request.message.target(target);
    for (const auto& [name, value] : fields) {
      request.message.insert(name, value);
    }
    EXPECT_TRUE(http::ParseTarget(request));
    request.params = router_.Find("GET", http::RoutingPath(request)).params;
    return request;
  }

  std::string folder_;
  std::unique_ptr<config::Reader> settings_;
  http::Router router_;
};

// The pool's path (allowed to wait) and the I/O thread's (cached only) give
// the same answers; the cached one may only decline.
TEST_F(ImageAnswers, CachedAndWaitingPathsAgree) {
  const std::vector<std::pair<std::string, Fields>> requests = {
      {"/img/clockin/202401/a.jpg", {}},
      {"/img/clockin/202401/missing.jpg", {}},
      {"/img/clockin/202401/folder", {}},
      {"/img/sakit/202401/a.jpg", {}},
      {"/img/clockin/202401/a.jpg", {{"Range", "bytes=0-9,20-29"}}},
      {"/img/clockin/202401/a.jpg", {{"Range", "bytes=9999-"}}},
      {"/img/clockin/202401/a.jpg",
       {{"If-Modified-Since", "Fri, 01 Jan 2100 00:00:00 GMT"}}},
      {"/img/clockin/202401/big.jpg", {{"Range", "bytes=1-"}}},
      {"/img/clockin/202401/index.html", {}},
  };
  int cached = 0;
  for (const auto& [target, fields] : requests) {
    const http::Request request = MakeRequest(target, fields);
    auto waited =
        ImageAnswerFromDisk(*settings_, request, http::DiskWait::kAllowed);
    ASSERT_TRUE(waited.has_value()) << target;
    auto quick =
        ImageAnswerFromDisk(*settings_, request, http::DiskWait::kCachedOnly);
    if (!quick) continue;
    ++cached;
    EXPECT_EQ(See(std::move(*quick)), See(std::move(*waited))) << target;
  }
  // Files just written are in the page cache, unless this kernel or sandbox
  // has no cached-only open at all.
  RecordProperty("answered_from_cache", cached);
}

// A streamed picture names the handler's pool, where the session reads the
// chunks that are not cached.
TEST_F(ImageAnswers, StreamedPictureReadsOnTheHandlersPool) {
  util::WorkerPool disk(1);
  const http::Handler handler = ImageHandler(*settings_, disk);
  auto connection = std::make_shared<http::CapturingConnection>();
  handler(std::make_shared<http::Request>(
              MakeRequest("/img/clockin/202401/big.jpg", {})),
          http::Responder(connection));
  // The answer may come from the pool, whose one thread keeps the order.
  std::promise<void> drained;
  disk.Submit([&drained] { drained.set_value(); });
  drained.get_future().wait();
  ASSERT_TRUE(connection->file_response.has_value());
  EXPECT_EQ(connection->file_response->body().disk_pool(), &disk);
}

TEST_F(ImageAnswers, WithoutDisk) {
  EXPECT_EQ(
      ImageAnswerWithoutDisk(MakeRequest("/img//202401/a.jpg", {}))->body(),
      "Invalid typeAbsensi");
  EXPECT_EQ(
      ImageAnswerWithoutDisk(MakeRequest("/img/clockin//a.jpg", {}))->body(),
      "Invalid subfolder");
  EXPECT_EQ(ImageAnswerWithoutDisk(MakeRequest("/img/clockin/%2e%2e/a.jpg", {}))
                ->result_int(),
            400u);
  // Sent unescaped, as some clients do: still a parent reference.
  EXPECT_EQ(ImageAnswerWithoutDisk(MakeRequest("/img/clockin/..\\x/a.jpg", {}))
                ->body(),
            "invalid URL path\n");
  EXPECT_FALSE(
      ImageAnswerWithoutDisk(MakeRequest("/img/clockin/202401/a.jpg", {})));
}

}  // namespace
}  // namespace server
