#pragma once
// Status lines of the embedded HTTP server's replies, one set per protocol
// version, and the texts of the HTML media error codes its player callbacks
// pass on. Every line is complete, carriage return and line feed included,
// so a reply's first buffer points straight at it: no copy, no formatting.
// The server's own limits (413, 416, 431, 505) have rows too, so none of
// its answers falls back to 500. Constant-initialised, one definition, read
// from any thread.
#include <cstddef>
#include <iterator>
#include <string_view>

struct StatusLine {
  int code;
  std::string_view line;
};

inline constexpr StatusLine kStatusLinesHttp10[] = {
    // The 101 line carries HTTP/1.1 here as well: only 1.1 can switch.
    {101, "HTTP/1.1 101 Switching Protocols\r\n"},
    {200, "HTTP/1.0 200 OK\r\n"},
    {201, "HTTP/1.0 201 Created\r\n"},
    {202, "HTTP/1.0 202 Accepted\r\n"},
    {204, "HTTP/1.0 204 No Content\r\n"},
    {206, "HTTP/1.0 206 Partial Content\r\n"},
    {300, "HTTP/1.0 300 Multiple Choices\r\n"},
    {301, "HTTP/1.0 301 Moved Permanently\r\n"},
    {302, "HTTP/1.0 302 Moved Temporarily\r\n"},
    {304, "HTTP/1.0 304 Not Modified\r\n"},
    {400, "HTTP/1.0 400 Bad Request\r\n"},
    {401, "HTTP/1.0 401 Unauthorized\r\n"},
    {403, "HTTP/1.0 403 Forbidden\r\n"},
    {404, "HTTP/1.0 404 Not Found\r\n"},
    {413, "HTTP/1.0 413 Payload Too Large\r\n"},
    {416, "HTTP/1.0 416 Range Not Satisfiable\r\n"},
    {431, "HTTP/1.0 431 Request Header Fields Too Large\r\n"},
    {500, "HTTP/1.0 500 Internal Server Error\r\n"},
    {501, "HTTP/1.0 501 Not Implemented\r\n"},
    {502, "HTTP/1.0 502 Bad Gateway\r\n"},
    {503, "HTTP/1.0 503 Service Unavailable\r\n"},
    {505, "HTTP/1.0 505 HTTP Version Not Supported\r\n"},
};

inline constexpr StatusLine kStatusLinesHttp11[] = {
    {101, "HTTP/1.1 101 Switching Protocols\r\n"},
    {200, "HTTP/1.1 200 OK\r\n"},
    {201, "HTTP/1.1 201 Created\r\n"},
    {202, "HTTP/1.1 202 Accepted\r\n"},
    {204, "HTTP/1.1 204 No Content\r\n"},
    {206, "HTTP/1.1 206 Partial Content\r\n"},
    {300, "HTTP/1.1 300 Multiple Choices\r\n"},
    {301, "HTTP/1.1 301 Moved Permanently\r\n"},
    {302, "HTTP/1.1 302 Moved Temporarily\r\n"},
    {304, "HTTP/1.1 304 Not Modified\r\n"},
    {400, "HTTP/1.1 400 Bad Request\r\n"},
    {401, "HTTP/1.1 401 Unauthorized\r\n"},
    {403, "HTTP/1.1 403 Forbidden\r\n"},
    {404, "HTTP/1.1 404 Not Found\r\n"},
    {413, "HTTP/1.1 413 Payload Too Large\r\n"},
    {416, "HTTP/1.1 416 Range Not Satisfiable\r\n"},
    {431, "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
    {500, "HTTP/1.1 500 Internal Server Error\r\n"},
    {501, "HTTP/1.1 501 Not Implemented\r\n"},
    {502, "HTTP/1.1 502 Bad Gateway\r\n"},
    {503, "HTTP/1.1 503 Service Unavailable\r\n"},
    {505, "HTTP/1.1 505 HTTP Version Not Supported\r\n"},
};

// No 101 line.
inline constexpr StatusLine kStatusLinesRtsp10[] = {
    {200, "RTSP/1.0 200 OK\r\n"},
    {201, "RTSP/1.0 201 Created\r\n"},
    {202, "RTSP/1.0 202 Accepted\r\n"},
    {204, "RTSP/1.0 204 No Content\r\n"},
    {206, "RTSP/1.0 206 Partial Content\r\n"},
    {300, "RTSP/1.0 300 Multiple Choices\r\n"},
    {301, "RTSP/1.0 301 Moved Permanently\r\n"},
    {302, "RTSP/1.0 302 Moved Temporarily\r\n"},
    {304, "RTSP/1.0 304 Not Modified\r\n"},
    {400, "RTSP/1.0 400 Bad Request\r\n"},
    {401, "RTSP/1.0 401 Unauthorized\r\n"},
    {403, "RTSP/1.0 403 Forbidden\r\n"},
    {404, "RTSP/1.0 404 Not Found\r\n"},
    {413, "RTSP/1.0 413 Payload Too Large\r\n"},
    {416, "RTSP/1.0 416 Range Not Satisfiable\r\n"},
    {431, "RTSP/1.0 431 Request Header Fields Too Large\r\n"},
    {500, "RTSP/1.0 500 Internal Server Error\r\n"},
    {501, "RTSP/1.0 501 Not Implemented\r\n"},
    {502, "RTSP/1.0 502 Bad Gateway\r\n"},
    {503, "RTSP/1.0 503 Service Unavailable\r\n"},
    {505, "RTSP/1.0 505 HTTP Version Not Supported\r\n"},
};

static_assert(std::size(kStatusLinesHttp10) == 22 && std::size(kStatusLinesHttp11) == 22);
static_assert(std::size(kStatusLinesRtsp10) == 21);

enum class StatusLineSet { kHttp10, kHttp11, kRtsp10 };

// The set of a reply: RTSP when the reply is marked RTSP, else HTTP/1.1 when
// it is marked HTTP/1.1, else HTTP/1.0.
constexpr StatusLineSet SelectStatusLineSet(bool rtsp, bool http11) {
  return rtsp ? StatusLineSet::kRtsp10 : http11 ? StatusLineSet::kHttp11 : StatusLineSet::kHttp10;
}

// The set's line for a status code; a code the set does not list (101 in the
// RTSP set among them) gets the set's 500 line. The view points into the
// constant table.
std::string_view FindStatusLine(StatusLineSet set, int code);

// Texts of the HTML media error codes: row 0 is "no error", rows 1 to 4 the
// codes aborted, network, decode and source not supported.
inline constexpr const char* const kMediaErrorTexts[] = {
    "OK",
    "The fetching process for the media resource was aborted by the user agent at the user's request.",
    "A network error of some description caused the user agent to stop fetching the media resource, "
    "after the resource was established to be usable.",
    "An error of some description occurred while decoding the media resource, after the resource was "
    "established to be usable.",
    "The media resource indicated by the src attribute was not suitable.",
};
static_assert(std::size(kMediaErrorTexts) == 5);

// The text of a media error code, or nullptr for a code without a row.
const char* MediaErrorText(int code);
