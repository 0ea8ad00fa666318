/*
 * Turns requests for https on the own origin host into scripts run in the main browser's main
 * frame. ProcessRequest picks an action by substring match on the URL. The playlist action takes
 * the posted text and wraps the URI-encoded JSON after "data=" in a decodeURIComponent and
 * JSON.parse script. The callback action parses every key=value of the URL and builds either a
 * player call or a "mediastreaming" message. Outside values enter scripts only through
 * JsStringLiteral, and every answer carries the CORS headers of AddResponseHeaders.
 */
#include "brovix/Tovana/HttpScheme.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "brovix/Tovana/AppUtil.h"
#include "core/string_util.h"

namespace http_scheme {
namespace {

constexpr char kScheme[] = "https";
constexpr char kFormField[] = "data=";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The script is dropped when there is no main browser or main frame, for instance after
// SetMainWindowClosing.
void RunInMainFrame(const std::string& script) {
  CefRefPtr<CefBrowser> browser = tovana::GetMainBrowser();
  CefRefPtr<CefFrame> frame = browser ? browser->GetMainFrame() : nullptr;
  if (frame) frame->ExecuteJavaScript(script, frame->GetURL(), 0);
}

// The first element's bytes up to the first NUL; empty without post data.
std::string PostedText(CefRefPtr<CefRequest> request) {
  CefRefPtr<CefPostData> post_data = request->GetPostData();
  if (!post_data || post_data->GetElementCount() == 0) return std::string();
  CefPostData::ElementVector elements;
  post_data->GetElements(elements);
  const std::string& bytes = elements.front()->GetBytes();
  // "data=abc\0xyz" gives "data=abc"; without a NUL, find yields npos and substr keeps the whole
  // element.
  return bytes.substr(0, bytes.find('\0'));
}

bool IsKeyCharacter(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' || c == L'+' ||
         c == L'%';
}

// Every key=value of the whole URL as the pattern ([\w+%]+)=([^&]*) finds
// them from left to right, both still percent-encoded; a later key wins.
std::map<std::wstring, std::wstring> QueryValues(const std::wstring& url) {
  std::map<std::wstring, std::wstring> values;
  size_t from = 0;
  for (size_t equals; (equals = url.find(L'=', from)) != std::wstring::npos;) {
    size_t key = equals;
    while (key > from && IsKeyCharacter(url[key - 1])) --key;
    if (key == equals) {  // no key before this "="
      from = equals + 1;
      continue;
    }
    // The value runs to the next "&" or the end, so "a=b=c" gives a → "b=c" and the inner "=" is
    // skipped.
    const size_t end = std::min(url.find(L'&', equals + 1), url.size());
    values[url.substr(key, equals - key)] = url.substr(equals + 1, end - equals - 1);
    from = end;
  }
  return values;
}

std::wstring ValueOf(const std::map<std::wstring, std::wstring>& values, const wchar_t* key) {
  auto it = values.find(key);
  return it == values.end() ? std::wstring() : it->second;
}

std::string Literal(const std::wstring& text) { return JsStringLiteral(WideToUtf8(text)); }

}  // namespace

std::string ClientSchemeHandler::PlaylistScript(const std::string& body) {
  // sizeof counts the NUL, so 5 characters ("data=") are cut; ProcessRequest calls this only on a
  // body that starts with them.
  return "var obj = decodeURIComponent(" + JsStringLiteral(body.substr(sizeof(kFormField) - 1)) +
         ");obj = JSON.parse(obj);obj[\"id\"] = \"playlist\";app.sendMessage('mediastreaming', [JSON.stringify(obj)]);";
}

std::string ClientSchemeHandler::CallbackScript(const std::string& url) {
  std::map<std::wstring, std::wstring> values = QueryValues(Utf8ToWide(url));
  // "action" is removed so it never reaches the player call or the message.
  values.erase(L"action");
  const std::wstring source_type = ValueOf(values, L"source_type");
  if (EqualsNoCase(source_type, std::wstring(L"html"))) {
    // The player takes the values as the page wrote them.
    return "window[NAMESPACE]['core']['playlist'].play(" + Literal(ValueOf(values, L"src")) + "," +
           Literal(ValueOf(values, L"title")) + "," + Literal(ValueOf(values, L"image")) + "," + Literal(source_type) +
           ");";
  }
  // The message names the picture "thumb"; this replaces any "thumb" the query already had.
  auto image = values.find(L"image");
  if (image != values.end()) {
    values[L"thumb"] = image->second;
    values.erase(image);
  }
  // In key order, the values decoded; "id" is always "webvideo", in its
  // place when the query had one.
  std::vector<std::pair<std::wstring, std::wstring>> fields;
  bool has_id = false;
  // The map iterates in key order. "action=callback&src=a%20b&image=i" gives {"src":"a
  // b","thumb":"i","id":"webvideo"}, with "id" added last because the query had none.
  for (const auto& [key, value] : values) {
    has_id = has_id || key == L"id";
    fields.emplace_back(key, key == L"id" ? L"webvideo" : UrlDecodeUtf8(value));
  }
  if (!has_id) fields.emplace_back(L"id", L"webvideo");
  std::string json = "{";
  // A comma goes before every pair but the first, since json holds only "{" until then.
  for (const auto& [key, value] : fields) json += (json.size() > 1 ? "," : "") + Literal(key) + ":" + Literal(value);
  json += "}";
  return "app.sendMessage('mediastreaming', [JSON.stringify(" + json + ")]);";
}

bool ClientSchemeHandler::ProcessRequest(CefRefPtr<CefRequest> request) {
  const std::string url = request->GetURL();
  const std::string origin = tovana::OwnOrigin(kScheme);
  if (Contains(url, origin + "/?action=playlist")) {
    // A body that is not the form field is ignored.
    const std::string body = PostedText(request);
    if (body.compare(0, sizeof(kFormField) - 1, kFormField) == 0) RunInMainFrame(PlaylistScript(body));
    // Handled even when the body is ignored, so the page still gets its empty 200.
    return true;
  }
  if (Contains(url, origin + "/?action=callback")) {
    RunInMainFrame(CallbackScript(url));
    return true;
  }
  return false;
}

void ClientSchemeHandler::AddResponseHeaders(CefResponse::HeaderMap& headers) const {
  // These are added each time the layer asks for headers, on every answer of this handler.
  headers.emplace("Access-Control-Allow-Headers", "*");
  headers.emplace("Access-Control-Allow-Origin", "*");
  headers.emplace("Access-Control-Allow-Methods", "*");
  headers.emplace("Content-Type", "application/x-www-form-urlencoded");
}

void RegisterCustomSchemes(CefSchemeRegistrar*) {}

bool RegisterSchemeHandlerFactory() {
  // The factory covers only "https" on the own origin host; other hosts are not affected.
  return CefRegisterSchemeHandlerFactory(kScheme, tovana::OwnOriginHost(), new ClientSchemeHandlerFactory());
}

}  // namespace http_scheme
