// Connecting to a receiver from the main page, and the rules by which the
// program recognises the maker's receivers, their access points and their
// access-point addresses.
#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/regex.hpp>

#include "brovix/Tovana/AppUtil.h"
#include "brovix/Tovana/UrlProvider.h"
#include "brovix/Tovana/pages/MainPage.h"
#include "core/BoundedJson.h"
#include "core/Logger.h"
#include "core/Preferences.h"
#include "core/string_util.h"
#include "receiver/RemoteControl.h"
#include "receiver/RemoteControlApi.h"
#include "session/DisplayCoreApi.h"
#include "session/OvDisplayCore.h"

namespace main {
namespace {

const char kFamilyTovana[] = "TOVANA";
const char kFamilyVirazazov[] = "VIRAZAZOV";
const char* const kAccessPointAddresses[] = {"192.168.203.1", "192.168.168.1"};
// How often the connect's thread looks whether the hub's worker has made
// the connect.
constexpr std::chrono::milliseconds kOutcomeLook(20);

std::string Setting(const wchar_t* key) { return WideToUtf8(Preferences::GetInstance()->Get(key)); }

bool FamilyIs(const char* family) { return EqualsNoCase(Setting(L"Tovana.Family"), family); }

// Whether `text` occurs in `within`, letter case ignored.
bool ContainsNoCase(std::wstring within, std::wstring text) {
  ToUpper(within);
  ToUpper(text);
  return within.find(text) != std::wstring::npos;
}

}  // namespace

bool IsDefaultApAddress(const std::string& ipText) {
  for (const char* address : kAccessPointAddresses)
    if (EqualsNoCase(ipText, address)) return true;
  return false;
}

bool IsWireType(const std::string& type) { return EqualsNoCase(type, "wire"); }

bool IsSupportedReceiver(const ProjectorInfo& info) {
  const bool vendorMatch = EqualsNoCase(info.m_vendor, Setting(L"Tovana.Vendor"));
  const bool vendorIsTovana = EqualsNoCase(Setting(L"Tovana.Vendor"), kFamilyTovana);
  const bool familyTovana = FamilyIs(kFamilyTovana);
  const char* wanted = familyTovana ? kFamilyTovana : kFamilyVirazazov;
  if (!EqualsNoCase(info.m_family, wanted)) return false;
  if (familyTovana && !vendorMatch) return false;
  if (!FamilyIs(kFamilyVirazazov)) return true;
  if (!vendorIsTovana && !vendorMatch) return false;
  if (IsDefaultApAddress(IpToString(info.m_ip))) return true;
  return (ParseServiceCode(info.m_serviceCode) & kCodeLanReachable) != 0;
}

bool IsReceiverSsid(const std::wstring& ssid) {
  if (ssid.empty()) return false;
  const std::wstring separator = FamilyIs(kFamilyVirazazov) ? L"[_]" : L"[#-]";
  const boost::wregex pattern(L"(.+)" + separator + L"[0-9A-Fa-f]{8}");
  boost::wsmatch match;
  if (!boost::regex_match(ssid, match, pattern)) return false;
  const std::string vendorIds = Setting(L"Tovana.VendorId");
  if (vendorIds.empty()) return true;
  try {
    boost::property_tree::ptree tree;
    boundedjson::ReadTree(vendorIds, &tree);
    for (const auto& id : tree.get_child("ID"))
      if (ContainsNoCase(match[1].str(), Utf8ToWide(id.second.get_value<std::string>()))) return true;
  } catch (...) {
  }
  return false;
}

bool HasAccessPointSuffix(const std::string& text) {
  static const boost::regex pattern("(.+)[#][0-9A-Fa-f]{8}");
  return boost::regex_match(text, pattern);
}

bool HasHostSuffix(const std::string& text) {
  static const boost::regex pattern("(.+)-.{6}(-.+)?");
  return boost::regex_match(text, pattern);
}

void TovanaMessageListener::ConnectToTovanaDevice(const std::string& name, const std::string& ip) {
  LOG_INFO("Start connect to device: " << name << "(" << ip << ")");
  // The receiver before is left: its theme is no longer wanted.
  StopThemeDownload();
  if (FamilyIs(kFamilyVirazazov) && g_remoteControl != nullptr) RemoteControlApi::SendEnableControl(false);
  RemoteControlApi::SetSchemaPushUrl(GetServerUrl<SchemaPushUrl>());
  SendConnecting(tovana::GetMainBrowser(), true);
  const uint64_t connectionsBefore = m_connectionsMade;
  // The last session's end and the connect (a screen-share receiver's
  // requests) run on the hub's worker, after whatever it was handed before:
  // the connect starts once the last Disconnect's requests have ended, and
  // the UI thread waits for neither. A thread of the listener takes the
  // outcome and goes on with the connect wait, or reports the failure.
  enum Outcome : int { kPending, kConnecting, kFailed };
  auto outcome = std::make_shared<std::atomic<int>>(kPending);
  auto connect = [outcome, ip] { *outcome = RemoteControlApi::ConnectToProjector(ip) ? kConnecting : kFailed; };
  const bool onWorker = DisplayCoreApi::RunOnWorker([connect](OvDisplayCore& hub) {
    hub.StopMediaFileServer();
    hub.Disconnect();
    connect();
  });
  StartThread([this, name, ip, connectionsBefore, outcome, onWorker, connect] {
    if (!onWorker) connect();
    while (*outcome == kPending) {
      if (WaitForStop(kOutcomeLook)) return;
    }
    if (*outcome == kConnecting)
      WaitConnect(name, ip, connectionsBefore);
    else
      ConnectFail(name, ip);
  });
}

void TovanaMessageListener::WaitConnect(const std::string& name, const std::string& ip, uint64_t connectionsBefore) {
  // A connection made since the connect began ends the wait even when it
  // has ended again by the time the wait looks: the user may disconnect
  // between two looks, and that is no failed connect.
  auto connected = [&] { return RemoteControlApi::IsConnected() || m_connectionsMade != connectionsBefore; };
  for (int check = 0; check < kConnectWaitChecks; ++check) {
    if (connected()) break;
    if (WaitForStop(std::chrono::seconds(1))) return;
  }
  if (!connected()) ConnectFail(name, ip);
}

void TovanaMessageListener::ConnectFail(const std::string& name, const std::string& ip) {
  LOG_WARN("Connect failed to: " << name << " - " << ip);
  QueueError(tovana::GetMainBrowser(), "error.disconnect", true);
  if (g_remoteControl != nullptr) RemoteControlApi::ClearProjectors();
  UpdateDeviceList();
}

}  // namespace main
