// The parser a session reads each request with, and the framing rules it
// checks once the header is in (RFC 9112).
//
// The header's fields are kept in a container that cannot hold a name or a
// value longer than `kMaxFieldLength` (65,533 bytes, http/request.h); such a
// field ends the parse with `error::header_limit`, like a header over the
// server's size limit, where it would otherwise raise an exception out of
// the read.
//
// `FramingRefusal` tells what the header alone says the request cannot be
// read as sent:
// - 400 for an HTTP/1.1 (or later) request without a Host, or with more
//   than one Host line;
// - for a request with Transfer-Encoding (its codings listed over all its
//   lines): 400 in HTTP/1.0, which has no transfer codings; 400 when the
//   last coding is not "chunked" (the body's end cannot be found) or
//   "chunked" comes more than once; 501 when other codings come before it,
//   since none is implemented.
// A request with both Transfer-Encoding and Content-Length never gets here:
// the parser refuses it itself.
//
// Thread safety: a parser belongs to one session; `FramingRefusal` is a
// pure function of the parsed header.
#ifndef ABSENSI_HTTP_REQUEST_PARSER_H_
#define ABSENSI_HTTP_REQUEST_PARSER_H_

#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>

#include <optional>

namespace http {

class RequestParser : public boost::beast::http::request_parser<
                          boost::beast::http::string_body> {
 public:
  // The status to refuse the request with, once `is_header_done()`;
  // nullopt when its framing is sound.
  std::optional<boost::beast::http::status> FramingRefusal() const;

 private:
  void on_field_impl(boost::beast::http::field name,
                     boost::beast::string_view name_string,
                     boost::beast::string_view value,
                     boost::beast::error_code& ec) override;
};

}  // namespace http

#endif  // ABSENSI_HTTP_REQUEST_PARSER_H_
