/*
 * Builds server addresses and the advertisement query from the saved preferences.
 * SelectedServerEnvironment picks an environment from Tovana.Mode and Tovana.JSMode, and
 * ServiceBaseUrl reads that environment's base address for a service. The provider classes append
 * their service path and, through AppendQuery, the advertisement query. CurrentAdvertisementFacts
 * gathers the system's and the current receiver's details, which AdvertisementQuery turns into URL
 * parameters, together with a checksum over the receiver's device ID.
 */
#include "brovix/Tovana/UrlProvider.h"

#include <cwchar>

#include "brovix/Tovana/MD5Util.h"
#include "core/PreferenceKeys.h"
#include "core/Preferences.h"
#include "core/Sysinfo.h"
#include "core/string_util.h"
#include "receiver/RemoteControlApi.h"

namespace {

std::string Setting(const std::wstring& key) { return WideToUtf8(Preferences::GetInstance()->Get(key)); }

// The product environment adds no suffix, so its key is the section plus the service alone; Dev
// reads the section, the service, then "Dev".
const wchar_t* EnvironmentSuffix(ServerEnvironment environment) {
  switch (environment) {
    case ServerEnvironment::kAlpha:
      return L"Alpha";
    case ServerEnvironment::kDev:
      return L"Dev";
    case ServerEnvironment::kPre:
      return L"Pre";
    case ServerEnvironment::kProduct:
      break;
  }
  return L"";
}

std::string Escaped(const std::string& text) {
  std::string escaped;
  HttpCurl::UrlEscape(&escaped, text);
  return escaped;
}

}  // namespace

ServerEnvironment SelectedServerEnvironment() {
  Preferences* settings = Preferences::GetInstance();
  // Only debug mode consults Tovana.JSMode; any other mode, set or not, means product.
  if (settings->Get(L"Tovana.Mode") != L"ovdebug") return ServerEnvironment::kProduct;
  // A decimal number after optional blanks, anything after it ignored; a
  // text without one selects the product environment.
  const std::wstring mode = settings->Get(L"Tovana.JSMode");
  wchar_t* end = nullptr;
  const long number = std::wcstol(mode.c_str(), &end, 10);
  // For example, " 2abc" reads 2 and selects Alpha, "abc" reads nothing and selects product, and
  // "7" falls to the default, product.
  if (end == mode.c_str()) return ServerEnvironment::kProduct;
  switch (number) {
    case 1:
      return ServerEnvironment::kDev;
    case 2:
      return ServerEnvironment::kAlpha;
    case 3:
      return ServerEnvironment::kPre;
    default:
      return ServerEnvironment::kProduct;
  }
}

HttpTls ServerTls() {
  // An empty CA file setting keeps the default HttpTls; otherwise the TLS settings are built from
  // that file.
  const std::string ca_file = Setting(kServerCaFileSetting);
  return ca_file.empty() ? HttpTls() : HttpTls::TrustCaFile(ca_file);
}

std::string ServiceBaseUrl(const wchar_t* service, ServerEnvironment environment) {
  std::string base = Setting(std::wstring(kServerSettingSection) + service + EnvironmentSuffix(environment));
  if (!base.empty() && base.back() != '/') base += '/';
  return base;
}

void IUrlProvider::AppendQuery(std::string& url) { url += AdvertisementQuery(CurrentAdvertisementFacts(), GetPath()); }

void UpdateUrl::AppendServicePath(std::string& url) { url += Setting(L"Tovana.UpdateUrl"); }

void CheckAdURL::AppendServicePath(std::string& url) { url += "service/ota/check?"; }

std::string WynSetupUrl::GetProductUrl() {
  const ProjectorSnapshot receiver = RemoteControlApi::GetCurrentProjector();
  // Empty when no receiver is connected.
  return receiver ? receiver->m_webroot + "websetting.html" : std::string();
}

AdvertisementFacts CurrentAdvertisementFacts() {
  AdvertisementFacts facts;
  facts.country = WideToUtf8(SysInfo::GetCountryCode());
  facts.version = WideToUtf8(SysInfo::GetFileVersionW());
  std::string adapter, ip;
  // Only the MAC is kept; the adapter name and IP are discarded.
  SysInfo::GetLocalAdapter(adapter, ip, facts.mac, 0);
  facts.app_id = Setting(L"Tovana.AppID");
  if (const ProjectorSnapshot receiver = RemoteControlApi::GetCurrentProjector()) {
    facts.has_receiver = true;
    facts.receiver_host_name = receiver->m_hostname;
    facts.receiver_device_id = receiver->m_deviceId;
    facts.receiver_family = receiver->m_family;
    facts.receiver_type = receiver->m_type;
    // The checksum word is read only when a receiver is present, because only then are the
    // receiver parameters sent.
    facts.checksum_word = Setting(kChecksumWordSetting);
  }
  return facts;
}

std::string AdvertisementReceiverType(const std::string& family, const std::string& type) {
  // Case is ignored. The family test comes before any type, and an unknown type gives "tovana".
  if (EqualsNoCase(family, "VIRAZAZOV")) return "tovanapro";
  if (EqualsNoCase(type, "music")) return "tovanamusic";
  if (EqualsNoCase(type, "lite")) return "tovanalite";
  if (EqualsNoCase(type, "car")) return "tovanacar";
  return "tovana";
}

std::string ReceiverChecksum(const std::string& device_id, const std::string& word) {
  MD5Util md5;
  // A tab separates the device ID from the word, and the result is the MD5 digest in hex.
  return md5.GetHashHex(device_id + "\t" + word);
}

// Values go in as the advertisement server reads them: only the adapter's
// MAC and the receiver's host name are escaped.
std::string AdvertisementQuery(const AdvertisementFacts& facts, const std::string& path) {
  std::string query = "&al=" + facts.country + "&av=" + facts.version + "&aa=" + Escaped(facts.mac) +
                      "&tt=tb&os=win&af=" + path + "&app=" + facts.app_id;
  // Without a receiver the query ends after the app ID.
  if (!facts.has_receiver) return query;
  query += "&ac=" + Escaped(facts.receiver_host_name) + "&da=" + facts.receiver_device_id +
           "&family=" + facts.receiver_family +
           "&type=" + AdvertisementReceiverType(facts.receiver_family, facts.receiver_type) +
           "&checksum=" + ReceiverChecksum(facts.receiver_device_id, facts.checksum_word);
  return query;
}
