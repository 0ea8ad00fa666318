/*
 * Bridges the cloud's web pages and the program. A CEF message-router query "name:json" from a
 * frame whose origin equals the cloud origin is split into a name and JSON parameters, and the
 * name is looked up in requests_ to pick a member handler. A handler fills a response tree and
 * returns true for success. A handler that cannot answer at once puts "Later" in the tree and
 * returns false, and the worker or an HTTP thread answers the callback afterwards. Services lets
 * the sign-in hub, the desktop opener and the main browser be replaced; DefaultServices wires them
 * to the global session hub. A Google, YouTube or Facebook sign-in records the asking page's
 * origin, and OnAuthDone gives its tokens back only to that origin.
 */
#include "brovix/Tovana/cloud/IvraHandler.h"

#include <boost/property_tree/json_parser.hpp>
#include <sstream>

#include "brovix/Tovana/AppUtil.h"
#include "brovix/Tovana/SchemeHandler.h"
#include "brovix/Tovana/UrlProvider.h"
#include "brovix/Tovana/cloud/CloudToken.h"
#include "brovix/Tovana/cloud/JsonText.h"
#include "brovix/Tovana/cloud/OAuthHelper.h"
#include "brovix/Tovana/cloud/UserProfile.h"
#include "brovix/browser/page_origin.h"
#include "brovix/browser/test_runner.h"
#include "cef/cef_task.h"
#include "core/HttpCurl.h"
#include "core/Logger.h"
#include "core/PreferenceKeys.h"
#include "core/Preferences.h"
#include "core/SharedConstants.h"
#include "core/Sysinfo.h"
#include "core/string_util.h"
#include "receiver/RemoteControlApi.h"
#include "session/OvDisplayCore.h"

namespace client {
namespace {

using Tree = boost::property_tree::ptree;

// Reads one preference as UTF-8 text; it is used for the injected script, the app id, the checksum
// word and the script version.
std::string Setting(const wchar_t* key) { return WideToUtf8(Preferences::GetInstance()->Get(key)); }

bool IsWebUrl(const std::string& url) { return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0; }

// Strips spaces and tabs, and only these, from both ends: "  a b \t" gives "a b", and an all-blank
// text gives "".
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return text;
}

// The real services; a test can build IvraHandler from its own Services instead.
IvraHandler::Services DefaultServices() {
  IvraHandler::Services services;
  // The session hub's helpers, which start-up gave it; without the engines
  // there is nobody to sign in with.
  services.start_sign_in = [](IOAuthListener* listener, int kind, const std::string& request) {
    // The hub is read once, so the null check and both calls use the same pointer.
    OvDisplayCore* hub = g_displayCore;
    if (!hub) {
      LOG_WARN("no sign-in before the engines run");
      return;
    }
    // This runs on the worker thread (StartSignIn posts it through Later), so stopping an earlier
    // flow of the same kind can wait without holding the UI.
    hub->StopSignInServer(kind);
    hub->StartSignIn(listener, kind, request);
  };
  // Without a hub there is nothing to detach from, so nothing happens.
  services.stop_listening = [](IOAuthListener* listener) {
    if (OvDisplayCore* hub = g_displayCore) hub->RemoveSignInListener(listener);
  };
  services.open_url = &OAuthHelper::OpenWithDesktop;
  services.main_browser = &tovana::GetMainBrowser;
  return services;
}

// The headers the bridge passes on from a page's HTTP query.
constexpr const char* kPassedHeaders[] = {"User-Agent", "Referer", "Content-Type"};

}  // namespace

IvraHandler::IvraHandler() : IvraHandler(DefaultServices()) {}

// SSOgetAppInfo and getAppInfo share one handler; every other name has a handler of its own.
IvraHandler::IvraHandler(Services services)
    : services_(std::move(services)),
      requests_{
          {"httpGet", &IvraHandler::HttpGet},
          {"httpPost", &IvraHandler::HttpPost},
          {"httpHead", &IvraHandler::HttpHead},
          {"getConnectedDevice", &IvraHandler::GetConnectedDevice},
          {"getAppInfo", &IvraHandler::GetAppInfo},
          {"onUserSignIn", &IvraHandler::OnUserSignIn},
          {"onUserSignOut", &IvraHandler::OnUserSignOut},
          {"onUserRequestConnectToService", &IvraHandler::ConnectToService},
          {"showAppSettings", &IvraHandler::ShowAppSettings},
          {"onUserClickAd", &IvraHandler::OnUserClickAd},
          {"SSOgetAppInfo", &IvraHandler::GetAppInfo},
          {"SSOonUserSignIn", &IvraHandler::SsoSignIn},
          {"SSOonUserSignOut", &IvraHandler::SsoSignOut},
          {"SSOgetGoogleAuthTokens", &IvraHandler::SsoGoogleTokens},
      } {}

