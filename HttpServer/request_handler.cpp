#include "HttpServer/request_handler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "core/string_util.h"

namespace http {
namespace server {

namespace {

const char kGooglePage[] =
    "<html><head><meta http-equiv='refresh' content='5;url=https://www.google.com/'></head>"
    "<body>Please return to the app.</body></html>";
const char kYouTubePage[] =
    "<html><head><meta http-equiv='refresh' content='5;url=https://www.youtube.com/'></head>"
    "<body>Please return to the app.</body></html>";
const char kFacebookPage[] =
    "<html><head><meta http-equiv='refresh' content='5;url=https://www.facebook.com/'></head>"
    "<body>Please return to the app.</body></html>";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::vector<std::string> Split(const std::string& text, const char* separators) {
  std::vector<std::string> pieces;
  std::string piece;
  for (char c : text) {
    if (std::string(separators).find(c) != std::string::npos) {
      pieces.push_back(piece);
      piece.clear();
    } else {
      piece.push_back(c);
    }
  }
  pieces.push_back(piece);
  return pieces;
}

// Decimal digits only, no sign, no overflow.
bool ParseUint64(const std::string& text, uint64_t& value) {
  if (text.empty()) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

// One range "bytes=<start>-[<end>]". Suffix ranges, several ranges and
// anything not made of digits are not ranges we serve: the caller answers
// with the whole file, as a server may when it ignores a Range header.
struct ByteRange {
  uint64_t start = 0;
  bool has_end = false;
  uint64_t end = 0;
};

bool ParseRange(const std::string& value, ByteRange& range) {
  const std::string unit = "bytes=";
  if (value.size() <= unit.size() || !equals_no_case(value.substr(0, unit.size()), "bytes=")) return false;
  const std::string spec = value.substr(unit.size());
  const size_t dash = spec.find('-');
  if (dash == std::string::npos || !ParseUint64(spec.substr(0, dash), range.start)) return false;
  const std::string end = spec.substr(dash + 1);
  range.has_end = !end.empty();
  return !range.has_end || ParseUint64(end, range.end);
}

// The file opened for reading with its size, or null when it cannot be
// opened or is not a regular file.
std::shared_ptr<open_file> OpenMediaFile(const std::wstring& path, uint64_t& size) {
  const int fd = ::open(WideToUtf8(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  auto file = std::make_shared<open_file>(fd);
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return nullptr;
  size = static_cast<uint64_t>(status.st_size);
  return file;
}

std::string MediaContentType(const std::wstring& media_file) {
  const size_t slash = media_file.find_last_of(L'/');
  const size_t dot = media_file.find_last_of(L'.');
  std::string extension;
  if (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash)) {
    extension = WideToUtf8(media_file.substr(dot));
  }
  std::string type = mime_types::registry_content_type(extension);
  if (equals_no_case(type, "video/x-ms-asf") || equals_no_case(type, "video/mp2ts")) type = "application/octet-stream";
  if (extension.find("rm") != std::string::npos) type = "video/rmvb";
  return type;
}

void SetPage(reply& rep, const char* page) {
  rep.reset();
  rep.content = page;
  rep.headers.push_back({"Content-Length", std::to_string(rep.content.size())});
  rep.headers.push_back({"Content-Type", "text/html"});
  rep.status = 200;
}

}  // namespace

request_handler::request_handler(const std::string& doc_root) : doc_root_(doc_root) {}

request_handler::~request_handler() = default;

void request_handler::handle_request(std::shared_ptr<connection> conn, const request& req, reply& rep) {
  std::string path, query;
  route_request(conn, req, rep, path, query);
}

void request_handler::add_listener(IMediaStreamingListener* listener) { AddUniqueListener(media_listeners_, listener); }

void request_handler::remove_listener(IMediaStreamingListener* listener) { media_listeners_.Remove(listener); }

void request_handler::add_auth_listener(IOAuthListener* listener) { AddUniqueListener(auth_listeners_, listener); }

void request_handler::remove_auth_listener(IOAuthListener* listener) { auth_listeners_.Remove(listener); }

void request_handler::set_media_file(const std::wstring& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  media_file_ = path;
}

void request_handler::set_auth_state(const std::string& state) {
  std::lock_guard<std::mutex> lock(mutex_);
  auth_state_ = state;
}

bool request_handler::url_decode(const std::string& in, std::string& path, std::string& query) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%') {
      if (i + 2 >= in.size()) return false;  // needs two characters after it
      const int high = HexValue(in[i + 1]);
      if (high < 0) return false;
      const int low = HexValue(in[i + 2]);
      out.push_back(static_cast<char>(low < 0 ? high : high * 16 + low));
      i += 2;
    } else if (in[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(in[i]);
    }
  }
  const std::vector<std::string> pieces = Split(out, "?");
  path = pieces[0];
  query = pieces.size() == 2 ? pieces[1] : std::string();
  return true;
}

bool request_handler::route_request(const std::shared_ptr<connection>& /*conn*/, const request& req, reply& rep,
                                    std::string& path, std::string& query) {
  if (!url_decode(req.uri, path, query) || path.empty() || path[0] != '/' || path.find("../") != std::string::npos) {
    rep = reply::stock_reply(400);
    return false;
  }
  if (path.find("/SendMediaFile") != std::string::npos) {
    serve_media_file(req, rep);
    return false;
  }
  if (path.find("oauth") != std::string::npos || path.find("youtube") != std::string::npos ||
      path.find("facebook") != std::string::npos) {
    return serve_sign_in_page(path, query, rep);
  }
  return true;
}

void request_handler::serve_media_file(const request& req, reply& rep) {
  std::wstring media_file;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    media_file = media_file_;
  }
  uint64_t size = 0;
  std::shared_ptr<open_file> file;
  if (media_file.empty() || !(file = OpenMediaFile(media_file, size))) {
    rep = reply::stock_reply(404);
    return;
  }
  ByteRange range;
  const bool ranged = ParseRange(find_header(req.headers, "Range"), range);
  const bool libvlc = find_header(req.headers, "User-Agent").find("LibVLC") != std::string::npos;

