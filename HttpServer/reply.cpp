/*
 * Turns a reply into a list of buffers for one gathered write: the status line, each header as
 * name, ": ", value and CRLF, a blank line, then the content. The buffers point into the reply and
 * into constant tables and copy nothing. The file also makes canned HTML replies by status and
 * looks up the case-blind header values requests carry. Media types come from a small built-in
 * table, then from the system's type list, which is read lazily, cached and shared under a mutex.
 */
#include "HttpServer/reply.h"

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "HttpServer/request.h"
#include "core/StatusLines.h"

namespace http {
namespace server {

namespace {

// Plain arrays without a terminating NUL, so buffer() spans exactly these two bytes; a string
// literal would put its trailing zero on the wire.
const char kNameValueSeparator[] = {':', ' '};
const char kCrlf[] = {'\r', '\n'};

// Only ASCII A to Z is folded; every other byte, including UTF-8 sequences, passes unchanged.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// 101 and 200 get an empty body. Any unlisted status falls to the 500 page, so stock_reply(418)
// keeps status 418 but carries the 500 text.
const char* StockContent(int status) {
  switch (status) {
    case 101:
    case 200:
      return "";
    case 201:
      return "<html><head><title>Created</title></head><body><h1>201 Created</h1></body></html>";
    case 202:
      return "<html><head><title>Accepted</title></head><body><h1>202 Accepted</h1></body></html>";
    case 204:
      return "<html><head><title>No Content</title></head><body><h1>204 Content</h1></body></html>";
    case 206:
      return "<html><head><title>Partial Content</title></head><body><h1>206 Content</h1></body></html>";
    case 300:
      return "<html><head><title>Multiple Choices</title></head><body><h1>300 Multiple Choices</h1></body></html>";
    case 301:
      return "<html><head><title>Moved Permanently</title></head><body><h1>301 Moved Permanently</h1></body></html>";
    case 302:
      return "<html><head><title>Moved Temporarily</title></head><body><h1>302 Moved Temporarily</h1></body></html>";
    case 304:
      return "<html><head><title>Not Modified</title></head><body><h1>304 Not Modified</h1></body></html>";
    case 400:
      return "<html><head><title>Bad Request</title></head><body><h1>400 Bad Request</h1></body></html>";
    case 401:
      return "<html><head><title>Unauthorized</title></head><body><h1>401 Unauthorized</h1></body></html>";
    case 403:
      return "<html><head><title>Forbidden</title></head><body><h1>403 Forbidden</h1></body></html>";
    case 404:
      return "<html><head><title>Not Found</title></head><body><h1>404 Not Found</h1></body></html>";
    case 413:
      return "<html><head><title>Payload Too Large</title></head><body><h1>413 Payload Too Large</h1></body></html>";
    case 416:
      return "<html><head><title>Range Not Satisfiable</title></head><body><h1>416 Range Not Satisfiable</h1>"
             "</body></html>";
    case 431:
      return "<html><head><title>Request Header Fields Too Large</title></head><body><h1>431 Request Header "
             "Fields Too Large</h1></body></html>";
    case 501:
      return "<html><head><title>Not Implemented</title></head><body><h1>501 Not Implemented</h1></body></html>";
    case 502:
      return "<html><head><title>Bad Gateway</title></head><body><h1>502 Bad Gateway</h1></body></html>";
    case 503:
      return "<html><head><title>Service Unavailable</title></head><body><h1>503 Service "
             "Unavailable</h1></body></html>";
    case 505:
      return "<html><head><title>HTTP Version Not Supported</title></head><body><h1>505 HTTP Version Not "
             "Supported</h1></body></html>";
    default:
      return "<html><head><title>Internal Server Error</title></head><body><h1>500 Internal Server Error</h1>"
             "</body></html>";
  }
}

// Extension (lower case, no dot) to type, read from the system's list.
using TypeMap = std::map<std::string, std::string>;

// Each line is a type followed by zero or more extensions separated by whitespace, so "video/mp4
// mp4 MP4V" maps both "mp4" and "mp4v". Null is returned only when the file cannot be opened,
// which lets SystemTypes try again later.
std::shared_ptr<const TypeMap> ReadTypeList(const char* path) {
  std::ifstream in(path);
  if (!in) return nullptr;
  auto types = std::make_shared<TypeMap>();
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string type, extension;
    if (!(words >> type)) continue;
    while (words >> extension) {
      for (char& c : extension) c = LowerAscii(c);
      types->emplace(extension, type);  // the first mention wins
    }
  }
  return types;
}

// Read once it could be read; a missing list is tried again on the next call.
std::shared_ptr<const TypeMap> SystemTypes() {
  // Function statics with the check and the read under one lock, so concurrent first calls read
  // the file once; the map is then shared read-only.
  static std::mutex mutex;
  static std::shared_ptr<const TypeMap> types;
  std::lock_guard<std::mutex> lock(mutex);
  if (!types) types = ReadTypeList("/etc/mime.types");
  return types;
}

}  // namespace

bool equals_no_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// Headers are scanned in order and the first match returns, so a repeated header's later values
// are never seen.
std::string find_header(const std::vector<header>& headers, const std::string& name) {
  for (const header& h : headers) {
    if (equals_no_case(h.name, name)) return h.value;
  }
  return "0";
}

std::vector<boost::asio::const_buffer> reply::status_buffers(bool rtsp, bool http11) const {
  // The line is a view into constant tables, so this buffer stays valid even after the reply
  // changes.
  const std::string_view line = FindStatusLine(SelectStatusLineSet(rtsp, http11), status);
  return {boost::asio::buffer(line.data(), line.size())};
}

std::vector<boost::asio::const_buffer> reply::header_buffers() const {
  std::vector<boost::asio::const_buffer> buffers;
  // Four buffers per header, plus one for the blank line that ends the head.
  buffers.reserve(headers.size() * 4 + 1);
  for (const header& h : headers) {
    buffers.push_back(boost::asio::buffer(h.name));
    buffers.push_back(boost::asio::buffer(kNameValueSeparator));
    buffers.push_back(boost::asio::buffer(h.value));
    buffers.push_back(boost::asio::buffer(kCrlf));
  }
  // This CRLF closes the head; with no headers the head is just this blank line after the status.
  buffers.push_back(boost::asio::buffer(kCrlf));
  return buffers;
}

std::vector<boost::asio::const_buffer> reply::content_buffers() const { return {boost::asio::buffer(content)}; }

// Only in-memory content is appended; a file transfer is sent separately and is not part of these
// buffers.
std::vector<boost::asio::const_buffer> reply::to_buffers(bool rtsp, bool http11) const {
  std::vector<boost::asio::const_buffer> buffers = status_buffers(rtsp, http11);
  const auto head = header_buffers();
  buffers.insert(buffers.end(), head.begin(), head.end());
  buffers.push_back(boost::asio::buffer(content));
  return buffers;
}

// take_over is cleared so that a reused reply does not hand the connection away a second time.
void reply::reset() {
  status = 200;
  headers.clear();
  content.clear();
  transfer = file_transfer();
  take_over = nullptr;
}

// Content-Length is computed from the canned text, so it always matches the body sent by
// to_buffers.
reply reply::stock_reply(int status) {
  reply r;
  r.status = status;
  r.content = StockContent(status);
  r.headers.push_back({"Content-Length", std::to_string(r.content.size())});
  r.headers.push_back({"Content-Type", "text/html"});
  return r;
}

// No body and no Content-Length are set; the caller adds them.
reply reply::make_with_server_header(int status) {
  reply r;
  r.status = status;
  r.headers.push_back({"Server", "AirTunes/220.68"});
  return r;
}

namespace mime_types {

// The table is checked with exact case, so "GIF" misses it and goes on to registry_content_type.
// That function needs a leading dot, so a bare word there always yields application/octet-stream.
std::string extension_to_type(const std::string& extension) {
  static const struct {
    const char* extension;
    const char* type;
  } kBuiltIn[] = {
      {"gif", "image/gif"}, {"htm", "text/html"}, {"html", "text/html"}, {"jpg", "image/jpeg"}, {"png", "image/png"},
  };
  for (const auto& row : kBuiltIn) {
    if (extension == row.extension) return row.type;
  }
  return registry_content_type(extension);
}

std::string registry_content_type(const std::string& key) {
  const std::string fallback = "application/octet-stream";
  // Keys are extensions with their dot, as the Windows class keys were; a
  // bare word names no extension.
  if (key.size() < 2 || key[0] != '.') return fallback;
  // Null when the system list could not be read; the next call tries again.
  const auto types = SystemTypes();
  if (!types) return fallback;
  // The dot is dropped and the rest is lowercased, so ".MP4" looks up "mp4", the form ReadTypeList
  // stores.
  std::string extension = key.substr(1);
  for (char& c : extension) c = LowerAscii(c);
  const auto found = types->find(extension);
  return found == types->end() ? fallback : found->second;
}

}  // namespace mime_types

}  // namespace server
}  // namespace http
