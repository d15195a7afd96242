#include "server/explorer_page.h"

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>

#include <memory>
#include <utility>

#include "fmt/format.h"
#include "util/json_writer.h"

namespace server {
namespace {

namespace beast_http = boost::beast::http;

constexpr char kCdn[] = "https://cdn.jsdelivr.net/npm/";

// The files the page loads, each with the SHA-256 of the file its npm
// package of that version publishes (base64, as integrity attributes take
// it). A new version needs a new hash: take the file from the package.
struct Asset {
  const char* path;  // below kCdn
  const char* sha256;
};
constexpr Asset kStylesheet = {"graphiql@3.0.6/graphiql.min.css",
                               "wTzfn13a+pLMB5rMeysPPR1hO7x0SwSeQI+cnw7VdbE="};
constexpr Asset kScripts[] = {
    {"react@18.2.0/umd/react.production.min.js",
     "S0lp+k7zWUMk2ixteM6HZvu8L9Eh//OVrt+ZfbCpmgY="},
    {"react-dom@18.2.0/umd/react-dom.production.min.js",
     "IXWO0ITNDjfnNXIu5POVfqlgYoop36bDzhodR6LW5Pc="},
    {"graphiql@3.0.6/graphiql.min.js",
     "eNxH+Ah7Z9up9aJYTQycgyNuy953zYZwE9Rqf5rH+r4="},
};

std::string HtmlEscaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// A JavaScript string literal that cannot end the script element it is in.
std::string ScriptString(std::string_view text) {
  std::string json;
  util::AppendJsonString(&json, text);
  std::string out;
  for (char c : json) {
    if (c == '<') {
      out += "\\u003c";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string ExplorerPageHtml(std::string_view title,
                             std::string_view endpoint) {
  std::string scripts;
  for (const Asset& script : kScripts) {
    scripts += fmt::format(
        "    <script src=\"{}{}\" integrity=\"sha256-{}\" "
        "crossorigin=\"anonymous\"></script>\n",
        kCdn, script.path, script.sha256);
  }
  return fmt::format(
      R"(<!DOCTYPE html>
<html lang="en">
  <head>
    <meta charset="utf-8">
    <meta name="viewport" content="width=device-width, initial-scale=1">
    <title>{title}</title>
    <style>
      html, body, #graphiql {{ width: 100%; height: 100%; margin: 0; overflow: hidden; }}
    </style>
    <link rel="stylesheet" href="{cdn}{css}" integrity="sha256-{css_hash}" crossorigin="anonymous">
  </head>
  <body>
    <div id="graphiql">Loading...</div>
{scripts}    <script>
      const path = {endpoint};
      const url = location.protocol + '//' + location.host + path;
      const subscriptionUrl =
        (location.protocol === 'https:' ? 'wss:' : 'ws:') + '//' + location.host + path;
      const fetcher = GraphiQL.createFetcher({{ url, subscriptionUrl }});
      ReactDOM.createRoot(document.getElementById('graphiql')).render(
        React.createElement(GraphiQL, {{
          fetcher,
          isHeadersEditorEnabled: true,
          shouldPersistHeaders: true,
        }}),
      );
    </script>
  </body>
</html>
)",
      fmt::arg("title", HtmlEscaped(title)), fmt::arg("cdn", kCdn),
      fmt::arg("css", kStylesheet.path),
      fmt::arg("css_hash", kStylesheet.sha256), fmt::arg("scripts", scripts),
      fmt::arg("endpoint", ScriptString(endpoint)));
}

http::Handler ExplorerPage(std::string_view title, std::string_view endpoint) {
  auto page =
      std::make_shared<const std::string>(ExplorerPageHtml(title, endpoint));
  return [page](const http::RequestPtr&, http::Responder responder) {
    http::Response response = http::MakeResponse(beast_http::status::ok, *page);
    response.set(beast_http::field::content_type, "text/html; charset=UTF-8");
    responder.Send(std::move(response));
  };
}

}  // namespace server
