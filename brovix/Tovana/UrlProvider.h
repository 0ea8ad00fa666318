#pragma once
// Addresses of the web services the program talks to. Each service has one
// provider that knows its base URL in the four server environments (read
// from the settings "Servers.<service>[Alpha|Dev|Pre]"); GetServerUrl<P>
// picks the environment from Tovana.Mode and Tovana.JSMode and adds the
// service's own path or query. Callers keep the text, never a provider.
//
// The advertisement source also describes the application and the connected
// receiver in its query and signs the receiver with an MD5 checksum.
#include <string>
#include <type_traits>

#include "core/HttpCurl.h"

// The server environments, numbered as Tovana.JSMode selects them in debug mode.
enum class ServerEnvironment { kProduct = 0, kDev = 1, kAlpha = 2, kPre = 3 };

// Tovana.Mode exactly "ovdebug": Tovana.JSMode's leading decimal number
// picks the environment (1 dev, 2 alpha, 3 pre); anything else, and any
// other mode, is the product environment.
ServerEnvironment SelectedServerEnvironment();

// How requests to the maker's services verify them: the CA file of the
// setting Servers.CaFile when it names one, else the system's CAs.
HttpTls ServerTls();

class IUrlProvider {
 public:
  virtual ~IUrlProvider() = default;
  virtual std::string GetProductUrl() = 0;
  virtual std::string GetAlphaUrl() = 0;
  virtual std::string GetDevUrl() = 0;
  virtual std::string GetPreUrl() = 0;
  // A short fixed text of the provider, read only by AppendQuery.
  virtual std::string GetPath() = 0;
  virtual void AppendPath(std::string& url) { (void)url; }
  // The advertisement query: the application, then the current receiver.
  virtual void AppendQuery(std::string& url);
};

// The base URL of one service in the given environment: the setting, with a
// '/' added when it has none at its end ("" stays "").
std::string ServiceBaseUrl(const wchar_t* service, ServerEnvironment environment);

// A provider whose four addresses are one service's base URLs followed by a
// fixed path.
class ServiceUrlProvider : public IUrlProvider {
 public:
  std::string GetProductUrl() override { return Url(ServerEnvironment::kProduct); }
  std::string GetAlphaUrl() override { return Url(ServerEnvironment::kAlpha); }
  std::string GetDevUrl() override { return Url(ServerEnvironment::kDev); }
  std::string GetPreUrl() override { return Url(ServerEnvironment::kPre); }
  std::string GetPath() override { return std::string(); }
  void AppendPath(std::string&) override {}
  void AppendQuery(std::string&) override {}

 protected:
  ServiceUrlProvider(const wchar_t* service, const char* path) : service_(service), path_(path) {}

 private:
  std::string Url(ServerEnvironment environment) { return ServiceBaseUrl(service_, environment) + path_; }
  const wchar_t* const service_;
  const char* const path_;
};

// The application-update feed: the web site root, then Tovana.UpdateUrl.
class UpdateUrl : public ServiceUrlProvider {
 public:
  UpdateUrl() : ServiceUrlProvider(L"WebSite", "") {}
  virtual void AppendServicePath(std::string& url);
};

// The advertisement check: the web site root, then "service/ota/check?".
class CheckAdURL : public ServiceUrlProvider {
 public:
  CheckAdURL() : ServiceUrlProvider(L"WebSite", "") {}
  virtual void AppendServicePath(std::string& url);
};

class SSOLoginUrl : public ServiceUrlProvider {
 public:
  SSOLoginUrl() : ServiceUrlProvider(L"SignIn", "oauth/tovana") {}
};

class OvKeepUrl : public ServiceUrlProvider {
 public:
  OvKeepUrl() : ServiceUrlProvider(L"Notes", "") {}
};

// The advertisement source; its selector adds the advertisement query.
class AdverUrl : public ServiceUrlProvider {
 public:
  AdverUrl() : ServiceUrlProvider(L"WebSite", "adver.php?") {}
  void AppendQuery(std::string& url) override { IUrlProvider::AppendQuery(url); }
};

// The cloud's schema-push service (plain HTTP).
class SchemaPushUrl : public ServiceUrlProvider {
 public:
  SchemaPushUrl() : ServiceUrlProvider(L"SchemaPush", "") {}
};

class FWOTAUrl : public ServiceUrlProvider {
 public:
  FWOTAUrl() : ServiceUrlProvider(L"Api", "api/firmware/check/info?") {}
};

// The cloud authentication API.
class UGCAPIUrl : public ServiceUrlProvider {
 public:
  UGCAPIUrl() : ServiceUrlProvider(L"Cloud", "ugc/api/auth/") {}
};

// The current receiver's own setting page: its web root followed by
// "websetting.html" in every environment; "" without a current receiver.
class WynSetupUrl : public IUrlProvider {
 public:
  std::string GetProductUrl() override;
  std::string GetAlphaUrl() override { return GetProductUrl(); }
  std::string GetDevUrl() override { return GetProductUrl(); }
  std::string GetPreUrl() override { return GetProductUrl(); }
  std::string GetPath() override { return std::string(); }
  void AppendPath(std::string&) override {}
  void AppendQuery(std::string&) override {}
};

namespace url_provider_detail {
template <class P, class = void>
struct HasServicePath : std::false_type {};
template <class P>
struct HasServicePath<P, std::void_t<decltype(std::declval<P&>().AppendServicePath(std::declval<std::string&>()))>>
    : std::true_type {};
}  // namespace url_provider_detail

// The complete URL of provider P in the selected environment.
template <class P>
std::string GetServerUrl() {
  P provider;
  std::string url;
  switch (SelectedServerEnvironment()) {
    case ServerEnvironment::kDev:
      url = provider.GetDevUrl();
      break;
    case ServerEnvironment::kAlpha:
      url = provider.GetAlphaUrl();
      break;
    case ServerEnvironment::kPre:
      url = provider.GetPreUrl();
      break;
    case ServerEnvironment::kProduct:
      url = provider.GetProductUrl();
      break;
  }
  if constexpr (url_provider_detail::HasServicePath<P>::value) {
    provider.AppendServicePath(url);
  } else if constexpr (std::is_same_v<P, AdverUrl>) {
    provider.AppendQuery(url);
  }
  return url;
}

// What the advertisement query tells about the application and the receiver.
struct AdvertisementFacts {
  std::string country;  // ISO 3166 code of the user's locale
  std::string version;  // the program's file version
  std::string mac;      // first usable adapter, "AA:BB:CC:DD:EE:FF" ("" without one)
  std::string app_id;   // Tovana.AppID
  bool has_receiver = false;
  std::string receiver_host_name;
  std::string receiver_device_id;
  std::string receiver_family;
  std::string receiver_type;
  std::string checksum_word;  // Keys.ReceiverChecksumWord
};

// The facts of this machine, the settings and the current receiver.
AdvertisementFacts CurrentAdvertisementFacts();
// The query text (beginning with "&al=") for the facts and the provider's path.
std::string AdvertisementQuery(const AdvertisementFacts& facts, const std::string& path);
// The "&type=" value for a receiver's family and type.
std::string AdvertisementReceiverType(const std::string& family, const std::string& type);
// MD5 (lower-case hexadecimal) of the device identifier, a TAB and the word;
// the hasher's error text when it fails.
std::string ReceiverChecksum(const std::string& device_id, const std::string& word);
