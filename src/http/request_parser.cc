#include "http/request_parser.h"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/field.hpp>

#include <string_view>

#include "http/request.h"
#include "util/ascii.h"

namespace http {
namespace {

namespace beast_http = boost::beast::http;

}  // namespace

void RequestParser::on_field_impl(beast_http::field name,
                                  boost::beast::string_view name_string,
                                  boost::beast::string_view value,
                                  boost::beast::error_code& ec) {
  if (name_string.size() > kMaxFieldLength || value.size() > kMaxFieldLength) {
    ec = beast_http::error::header_limit;
    return;
  }
  get().insert(name, name_string, value);
}

std::optional<beast_http::status> RequestParser::FramingRefusal() const {
  const auto& header = get();
  if (header.version() >= 11 && header.count(beast_http::field::host) != 1) {
    return beast_http::status::bad_request;
  }

  const auto [first, last] =
      header.equal_range(beast_http::field::transfer_encoding);
  if (first == last) return std::nullopt;
  // HTTP/1.0 has no transfer codings, so a peer that sends one frames the
  // body in a way this request cannot be trusted to follow.
  if (header.version() < 11) return beast_http::status::bad_request;
  // The codings in the order applied, over every line; empty list elements
  // are allowed and skipped.
  std::string_view final_coding;
  bool chunked_before = false;
  bool other_before = false;
  for (auto line = first; line != last; ++line) {
    std::string_view rest = line->value();
    while (true) {
      const auto comma = rest.find(',');
      const std::string_view coding =
          util::AsciiTrim(rest.substr(0, comma), " \t");
      if (!coding.empty()) {
        if (!final_coding.empty()) {
          if (util::AsciiEqualsIgnoreCase(final_coding, "chunked")) {
            chunked_before = true;
          } else {
            other_before = true;
          }
        }
        final_coding = coding;
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  // The parser frames the body by "chunked" only when it is a bare final
  // coding; anything else would leave the body's end to a guess.
  if (!util::AsciiEqualsIgnoreCase(final_coding, "chunked") || chunked_before ||
      !chunked()) {
    return beast_http::status::bad_request;
  }
  if (other_before) return beast_http::status::not_implemented;
  return std::nullopt;
}

}  // namespace http