// The order matters: the listener is detached first, then the worker is stopped, then the HTTP
// threads are joined.
IvraHandler::~IvraHandler() {
  // The helpers outlive the pages' handlers: a sign-in finished later must
  // not reach this one.
  if (services_.stop_listening) services_.stop_listening(this);
  // A request to a server that stays silent would hold the window's close
  // up to its time-out.
  worker_.Stop();
  // The HTTP threads were handed the worker's cancel token, so the worker is stopped before they
  // are joined.
  http_.JoinAll();
}

// Returning false leaves the query to the router's other handlers; returning true means this
// bridge answers it, now or later.
bool IvraHandler::OnQuery(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame> frame, int64_t query_id,
                          const std::string& request, bool, CefRefPtr<CefMessageRouterBrowserSide::Callback> callback) {
  // Only the cloud's own pages reach the bridge.
  const std::string cloud = CloudOrigin();
  // An empty cloud origin setting turns the whole bridge off.
  if (!frame || cloud.empty() || NormalizeOrigin(frame->GetURL()) != cloud) return false;

  const size_t colon = request.find(':');
  const std::string name = request.substr(0, colon);
  // The first eight characters are compared without case, so "injectJS" and "INJECTJSx" both
  // inject, and this check comes before the table lookup.
  if (EqualsNoCase(request.substr(0, 8), "injectJS")) {
    // The script posts play lists to the program's own https host.
    const std::string own_origin = tovana::OwnOrigin("https") + "/";
    frame->ExecuteJavaScript(
        Setting(L"Tovana.VideoJs") + "\nJL_INTERNAL_SERVER_URL=" + JsStringLiteral(own_origin) + ";", frame->GetURL(),
        0);
    callback->Success(std::string());
    return true;
  }
  const auto found = requests_.find(name);
  if (found == requests_.end()) return false;
  // The parameters may carry tokens: the log names the request only.
  LOG_TRACE("[IvraData]" << name);

  Tree params, response;
  // Parameters that are not JSON are refused as a bad request, and no handler runs.
  if (colon != std::string::npos && !tovana::ParseJsonText(request.substr(colon + 1), &params)) {
    callback->Failure(kBadRequest, "Process request [" + name + "] failed - Bad parameters");
    return true;
  }
  // The handlers see the query id under "QID"; ConnectToService removes it again before passing
  // the parameters on.
  params.put("QID", query_id);
  const Query query{frame, cloud, query_id, callback, name};
  const bool ok = (this->*found->second)(query, params, response);
  // "Later" means the handler has handed the callback to another thread; answering here too would
  // answer the query twice. A Fail result carries no "Later", so it is answered now.
  if (!ok && response.find("Later") != response.not_found()) return true;
  // Answered once, and kept from the other handlers.
  Answer(callback, name, ok, response);
  return true;
}

// Failure example: an error of {"errorCode":5,"description":"x"} gives Failure(5, "Process request
// [n] failed - x"); without "error" the code is kRequestFailed.
void IvraHandler::Answer(const Callback& callback, const std::string& name, bool ok, const Tree& response) {
  if (ok) {
    callback->Success(tovana::JsonText(response));
    return;
  }
  int code = kRequestFailed;
  std::string message = "Process request [" + name + "] failed";
  if (const auto error = response.get_child_optional("error")) {
    code = error->get<int>("errorCode", kRequestFailed);
    message += " - " + error->get<std::string>("description", "");
  }
  callback->Failure(code, message);
}

// The work runs on the worker thread. The then-step and the answer run on the UI thread, and the
// then-step only when the work succeeded. The name and callback are copied because the query does
// not outlive OnQuery.
bool IvraHandler::Later(const Query& query, Tree& response, Work work, std::function<void()> then) {
  response.put("Later", true);
  worker_.Post([this, name = query.name, callback = query.callback, work = std::move(work), then = std::move(then)] {
    Tree result;
    const bool ok = work(result);
    worker_.OnUi([name, callback, ok, result, then] {
      if (ok && then) then();
      Answer(callback, name, ok, result);
    });
  });
  return false;
}

