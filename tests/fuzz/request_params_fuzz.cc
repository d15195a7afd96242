// link: absensi_server
//
// libFuzzer target for the request parameters: a POST JSON body or a GET
// query string (the first input byte picks which, the rest is the text)
// must be read or refused with a message, never crash, leak or hang; what
// is read has objects (or nothing) for `variables` and `extensions`. The
// parameters then go through operation preparation twice, as a client of
// persisted queries sends them: as read, then with the query text left out,
// so that a hash stored by the first is looked up by the second. Every
// error has a message and one of the preparer's codes.
//
// Beside that, the query string reader must give back exactly the texts
// that were percent-encoded into it: the input, split at its first NUL
// into query and operation name, is encoded, read back and compared.
//
//   tests/fuzz/run request_params_fuzz
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "graph/generated/sources.h"
#include "graphql/error.h"
#include "graphql/execution/value.h"
#include "server/graphql/operation_preparer.h"
#include "server/graphql/request_params.h"

namespace {

using graphql::execution::Value;

bool ObjectOrNull(const Value& value) {
  return value.is_null() || value.kind() == Value::Kind::kObject;
}

// Percent-encodes every byte but the unreserved ones, blanks as "+".
std::string Encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    }
  }
  return out;
}

void CheckErrors(const server::PrepareErrors& errors) {
  Check(!errors.empty());
  for (const graphql::GraphQLError& error : errors) {
    Check(!error.message.empty());
    Check(error.code.empty() || error.code == graphql::kParseFailed ||
              error.code == graphql::kValidationFailed ||
              error.code == "PERSISTED_QUERY_NOT_FOUND",
          error.code);
  }
}

void Prepare(const server::RequestParams& read) {
  const auto schema = graph::generated::ParsedSchema();
  Check(schema.ok());
  // A fresh preparer for each input, so that no input depends on the ones
  // before it.
  server::OperationPreparer preparer(**schema);
  server::RequestParams params = read;
  for (int round = 0; round < 2; ++round) {
    auto prepared = preparer.Prepare(params);
    if (prepared.ok()) {
      Check(prepared->document != nullptr && prepared->operation != nullptr);
    } else {
      CheckErrors(prepared.error());
    }
    params.query.clear();
  }
}

void CheckRoundTrip(std::string_view input) {
  const size_t cut = input.find('\0');
  const std::string_view query = input.substr(0, cut);
  const std::string_view name = cut == std::string_view::npos
                                    ? std::string_view()
                                    : input.substr(cut + 1);
  const std::string text =
      "query=" + Encode(query) + "&operationName=" + Encode(name);
  auto read = server::ParamsFromQueryString(text);
  Check(read.ok(), text);
  Check(read->query == query && read->operation_name == name, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    auto read = server::ParamsFromJsonBody(text);
    if (!read.ok()) {
      Check(!read.error().message.empty());
      return 0;
    }
    Check(ObjectOrNull(read->variables) && ObjectOrNull(read->extensions));
    Prepare(*read);
  } else {
    CheckRoundTrip(text);
    auto read = server::ParamsFromQueryString(text);
    if (!read.ok()) {
      Check(!read.error().message.empty());
      return 0;
    }
    Check(ObjectOrNull(read->variables) && ObjectOrNull(read->extensions));
    Prepare(*read);
  }
  return 0;
}