  rep.reset();
  if (ranged && size > 0 && range.start >= size) {
    rep = reply::stock_reply(416);
    rep.headers.push_back({"Content-Range", "bytes */" + std::to_string(size)});
    return;
  }
  if (size == 0) {
    // Nothing to send and no range that could be satisfied inside it.
    rep.headers = {{"Content-Length", "0"}, {"Content-Type", MediaContentType(media_file)}, {"Accept-Ranges", "bytes"}};
    return;
  }
  const uint64_t last = size - 1;
  const uint64_t start = ranged ? range.start : 0;
  uint64_t end = last;
  // A LibVLC client is answered 200 from its start to the end of the file,
  // whatever end it asked for: its player expects that. It still gets the
  // file in parts like everyone else.
  if (ranged && !libvlc && range.has_end && range.end >= start && range.end < last) end = range.end;
  const bool partial = ranged && !libvlc;
  rep.status = partial ? 206 : 200;
  // Where the bytes start is said whenever the body is not the whole file
  // from its first byte: a LibVLC client's 200 from its offset too.
  rep.headers.push_back({"Content-Length", std::to_string(end - start + 1)});
  rep.headers.push_back({"Content-Type", MediaContentType(media_file)});
  rep.headers.push_back({"Accept-Ranges", "bytes"});
  if (ranged) {
    rep.headers.push_back(
        {"Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(size)});
  }
  rep.transfer.armed = true;
  rep.transfer.position = start;
  rep.transfer.end = end;
  rep.transfer.file = std::move(file);
}

bool request_handler::serve_sign_in_page(const std::string& path, const std::string& query, reply& rep) {
  if (path.find("oauth") == std::string::npos) {
    SetPage(rep, path.find("facebook") != std::string::npos ? kFacebookPage : kYouTubePage);
    notify_auth_done("refreshPage");
    return true;
  }
  SetPage(rep, kGooglePage);
  // Every pair counts, in any order: providers send "state" first as often as
  // last. A pair's value is everything after its first "=".
  bool answered = false, has_code = false, has_error = false, has_state = false;
  std::string code, error, state;
  for (const std::string& token : Split(query, "&;")) {
    const size_t equals = token.find('=');
    if (equals == std::string::npos) continue;
    answered = true;
    const std::string name = token.substr(0, equals), value = token.substr(equals + 1);
    if (equals_no_case(name, "code") && !has_code) {
      has_code = true;
      code = value;
    } else if (equals_no_case(name, "error") && !has_error) {
      has_error = true;
      error = value;
    } else if (equals_no_case(name, "state") && !has_state) {
      has_state = true;
      state = value;
    }
  }
  std::string expected_state;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    expected_state = auth_state_;
  }
  // A redirect that does not bring back the state we sent was not started
  // by us: its code is not passed on.
  if (!expected_state.empty() && (!has_state || state != expected_state)) return !answered;
  if (has_code) {
    notify_auth_code(code);
  } else if (has_error) {
    notify_auth_error(error);
  }
  return !answered;
}

void request_handler::notify_auth_code(const std::string& code) {
  auth_listeners_.ForEach([&](IOAuthListener* l) { l->OnAuthCode(code); });
}

void request_handler::notify_auth_error(const std::string& error) {
  auth_listeners_.ForEach([&](IOAuthListener* l) { l->OnAuthError(error); });
}

void request_handler::notify_auth_done(const std::string& what) {
  auth_listeners_.ForEach([&](IOAuthListener* l) { l->OnAuthDone(what); });
}

open_file::~open_file() { ::close(fd); }

}  // namespace server
}  // namespace http