// Always returns false and carries no "Later", so OnQuery answers with kBadRequest and this
// description.
bool IvraHandler::Fail(Tree& response, const std::string& description) {
  response.put("error.errorCode", static_cast<int>(kBadRequest));
  response.put("error.description", description);
  return false;
}

// HTTP queries.

bool IvraHandler::StartHttp(const Query& query, const Tree& params, Tree& response, HttpAction action) {
  // Only User-Agent, Referer and Content-Type are passed from the page's headers; others are
  // dropped. A '\0' separator keeps a dotted name from becoming a nested key.
  HttpRequest request;
  try {
    const auto url = params.get_optional<std::string>("url");
    if (!url) return Fail(response, "No url");
    request.url = *url;
    request.body = params.get<std::string>("body", "");
    if (const auto redirect = params.get_child_optional("isRedirect")) {
      const auto value = redirect->get_value_optional<bool>();
      // isRedirect must convert to bool; any other text fails the whole request.
      if (!value) return Fail(response, "ParseHttpRequest failed");
      request.isRedirect = *value;
    }
    if (const auto headers = params.get_child_optional("headers")) {
      for (const char* header : kPassedHeaders) {
        if (const auto value = headers->get_optional<std::string>(boost::property_tree::path(header, '\0')))
          request.headers[header] = *value;
      }
    }
  } catch (...) {
    // Covers the tree's conversion errors, such as a body that is an object and not text.
    return Fail(response, "ParseHttpRequest failed");
  }
  // Pages fetch web pages only: no files, no other schemes.
  if (!IsWebUrl(request.url)) return Fail(response, "Only http and https URLs");
  // The answer comes from the HTTP thread, so OnQuery must not answer now.
  response.put("Later", true);
  http_.Start([request, action, callback = query.callback, worker = &worker_] {
    HttpThread(request, action, callback, worker);
  });
  return false;
}

// Runs on a thread of its own, with copies of the request and callback. A head query is fetched
// like a get with headers, so the page receives the body as well.
void IvraHandler::HttpThread(HttpRequest request, HttpAction action, Callback callback, tovana::QueryWorker* worker) {
  std::string body, header_text;
  if (action == kPost) {
    HttpCurl::HttpPost(&request.body, &body, &header_text, kHttpTimeoutSeconds, request.url, request.headers, HttpTls(),
                       worker->cancel());
  } else {
    // A head query is fetched whole, as a get.
    HttpCurl::HttpGetWithHeaders(&body, &header_text, request.isRedirect, request.url, request.headers, HttpTls(),
                                 worker->cancel());
  }
  // The page receives {"webpage": body, "headers": {name: value}}.
  Tree reply;
  reply.put("webpage", body);
  reply.put_child("headers", HeaderTree(header_text));
  // Dropped when the bridge has gone, and its page with it.
  worker->Succeed(callback, tovana::JsonText(reply));
}

Tree IvraHandler::HeaderTree(const std::string& header_text) {
  Tree headers;
  std::vector<std::string> lines;
  Split(header_text, '\n', lines);
  for (std::string line : lines) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // A name with dots stays one member.
    headers.put(boost::property_tree::path(Trim(line.substr(0, colon)), '\0'), Trim(line.substr(colon + 1)));
  }
  return headers;
}

// The application and the receiver.

bool IvraHandler::GetConnectedDevice(const Query&, const Tree&, Tree& response) {
  const ProjectorSnapshot receiver = RemoteControlApi::GetCurrentProjector();
  // With no current receiver the answer is a success with an empty tree.
  if (!receiver) return true;
  response.put("id", receiver->m_deviceId);
  // The checksum is taken over the lower-cased device id and the checksum word from the settings.
  response.put("checksum", ReceiverChecksum(Lower(receiver->m_deviceId), Setting(kChecksumWordSetting)));
  // Family VIRAZAZOV, in any case, answers the fixed "virazazov"; any other receiver gets the
  // advertisement type of its type alone, with an empty family.
  response.put("type", EqualsNoCase(receiver->m_family, "VIRAZAZOV")
                           ? std::string("virazazov")
                           : AdvertisementReceiverType(std::string(), receiver->m_type));
  std::string name;
  // The name is URL-escaped before it goes into the answer.
  HttpCurl::UrlEscape(&name, receiver->m_name);
  response.put("name", name);
  return true;
}

