// Content types of served files: by the file name's extension, and by the
// first bytes of the content when the extension says nothing.
//
// The extension table, compared without regard to ASCII case (phones write
// ".JPG"):
//
//   .jpg .jpeg  image/jpeg              .html  text/html; charset=utf-8
//   .png        image/png               .css   text/css; charset=utf-8
//   .gif        image/gif               .js    text/javascript; charset=utf-8
//   .webp       image/webp              .json  application/json
//   .avif       image/avif              .xml   text/xml; charset=utf-8
//   .svg        image/svg+xml           .txt   text/plain; charset=utf-8
//   .pdf        application/pdf         .wasm  application/wasm
//
// Sniffing follows the WHATWG MIME Sniffing standard's rules for identifying
// a resource with an unknown MIME type, with the sniff-scriptable flag set
// (a server that sends no type leaves browsers to sniff for HTML too): HTML,
// XML and PDF signatures, PostScript and byte-order marks, images, audio and
// video (including the MP4, WebM and MP3 frame signatures), archives, and
// finally "text/plain" for content without binary bytes or
// "application/octet-stream".
//
// Thread safety: pure functions over immutable tables.
#ifndef ABSENSI_HTTP_MIME_H_
#define ABSENSI_HTTP_MIME_H_

#include <cstddef>
#include <string_view>

namespace http {

// How many leading bytes of a file `SniffContentType` looks at.
inline constexpr std::size_t kSniffLength = 512;

// The type for `file_name`'s extension (from its last "." after the last
// "/"), or empty when the table has none.
std::string_view TypeByExtension(std::string_view file_name);

// The type that the first bytes of a resource (up to `kSniffLength` of them;
// more are ignored) decide.
std::string_view SniffContentType(std::string_view head);

}  // namespace http

#endif  // ABSENSI_HTTP_MIME_H_
