#include "http/file_server.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "http/http_date.h"

namespace http {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;
using Kind = RangeSelection::Kind;

// The file's time, and dates around it.
constexpr std::time_t kModified = 1705307400;  // 2024-01-15 08:30:00 UTC
const std::string kAt = FormatHttpDate(kModified);
const std::string kBefore = FormatHttpDate(kModified - 1);
const std::string kAfter = FormatHttpDate(kModified + 1);

Message MakeRequest(boost::beast::http::verb method, const Fields& fields) {
  Message request;
  request.method(method);
  request.target("/f");
  for (const auto& [name, value] : fields) request.insert(name, value);
  return request;
}

struct PreconditionCase {
  std::string name;
  Fields fields;
  Precondition want;
  boost::beast::http::verb method = boost::beast::http::verb::get;
};

class Preconditions : public ::testing::TestWithParam<PreconditionCase> {};

TEST_P(Preconditions, InTheOrderOfTheRfc) {
  const auto& c = GetParam();
  EXPECT_EQ(EvaluatePreconditions(MakeRequest(c.method, c.fields), kModified),
            c.want);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Preconditions,
    ::testing::Values(
        PreconditionCase{"None", {}, Precondition::kProceed},
        PreconditionCase{
            "IfMatchStar", {{"If-Match", "*"}}, Precondition::kProceed},
        PreconditionCase{"IfMatchStarInList",
                         {{"If-Match", "\"a\", *"}},
                         Precondition::kProceed},
        PreconditionCase{
            "IfMatchTag", {{"If-Match", "\"a\""}}, Precondition::kFailed},
        PreconditionCase{
            "IfMatchEmpty", {{"If-Match", ""}}, Precondition::kFailed},
        // If-Match decides; If-Unmodified-Since is not looked at.
        PreconditionCase{"IfMatchStarHidesUnmodifiedSince",
                         {{"If-Match", "*"}, {"If-Unmodified-Since", kBefore}},
                         Precondition::kProceed},
        PreconditionCase{"UnmodifiedSinceBefore",
                         {{"If-Unmodified-Since", kBefore}},
                         Precondition::kFailed},
        PreconditionCase{"UnmodifiedSinceAt",
                         {{"If-Unmodified-Since", kAt}},
                         Precondition::kProceed},
        PreconditionCase{"UnmodifiedSinceInvalid",
                         {{"If-Unmodified-Since", "yesterday"}},
                         Precondition::kProceed},
        PreconditionCase{"NoneMatchStar",
                         {{"If-None-Match", "*"}},
                         Precondition::kNotModified},
        PreconditionCase{"NoneMatchStarOnPost",
                         {{"If-None-Match", "*"}},
                         Precondition::kFailed,
                         boost::beast::http::verb::post},
        // A tag that cannot match hides If-Modified-Since.
        PreconditionCase{
            "NoneMatchTagHidesModifiedSince",
            {{"If-None-Match", "\"a\""}, {"If-Modified-Since", kAt}},
            Precondition::kProceed},
        PreconditionCase{"ModifiedSinceAt",
                         {{"If-Modified-Since", kAt}},
                         Precondition::kNotModified},
        PreconditionCase{"ModifiedSinceAfter",
                         {{"If-Modified-Since", kAfter}},
                         Precondition::kNotModified},
        PreconditionCase{"ModifiedSinceBefore",
                         {{"If-Modified-Since", kBefore}},
                         Precondition::kProceed},
        PreconditionCase{"ModifiedSinceInvalid",
                         {{"If-Modified-Since", "Sun, 32 Jan 2024"}},
                         Precondition::kProceed},
        PreconditionCase{"ModifiedSinceOnlyForGetAndHead",
                         {{"If-Modified-Since", kAt}},
                         Precondition::kProceed,
                         boost::beast::http::verb::post},
        PreconditionCase{"ModifiedSinceOnHead",
                         {{"If-Modified-Since", kAt}},
                         Precondition::kNotModified,
                         boost::beast::http::verb::head},
        // A failed If-Unmodified-Since wins over a 304.
        PreconditionCase{
            "FailureBeforeNotModified",
            {{"If-Unmodified-Since", kBefore}, {"If-None-Match", "*"}},
            Precondition::kFailed}),
    [](const auto& info) { return info.param.name; });

struct RangeCase {
  std::string name;
  Fields fields;
  Kind kind;
  std::vector<ByteRange> ranges = {};
  std::uint64_t size = 1000;
  boost::beast::http::verb method = boost::beast::http::verb::get;
};

// "bytes=" and `count` one-byte ranges `step` bytes apart from 0.
std::string RangeList(std::size_t count, std::uint64_t step) {
  std::string list = "bytes=";
  for (std::size_t i = 0; i < count; ++i) {
    list += (i == 0 ? "" : ",") + std::to_string(i * step) + "-" +
            std::to_string(i * step);
  }
  return list;
}

std::vector<ByteRange> EverySecondByte(std::size_t count) {
  std::vector<ByteRange> ranges;
  for (std::size_t i = 0; i < count; ++i) ranges.push_back({i * 2, 1});
  return ranges;
}

class Ranges : public ::testing::TestWithParam<RangeCase> {};

TEST_P(Ranges, Select) {
  const auto& c = GetParam();
  auto selection =
      SelectRanges(MakeRequest(c.method, c.fields), kModified, c.size);
  EXPECT_EQ(selection.kind, c.kind);
  if (c.kind == Kind::kPartial) {
    EXPECT_EQ(selection.ranges, c.ranges);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Ranges,
    ::testing::Values(
        RangeCase{"NoRange", {}, Kind::kWhole},
        RangeCase{
            "First", {{"Range", "bytes=0-99"}}, Kind::kPartial, {{0, 100}}},
        RangeCase{
            "Suffix", {{"Range", "bytes=-100"}}, Kind::kPartial, {{900, 100}}},
        RangeCase{"SuffixLongerThanFile",
                  {{"Range", "bytes=-5000"}},
                  Kind::kPartial,
                  {{0, 1000}}},
        RangeCase{"OpenEnded",
                  {{"Range", "bytes=990-"}},
                  Kind::kPartial,
                  {{990, 10}}},
        RangeCase{"EndCutAtFileEnd",
                  {{"Range", "bytes=500-99999"}},
                  Kind::kPartial,
                  {{500, 500}}},
        RangeCase{"HugeNumbers",
                  {{"Range", "bytes=0-99999999999999999999999"}},
                  Kind::kPartial,
                  {{0, 1000}}},
        RangeCase{"UnitInAnyCase",
                  {{"Range", "Bytes=0-0"}},
                  Kind::kPartial,
                  {{0, 1}}},
        RangeCase{"SeveralInOrderAsked",
                  {{"Range", "bytes=500-599, 0-9,-1"}},
                  Kind::kPartial,
                  {{500, 100}, {0, 10}, {999, 1}}},
        RangeCase{"EmptyListElements",
                  {{"Range", "bytes=,0-1,,"}},
                  Kind::kPartial,
                  {{0, 2}}},
        RangeCase{"UnsatisfiableDropped",
                  {{"Range", "bytes=0-1,2000-"}},
                  Kind::kPartial,
                  {{0, 2}}},
        RangeCase{
            "PastTheEnd", {{"Range", "bytes=1000-"}}, Kind::kUnsatisfiable},
        RangeCase{"ZeroSuffix", {{"Range", "bytes=-0"}}, Kind::kUnsatisfiable},
        RangeCase{
            "EmptyFile", {{"Range", "bytes=0-"}}, Kind::kUnsatisfiable, {}, 0},
        RangeCase{
            "LastBeforeFirst", {{"Range", "bytes=5-4"}}, Kind::kUnsatisfiable},
        RangeCase{"NotANumber", {{"Range", "bytes=a-b"}}, Kind::kUnsatisfiable},
        RangeCase{"NoDash", {{"Range", "bytes=5"}}, Kind::kUnsatisfiable},
        RangeCase{"NoSpecsIgnored", {{"Range", "bytes=, "}}, Kind::kWhole},
        RangeCase{"BlanksAroundNumbers",
                  {{"Range", "bytes=1 - 2"}},
                  Kind::kPartial,
                  {{1, 2}}},
        RangeCase{
            "SignedNumber", {{"Range", "bytes=-+5"}}, Kind::kUnsatisfiable},
        RangeCase{"OtherUnitIgnored", {{"Range", "items=0-5"}}, Kind::kWhole},
        RangeCase{"NoUnitIgnored", {{"Range", "0-5"}}, Kind::kWhole},
        // Ranges that add up to more than the file are ignored.
        RangeCase{"OverlapBeyondTheSize",
                  {{"Range", "bytes=0-999,0-0"}},
                  Kind::kWhole},
        // Ranges that overlap or touch are merged where the first of them
        // was asked; the others keep their places.
        RangeCase{"OverlapWithinTheSize",
                  {{"Range", "bytes=0-9,5-14"}},
                  Kind::kPartial,
                  {{0, 15}}},
        RangeCase{"MergedWhereTheFirstWasAsked",
                  {{"Range", "bytes=500-599,0-9,600-699,300-399,10-19"}},
                  Kind::kPartial,
                  {{500, 200}, {0, 20}, {300, 100}}},
        RangeCase{"ContainedAndRepeated",
                  {{"Range", "bytes=-1,100-199,-1,150-160,-1"}},
                  Kind::kPartial,
                  {{999, 1}, {100, 100}}},
        RangeCase{"ManyTouchingMergeIntoOne",
                  {{"Range", RangeList(1000, 1)}},
                  Kind::kPartial,
                  {{0, 1000}}},
        RangeCase{"AtMostAHundredApart",
                  {{"Range", RangeList(100, 2)}},
                  Kind::kPartial,
                  EverySecondByte(100)},
        RangeCase{"MoreThanAHundredApart",
                  {{"Range", RangeList(101, 2)}},
                  Kind::kWhole},
        RangeCase{"IfRangeAtLastModified",
                  {{"Range", "bytes=0-0"}, {"If-Range", kAt}},
                  Kind::kPartial,
                  {{0, 1}}},
        RangeCase{"IfRangeOtherDate",
                  {{"Range", "bytes=0-0"}, {"If-Range", kAfter}},
                  Kind::kWhole},
        RangeCase{"IfRangeEntityTag",
                  {{"Range", "bytes=0-0"}, {"If-Range", "\"x\""}},
                  Kind::kWhole},
        RangeCase{"IfRangeInvalid",
                  {{"Range", "bytes=0-0"}, {"If-Range", "soon"}},
                  Kind::kWhole},
        RangeCase{"IfRangeNotChecksABadRange",
                  {{"Range", "bytes=x"}, {"If-Range", kAfter}},
                  Kind::kWhole},
        RangeCase{"OnlyGet",
                  {{"Range", "bytes=0-0"}},
                  Kind::kWhole,
                  {},
                  1000,
                  boost::beast::http::verb::head}),
    [](const auto& info) { return info.param.name; });

// The redirect keeps the query, unless the Location could not hold it.
TEST(ServeFile, IndexRedirectKeepsTheQueryItCanHold) {
  struct Case {
    std::string query;
    unsigned status;
    std::string location;
  };
  const std::string longest(kMaxFieldLength - 3, 'q');
  const Case cases[] = {
      {"", 301, "./"},
      {"a=1&b", 301, "./?a=1&b"},
      {longest, 301, "./?" + longest},
      {longest + "q", 414, ""},
  };
  for (const Case& c : cases) {
    Request request;
    request.message = MakeRequest(boost::beast::http::verb::get, {});
    request.path = "/img/x/index.html";
    request.raw_query = c.query;
    request.has_query = !c.query.empty();
    auto answer = ServeFile(request, "/nonexistent");
    ASSERT_TRUE(answer.has_value());
    const Response& response = std::get<Response>(*answer);
    EXPECT_EQ(response.result_int(), c.status) << c.query.size();
    EXPECT_EQ(response[boost::beast::http::field::location], c.location);
  }
}

TEST(ContainsDotDot, ElementsBySlashOrBackslash) {
  for (const char* path :
       {"/img/a/../b", "/..", "..", "/img/a/..\\b", "\\..\\", "/a/b/.."}) {
    EXPECT_TRUE(ContainsDotDot(path)) << path;
  }
  for (const char* path : {"/img/a/b..c", "/img/.../b", "/img/..a/b",
                           "/img/a../b", "/img/a/.", ""}) {
    EXPECT_FALSE(ContainsDotDot(path)) << path;
  }
}

// What the disk holds decides which failure an open reports; only regular
// files open.
TEST(OpenForServing, OnlyRegularFiles) {
  char folder_template[] = "/tmp/absensi-file-server-XXXXXX";
  const std::string folder = mkdtemp(folder_template);
  const std::string file = folder + "/a.jpg";
  std::ofstream(file) << "12345";
  ASSERT_EQ(::mkfifo((folder + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("loop", (folder + "/loop").c_str()), 0);

  auto opened = OpenForServing(file);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->size, 5u);

  EXPECT_EQ(OpenForServing(folder).error(), OpenFailure::kNotFound);
  EXPECT_EQ(OpenForServing(folder + "/fifo").error(), OpenFailure::kNotFound);
  EXPECT_EQ(OpenForServing(folder + "/none").error(), OpenFailure::kNotFound);
  EXPECT_EQ(OpenForServing(file + "/x").error(), OpenFailure::kNotFound);
  EXPECT_EQ(OpenForServing(file + std::string("\0.png", 5)).error(),
            OpenFailure::kNotFound);
  EXPECT_EQ(OpenForServing("").error(), OpenFailure::kNotFound);
  EXPECT_EQ(OpenForServing(folder + "/loop").error(), OpenFailure::kOther);

  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace http