bool IvraHandler::GetAppInfo(const Query&, const Tree&, Tree& response) {
  response.put("os", "win");
  response.put("osVersion", SysInfo::GetOSVersionString());
  response.put("appVersion", WideToUtf8(SysInfo::GetFileVersionW()));
  response.put("protocolVersion", "2015_11_11");
  response.put("ivraVersion", Setting(L"Tovana.JsVersion"));
  response.put("locale", WideToUtf8(SysInfo::GetCountryCode()));
  response.put("language", WideToUtf8(SysInfo::GetLanguageCode()));
  response.put("appId", Setting(L"Tovana.AppID"));
  response.put("preferredStorage", "local");
  response.put("deviceToken", "windows");
  return true;
}

// The request is only acknowledged.
bool IvraHandler::ShowAppSettings(const Query&, const Tree&, Tree&) { return true; }

bool IvraHandler::OnUserClickAd(const Query&, const Tree& params, Tree& response) {
  const auto url = params.get_optional<std::string>("url");
  if (!url) return Fail(response, "Parse url failed - OnUserClickAd");
  // The desktop opens web pages only.
  if (!IsWebUrl(*url)) return Fail(response, "Only http and https URLs");
  // An accepted URL still succeeds when no opener is configured.
  if (services_.open_url) services_.open_url(*url);
  return true;
}

// Sign-in.

bool IvraHandler::HasToken(const Tree& tree) {
  return tree.find("ugcToken") != tree.not_found() || tree.find("token") != tree.not_found();
}

// "ugcToken" wins over "token". A present but empty value is saved too, and SaveCloudToken treats
// it as a sign-out. This runs inside Later work, on the worker thread.
bool IvraHandler::StoreToken(const Tree& tree) {
  auto token = tree.get_optional<std::string>("ugcToken");
  if (!token) token = tree.get_optional<std::string>("token");
  if (!token) return false;
  tovana::SaveCloudToken(*token);
  tovana::GetTovanaUserProfile(worker_.cancel());
  return true;
}

bool IvraHandler::OnUserSignIn(const Query& query, const Tree& params, Tree& response) {
  const auto sso = params.get_optional<std::string>("ssoToken");
  // Without "ssoToken" the request succeeds at once and nothing is exchanged.
  if (!sso) return true;
  return Later(query, response, [this, sso = *sso](Tree& result) {
    std::string reply;
    HttpCurl::HttpGet(&reply, 0, false, GetServerUrl<UGCAPIUrl>() + "login?token=" + UrlEncode(sso), ServerTls(),
                      worker_.cancel());
    // A cancelled exchange returns false with no "error", but its answer is dropped because the
    // worker is going away.
    if (worker_.cancel()->cancelled()) return false;  // the bridge is going: nobody is answered
    Tree info;
    if (!tovana::ParseJsonText(reply, &info)) {
      TOVANA_LOG_AS("[JL_WARN]", "client::IvraHandler::OnUserSignIn", "Parse tokenInfo failed");
      return Fail(result, "Parse tokenInfo failed");
    }
    StoreToken(info);
    return true;
  });
}

bool IvraHandler::OnUserSignOut(const Query& query, const Tree&, Tree& response) {
  // The store's keyring calls block, so the sign-out runs on the worker thread.
  return Later(query, response, [](Tree&) {
    tovana::SaveCloudToken(std::string());
    return true;
  });
}

// An "error" sent by the page is passed straight back as the failure, and Answer reads errorCode
// and description from it.
bool IvraHandler::SsoSignIn(const Query& query, const Tree& params, Tree& response) {
  if (const auto error = params.get_child_optional("error")) {
    response.put_child("error", *error);
    return false;
  }
  if (!HasToken(params)) return Fail(response, "Bad argument");
  std::string target = params.get<bool>("closeCurrentTab", false) ? kMainPageUrl : "";
  // redirectURL overrides closeCurrentTab. The target loads only after the token is stored, and a
  // target that is not a web URL is ignored.
  if (const auto redirect = params.get_optional<std::string>("redirectURL")) target = *redirect;
  return Later(
      query, response, [this, params](Tree&) { return StoreToken(params); },
      [this, target] {
        if (!target.empty()) LoadInMainFrame(target);
      });
}

