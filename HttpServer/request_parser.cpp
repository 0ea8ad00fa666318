/*
 * Turns a byte stream into a request's method, URI, version and headers with a state machine. The
 * machine keeps its position in state_ between calls, so a head split across several reads is
 * parsed piece by piece. parse feeds one byte at a time to consume. consume checks the byte
 * against the character classes below, appends it to req and picks the next state. The state
 * persists until reset() is called, and req's strings and header list are only appended to, never
 * cleared here.
 */
#include "HttpServer/request_parser.h"

namespace http {
namespace server {

namespace {

// Bytes arrive as 0 to 255, so anything above 127 is no char and therefore no token. Only the URI
// and header values let such bytes through.
bool is_char(int c) { return c >= 0 && c <= 127; }
bool is_ctl(int c) { return (c >= 0 && c <= 31) || c == 127; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Separators of the token grammar; none of them may appear in a method or a header name.
bool is_tspecial(int c) {
  switch (c) {
    case '(':
    case ')':
    case '<':
    case '>':
    case '@':
    case ',':
    case ';':
    case ':':
    case '\\':
    case '"':
    case '/':
    case '[':
    case ']':
    case '?':
    case '=':
    case '{':
    case '}':
    case ' ':
    case '\t':
      return true;
    default:
      return false;
  }
}

bool is_token(int c) { return is_char(c) && !is_ctl(c) && !is_tspecial(c); }

// Versions are one to three digits: a longer run is no version we speak, and
// the 32-bit fields cannot overflow.
constexpr int32_t kMaxVersionPart = 999;

// Appends one decimal digit and reports whether the part still fits. A part of 99 followed by '9'
// gives 999 and passes; one more digit gives 9999 and fails.
bool add_digit(int32_t& value, int c) {
  value = value * 10 + (c - '0');
  return value <= kMaxVersionPart;
}

}  // namespace

// Stops at the first byte that decides the result. On good, the bytes after the blank line stay
// unread for the caller. On bad, `consumed` includes the offending byte. Indeterminate means every
// byte was used and the head goes on in the next call.
request_parser::result_type request_parser::parse(request& req, const char* begin, const char* end, size_t& consumed) {
  const char* p = begin;
  while (p != end) {
    const result_type result = consume(req, *p++);
    if (result != indeterminate) {
      consumed = static_cast<size_t>(p - begin);
      return result;
    }
  }
  consumed = static_cast<size_t>(p - begin);
  return indeterminate;
}

request_parser::result_type request_parser::consume(request& req, char input) {
  // Widened through unsigned char so that bytes above 127 compare as 128 to 255 rather than as
  // negative values.
  const int c = static_cast<unsigned char>(input);
  switch (state_) {
    case method_start:
      // The first byte must be a token, so a request starting with a space has no method and is
      // bad.
      if (!is_token(c)) return bad;
      state_ = method;
      req.method.push_back(input);
      return indeterminate;
    case method:
      if (c == ' ') {
        state_ = uri;
        return indeterminate;
      }
      if (!is_token(c)) return bad;
      req.method.push_back(input);
      return indeterminate;
    case uri:
      // Any non-control byte, including '?' and bytes above 127, belongs to the URI. The single
      // space ends it, so a second space lands in version_word and is bad.
      if (c == ' ') {
        state_ = version_word;
        return indeterminate;
      }
      if (is_ctl(c)) return bad;
      req.uri.push_back(input);
      return indeterminate;
    // Two spellings share one tail: 'H','T','T','P' and 'R','T','S','P' both reach version_slash.
    // The parser records neither which word was seen.
    case version_word:
      if (c == 'H') {
        state_ = version_h;
        return indeterminate;
      }
      if (c == 'R') {
        state_ = version_r;
        return indeterminate;
      }
      return bad;
    case version_h:
      if (c != 'T') return bad;
      state_ = version_t_1;
      return indeterminate;
    case version_t_1:
      if (c != 'T') return bad;
      state_ = version_t_2;
      return indeterminate;
    case version_t_2:
      if (c != 'P') return bad;
      state_ = version_slash;
      return indeterminate;
    case version_r:
      if (c != 'T') return bad;
      state_ = version_rt;
      return indeterminate;
    case version_rt:
      if (c != 'S') return bad;
      state_ = version_rts;
      return indeterminate;
    case version_rts:
      if (c != 'P') return bad;
      state_ = version_slash;
      return indeterminate;
    case version_slash:
      if (c != '/') return bad;
      // Zeroed at the slash, so a head that fails before its digits leaves both fields at 0 rather
      // than at earlier values.
      req.http_version_major = 0;
      req.http_version_minor = 0;
      state_ = version_major_start;
      return indeterminate;
    case version_major_start:
      if (!is_digit(c)) return bad;
      // The first digit assigns rather than adds. 'HTTP/1.1' gives major 1 and minor 1, while
      // 'HTTP/.1' is bad because a digit must come first.
      req.http_version_major = c - '0';
      state_ = version_major;
      return indeterminate;
    case version_major:
      if (c == '.') {
        state_ = version_minor_start;
        return indeterminate;
      }
      if (!is_digit(c) || !add_digit(req.http_version_major, c)) return bad;
      return indeterminate;
    case version_minor_start:
      if (!is_digit(c)) return bad;
      req.http_version_minor = c - '0';
      state_ = version_minor;
      return indeterminate;
    case version_minor:
      // Only CR ends the minor part, so 'HTTP/1.1 ' with a trailing space is bad.
      if (c == '\r') {
        state_ = expecting_newline_1;
        return indeterminate;
      }
      if (!is_digit(c) || !add_digit(req.http_version_minor, c)) return bad;
      return indeterminate;
    case expecting_newline_1:
      if (c != '\n') return bad;
      state_ = header_line_start;
      return indeterminate;
    case header_line_start:
      if (c == '\r') {
        state_ = expecting_newline_3;
        return indeterminate;
      }
      // A space or tab opening a line continues the previous header. On the first header line
      // there is nothing to continue, so the byte falls to the token check and is bad.
      if (!req.headers.empty() && (c == ' ' || c == '\t')) {
        state_ = header_lws;
        return indeterminate;
      }
      if (!is_token(c)) return bad;
      req.headers.push_back(header());
      req.headers.back().name.push_back(input);
      state_ = header_name;
      return indeterminate;
    // Leading spaces and tabs of a continuation are skipped, and its text is appended straight
    // onto the previous value with no separator. 'A: b' followed by ' c' gives the value 'bc'.
    case header_lws:
      // A continuation line holding only whitespace adds nothing to the value.
      if (c == '\r') {
        state_ = expecting_newline_2;
        return indeterminate;
      }
      if (c == ' ' || c == '\t') return indeterminate;
      if (is_ctl(c)) return bad;
      state_ = header_value;
      req.headers.back().value.push_back(input);
      return indeterminate;
    case header_name:
      if (c == ':') {
        state_ = space_before_header_value;
        return indeterminate;
      }
      if (!is_token(c)) return bad;
      req.headers.back().name.push_back(input);
      return indeterminate;
    case space_before_header_value:
      // Exactly one space must follow the colon. 'Name:value' is bad, and any further spaces
      // become part of the value.
      if (c != ' ') return bad;
      state_ = header_value;
      return indeterminate;
    case header_value:
      if (c == '\r') {
        state_ = expecting_newline_2;
        return indeterminate;
      }
      if (is_ctl(c)) return bad;
      req.headers.back().value.push_back(input);
      return indeterminate;
    case expecting_newline_2:
      if (c != '\n') return bad;
      state_ = header_line_start;
      return indeterminate;
    case expecting_newline_3:
      // CR LF on an empty line ends the head. good is returned on the LF, so parse stops right
      // after it.
      return c == '\n' ? good : bad;
  }
  // Reached only for a state value outside the enum, which is treated as bad.
  return bad;
}

}  // namespace server
}  // namespace http
