// Value types of the server: replies as written on the wire, canned replies,
// header lookup, content types and the request parser.
#include <gtest/gtest.h>

#include <boost/asio/buffer.hpp>
#include <string>

#include "HttpServer/reply.h"
#include "HttpServer/request.h"
#include "HttpServer/request_parser.h"

using namespace http::server;

namespace {

// Flattens the buffers into one string, to compare with the exact bytes sent on the wire.
std::string Join(const std::vector<boost::asio::const_buffer>& buffers) {
  std::string out;
  for (const auto& b : buffers) out.append(static_cast<const char*>(b.data()), b.size());
  return out;
}

}  // namespace

// The two flags choose the protocol line: false/true gives HTTP/1.1, false/false HTTP/1.0 and
// true/true RTSP/1.0. header_buffers emits the headers and the blank line without a status line.
// An unknown status such as 101 is written as 500.
TEST(Reply, WireForm) {
  reply r;
  r.status = 404;
  EXPECT_EQ(Join(r.to_buffers(false, true)), "HTTP/1.1 404 Not Found\r\n\r\n");
  r.headers = {{"A", "1"}, {"Bb", "two"}};
  r.content = "xyz";
  EXPECT_EQ(Join(r.to_buffers(false, false)), "HTTP/1.0 404 Not Found\r\nA: 1\r\nBb: two\r\n\r\nxyz");
  EXPECT_EQ(Join(r.header_buffers()), "A: 1\r\nBb: two\r\n\r\n");
  r.status = 101;
  EXPECT_EQ(Join(r.status_buffers(true, true)), "RTSP/1.0 500 Internal Server Error\r\n");
}

// 200 has empty content, and any other status gets an HTML page titled with its reason. Unknown
// 418 falls back to 500. Each stock reply has exactly two headers: Content-Length, matching the
// content size, then text/html.
TEST(Reply, StockReplies) {
  const struct {
    int status;
    const char* line;
    const char* content_start;
  } cases[] = {
      {200, "HTTP/1.1 200 OK\r\n", ""},
      {206, "HTTP/1.1 206 Partial Content\r\n", "<html><head><title>Partial Content</title>"},
      {418, "HTTP/1.1 500 Internal Server Error\r\n", "<html><head><title>Internal Server Error"},
      {413, "HTTP/1.1 413 Payload Too Large\r\n", "<html><head><title>Payload Too Large"},
      {416, "HTTP/1.1 416 Range Not Satisfiable\r\n", "<html><head><title>Range Not Satisfiable"},
      {431, "HTTP/1.1 431 Request Header Fields Too Large\r\n", "<html><head><title>Request Header"},
      {505, "HTTP/1.1 505 HTTP Version Not Supported\r\n", "<html><head><title>HTTP Version"},
  };
  for (const auto& c : cases) {
    const reply r = reply::stock_reply(c.status);
    const std::string wire = Join(r.to_buffers(false, true));
    EXPECT_EQ(wire.rfind(c.line, 0), 0u) << wire;
    EXPECT_EQ(r.content.rfind(c.content_start, 0), 0u) << c.status << ": " << r.content;
    ASSERT_EQ(r.headers.size(), 2u);
    EXPECT_EQ(r.headers[0].name, "Content-Length");
    EXPECT_EQ(r.headers[0].value, std::to_string(r.content.size()));
    EXPECT_EQ(r.headers[1].value, "text/html");
  }
  // With the server header, that header comes first.
  EXPECT_EQ(reply::make_with_server_header(200).headers[0].value, "AirTunes/220.68");
}

// Name match ignores case, the first match wins, and a missing header yields the string "0".
TEST(FindHeader, CaseBlindFirstMatchOrZero) {
  const std::vector<header> headers = {{"Content-Length", "12"}, {"content-length", "99"}};
  EXPECT_EQ(find_header(headers, "content-LENGTH"), "12");
  EXPECT_EQ(find_header(headers, "Range"), "0");
}

// extension_to_type takes a bare extension and is case-sensitive; registry_content_type takes a
// dotted one, ignores case and falls back to octet-stream.
TEST(MimeTypes, BuiltInTableThenSystemList) {
  EXPECT_EQ(mime_types::extension_to_type("jpg"), "image/jpeg");
  EXPECT_EQ(mime_types::extension_to_type("html"), "text/html");
  // Case matters in the table; a bare word is no extension key.
  EXPECT_EQ(mime_types::extension_to_type("JPG"), "application/octet-stream");
  EXPECT_EQ(mime_types::extension_to_type("txt"), "application/octet-stream");
  EXPECT_EQ(mime_types::registry_content_type(".mp4"), "video/mp4");
  EXPECT_EQ(mime_types::registry_content_type(".MP4"), "video/mp4");
  EXPECT_EQ(mime_types::registry_content_type(".nosuchext"), "application/octet-stream");
}

// RTSP/1.0 parses as version 1.0, and a head without its blank line is indeterminate. A bad method
// byte, a control byte in the URI, a wrong protocol name, no space after a header colon, or four
// version digits is bad. 999.999 is accepted. The version is checked only for good results.
TEST(RequestParser, Table) {
  const struct {
    const char* input;
    request_parser::result_type result;
    int major, minor;
  } cases[] = {
      {"GET /x HTTP/1.1\r\nHost: a\r\n\r\n", request_parser::good, 1, 1},
      {"GET /x RTSP/1.0\r\n\r\n", request_parser::good, 1, 0},
      {"GET /x HTTP/1.1\r\nHost: a\r\n", request_parser::indeterminate, 1, 1},
      {"G\xc3T /x HTTP/1.1\r\n\r\n", request_parser::bad, 0, 0},
      {"GET /\x01 HTTP/1.1\r\n\r\n", request_parser::bad, 0, 0},
      {"GET /x HTTX/1.1\r\n\r\n", request_parser::bad, 0, 0},
      {"GET /x HTTP/1.1\r\nHost:a\r\n\r\n", request_parser::bad, 1, 1},
      {"GET /x HTTP/1000.1\r\n\r\n", request_parser::bad, 100, 0},
      {"GET /x HTTP/1.99999999999\r\n\r\n", request_parser::bad, 1, 99},
      {"GET /x HTTP/999.999\r\n\r\n", request_parser::good, 999, 999},
  };
  for (const auto& c : cases) {
    request req;
    request_parser parser;
    size_t used = 0;
    const std::string input = c.input;
    const auto result = parser.parse(req, input.data(), input.data() + input.size(), used);
    EXPECT_EQ(result, c.result) << c.input;
    if (result == request_parser::good) {
      // A head that ends the input is consumed whole.
      EXPECT_EQ(used, input.size()) << c.input;
      EXPECT_EQ(req.http_version_major, c.major) << c.input;
      EXPECT_EQ(req.http_version_minor, c.minor) << c.input;
    }
  }
}

// A continuation line beginning with whitespace joins the previous value with the whitespace
// dropped ("one" + "two"). Parsing stops at the blank line, so used points at the body, and the
// URI stays percent-encoded.
TEST(RequestParser, ContinuationLineAndStopAfterHead) {
  const std::string input = "POST /a%20b HTTP/1.0\r\nX-Long: one\r\n \t two\r\n\r\nBODY";
  request req;
  request_parser parser;
  size_t used = 0;
  ASSERT_EQ(parser.parse(req, input.data(), input.data() + input.size(), used), request_parser::good);
  EXPECT_EQ(input.substr(used), "BODY");
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.uri, "/a%20b");
  ASSERT_EQ(req.headers.size(), 1u);
  EXPECT_EQ(req.headers[0].value, "onetwo");
}