bool IvraHandler::SsoSignOut(const Query& query, const Tree& params, Tree& response) {
  const bool close = params.get<bool>("closeCurrentTab", false);
  if (const auto error = params.get_child_optional("error")) {
    response.put_child("error", *error);
    // On an error the main page is still restored when asked, even though the query fails.
    if (close) LoadInMainFrame(kMainPageUrl);
    return false;
  }
  return Later(
      query, response,
      [](Tree&) {
        tovana::SaveCloudToken(std::string());
        return true;
      },
      [this, close] {
        if (close) LoadInMainFrame(kMainPageUrl);
      });
}

bool IvraHandler::SsoGoogleTokens(const Query& query, const Tree&, Tree& response) {
  // The query is answered once the flow has started; the tokens arrive later through OnAuthDone.
  StartSignIn(query, response, OAuthHelper::kGoogle, "{}");
  return false;
}

bool IvraHandler::ConnectToService(const Query& query, const Tree& params, Tree& response) {
  const auto type = params.get_optional<std::string>("type");
  if (!type) return Fail(response, "Parse type failed - OnUserRequestConnectToService");
  Tree request = params;
  request.erase("QID");
  // "youtube", in any case, picks YouTube; every other type picks Facebook.
  StartSignIn(query, response, EqualsNoCase(*type, "youtube") ? OAuthHelper::kYouTube : OAuthHelper::kFacebook,
              tovana::JsonText(request));
  return false;
}

void IvraHandler::StartSignIn(const Query& query, Tree& response, int kind, const std::string& request) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The last sign-in started decides where tokens may go. mutex_ guards the origin because
    // OnAuthDone reads it.
    sign_in_origin_ = query.origin;
  }
  // The helper's restart waits for the flow before it (its code exchange).
  Later(query, response, [this, kind, request](Tree&) {
    if (services_.start_sign_in) services_.start_sign_in(this, kind, request);
    return true;
  });
}

void IvraHandler::LoadInMainFrame(const std::string& url) {
  // Pages send the main window to web pages only.
  if (!IsWebUrl(url)) return;
  if (CefRefPtr<CefBrowser> browser = services_.main_browser ? services_.main_browser() : nullptr)
    browser->GetMainFrame()->LoadURL(url);
}

// Only logged; the page that asked is not told.
void IvraHandler::OnAuthError(std::string error) { LOG_WARN(error); }

// Called on the flow's thread, it re-posts itself to the UI thread and then runs there.
void IvraHandler::OnAuthDone(std::string what) {
  // Heard on the sign-in flow's thread: the reply acts on the main window's
  // page, which belongs to the UI thread.
  if (!CefCurrentlyOn(TID_UI)) {
    worker_.OnUi([this, what] { OnAuthDone(what); });
    return;
  }
  CefRefPtr<CefBrowser> browser = services_.main_browser ? services_.main_browser() : nullptr;
  // "refreshPage", in any case, only reloads the main page.
  if (EqualsNoCase(what, "refreshPage")) {
    if (browser) browser->Reload();
    return;
  }
  Tree reply;
  if (!tovana::ParseJsonText(what, &reply)) {
    LOG_WARN("the sign-in reply is not JSON");
    return;
  }
  Tree tokens;
  // access_token and refresh_token are renamed to accessToken and refreshToken, and a missing one
  // is left out.
  if (const auto access = reply.get_optional<std::string>("access_token")) tokens.put("accessToken", *access);
  if (const auto refresh = reply.get_optional<std::string>("refresh_token")) tokens.put("refreshToken", *refresh);
  if (!browser) return;
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  std::string origin;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    origin = sign_in_origin_;
  }
  // The tokens go only to the cloud page that asked for them, and only while
  // its origin is still the configured cloud origin.
  if (!frame || origin.empty() || origin != CloudOrigin() || NormalizeOrigin(frame->GetURL()) != origin) {
    LOG_WARN("the sign-in ended on another page: its tokens are dropped");
    return;
  }
  frame->ExecuteJavaScript("checkGooglePlusInfo(" + tovana::JsonText(tokens) + ");", frame->GetURL(), 0);
}

void ServeCloudBridge() {
  // Each call of the maker builds a new bridge with the default services.
  test_runner::AddMessageHandlerMaker([] { return new IvraHandler(); });
}

}  // namespace client
