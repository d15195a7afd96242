#include "http/multipart.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace http {
namespace {

// Every step of reading `input`: a part as "name|filename|type|body" (body
// "<cut>" when it fails), then "end" or "error".
std::vector<std::string> Walk(std::string_view input,
                              std::string_view boundary = "B") {
  MultipartReader reader(input, boundary);
  std::vector<std::string> steps;
  for (int i = 0; i < 10; ++i) {
    auto part = reader.NextPart();
    if (!part.ok()) {
      steps.push_back("error");
      break;
    }
    if (!*part) {
      steps.push_back("end");
      break;
    }
    const MultipartPart& p = **part;
    steps.push_back(p.form_name + "|" + p.file_name + "|" + p.content_type +
                    "|" + (p.body.ok() ? std::string(*p.body) : "<cut>"));
  }
  return steps;
}

using Steps = std::vector<std::string>;

TEST(MultipartReaderTest, WalksThePartsInOrder) {
  struct Case {
    std::string name, input;
    Steps steps;
  };
  const Case cases[] = {
      {"TwoParts",
       "--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\none\r\n"
       "--B\r\nContent-Disposition: form-data; name=b; filename=\"x.jpg\"\r\n"
       "Content-Type: image/jpeg\r\n\r\ntwo\r\n--B--\r\n",
       {"a|||one", "b|x.jpg|image/jpeg|two", "end"}},
      {"BodyKeepsLineBreaksAndBoundaryLookalikes",
       "--B\r\nContent-Disposition: form-data; name=a\r\n\r\n\r\nx\r\n--Bz\r\n"
       "--B \r\n\r\n\r\n--B--",
       {"a|||\r\nx\r\n--Bz", "|||", "end"}},
      {"PreambleEpilogueAndPadding",
       "ignored\r\n--B  \t\r\nContent-Disposition: form-data; name=a\r\n\r\n1"
       "\r\n--B--  trailing\r\nepilogue",
       {"a|||1", "end"}},
      {"LineFeedsOnly",
       "--B\nContent-Disposition: form-data; name=a\n\n1\n2\n--B--\n",
       {"a|||1\n2", "end"}},
      {"PartWithoutHeaderOrBody", "--B\r\n\r\n--B--", {"|||", "end"}},
      {"FieldNamesAnyCaseFirstOneCountsFoldedValues",
       "--B\r\ncontent-disposition: form-data;\r\n name=\"first\"\r\n"
       "Content-Disposition: form-data; name=second\r\n\r\n1\r\n--B--",
       {"first|||1", "end"}},
      {"QuotedNameWithEscapes",
       "--B\r\nContent-Disposition: form-data; name=\"a\\\"b;c\"\r\n\r\n1\r\n"
       "--B--",
       {"a\"b;c|||1", "end"}},
      {"DispositionNotFormDataOrUnparseableHasNoName",
       "--B\r\nContent-Disposition: attachment; name=a\r\n\r\n1\r\n"
       "--B\r\nContent-Disposition: form-data; name=a; name=b\r\n\r\n2\r\n"
       "--B--",
       {"|||1", "|||2", "end"}},
      {"NoDelimiter", "--Bx\r\nfoo", {"error"}},
      {"OnlyTheClosingDelimiter", "--B--", {"end"}},
      {"MalformedHeaderLine", "--B\r\nno colon\r\n\r\n1\r\n--B--", {"error"}},
      {"HeaderNeverEnds", "--B\r\nA: b\r\n", {"error"}},
      {"BodyCutShortThenNothingMore",
       "--B\r\nContent-Disposition: form-data; name=a\r\n\r\n12\r\n--",
       {"a|||<cut>", "error"}},
      {"DelimiterWithoutLineBreakIsNoDelimiter",
       "--B\r\nContent-Disposition: form-data; name=a\r\n\r\n1\r\n--B",
       {"a|||<cut>", "error"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Walk(c.input), c.steps);
  }
}

TEST(MultipartBoundaryTest, ReadsTheBoundaryOfAMultipartType) {
  struct Case {
    std::string content_type;
    std::string boundary;  // empty: an error
  };
  const Case cases[] = {
      {"multipart/form-data; boundary=abc", "abc"},
      {"Multipart/Form-Data;charset=utf-8;BOUNDARY=\"a b:c\"", "a b:c"},
      {"multipart/mixed; boundary=x;", "x"},
      {"multipart/form-data", ""},
      {"multipart/form-data; boundary=", ""},
      {"multipart/form-data; boundary=\"\"", ""},
      {"multipart/form-data; boundary=\"open", ""},
      {"multipart/form-data; boundary=a; boundary=b", ""},
      {"multipart/form-data boundary=a", ""},
      {"application/json; boundary=a", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content_type);
    auto boundary = MultipartBoundary(c.content_type);
    EXPECT_EQ(boundary.ok() ? *boundary : "", c.boundary);
  }
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(MultipartFileTest, TemporaryFileHoldsThePartUntilDestroyed) {
  const std::string contents("a\0b\r\n", 5);
  std::string path;
  {
    auto file = MultipartFile::InTemporaryFile(contents);
    ASSERT_TRUE(file.ok()) << file.error().message;
    path = file->path();
    EXPECT_EQ(std::filesystem::path(path).parent_path(),
              std::filesystem::temp_directory_path());
    EXPECT_EQ(file->size(), contents.size());
    EXPECT_EQ(ReadWhole(path), contents);

    // Moving hands the file on; only the last owner removes it.
    MultipartFile moved = std::move(file).value();
    MultipartFile other = MultipartFile::InMemory("x");
    other = std::move(moved);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(other.path(), path);
  }
  EXPECT_FALSE(std::filesystem::exists(path));

  MultipartFile in_memory = MultipartFile::InMemory(contents);
  EXPECT_EQ(in_memory.path(), "");
  EXPECT_EQ(in_memory.memory(), contents);
}

TEST(MultipartFileTest, AnUnwritableFolderIsAnError) {
  const char* saved = std::getenv("TMPDIR");
  const std::string previous = saved ? saved : "";
  setenv("TMPDIR", "/nonexistent-folder-for-uploads", 1);
  auto file = MultipartFile::InTemporaryFile("x");
  if (saved) {
    setenv("TMPDIR", previous.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  ASSERT_FALSE(file.ok());
  EXPECT_NE(file.error().message.find("temporary"), std::string::npos)
      << file.error().message;
}

}  // namespace
}  // namespace http
