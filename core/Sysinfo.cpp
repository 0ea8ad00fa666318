/*
 * Answers the SysInfo queries through platform helpers (display, firmware identity, locale, host
 * name, network interfaces, DNS-SD daemon, clocks) and converts their UTF-8 results to wide
 * strings. The Windows version is never probed: GetWindowsVersion parses the preference setting
 * and caches the code in g_windowsVersion, and ConfiguredVersion maps that code through a fixed
 * table of major, minor and build numbers. ChooseLocalAdapter holds the adapter selection and
 * works on a list that GetLocalAdapter reads. StartElapsedClock and GetElapsedMicroseconds share
 * the zero point g_clockStart.
 */
#include "core/Sysinfo.h"

#include <errno.h>
#include <stdio.h>
#include <time.h>

#include <algorithm>
#include <cctype>

#include "core/Logger.h"
#include "core/PreferenceKeys.h"
#include "core/Preferences.h"
#include "core/string_util.h"
#include "platform/clock.h"
#include "platform/displays.h"
#include "platform/machine_info.h"
#include "platform/net_interfaces.h"

std::atomic<int> g_windowsVersion{0};

namespace {

struct VersionNumbers {
  int major;
  int minor;
  int build;
};

// A representative release for every code, indexed by code.
constexpr VersionNumbers kVersionOfCode[] = {
    {0, 0, 0},    {4, 0, 1381}, {5, 1, 2600}, {5, 0, 2195},   {5, 2, 3790},   {6, 0, 6002},
    {6, 1, 7601}, {6, 2, 9200}, {6, 3, 9600}, {10, 0, 10240}, {10, 0, 14393},
};

// The numbers of the configured system; false for code 0 (the query failed)
// or a setting that is not a code.
bool ConfiguredVersion(VersionNumbers* numbers) {
  const int code = SysInfo::GetWindowsVersion();
  // The range check keeps the table index in bounds. Code 0 has a row of zeros but still answers
  // false, so every caller treats unknown as not any version.
  if (code <= kWindowsUnknown || code > kWindows10Rs1) return false;
  *numbers = kVersionOfCode[code];
  return true;
}

// Longer values did not fit the firmware query's buffer and answer "".
std::wstring FirmwareText(const char* field) {
  const std::optional<std::string> value = platform::ReadFirmwareIdentity(field);
  if (!value) return L"";
  std::wstring text = Utf8ToWide(*value);
  return text.size() >= 260 ? L"" : text;
}

std::atomic<int64_t> g_clockStart{0};
constexpr int64_t kClockFrequency = 1000000;  // the monotonic clock counts microseconds

}  // namespace

SysInfo::SysInfo() {
  int width = 0;
  int height = 0;
  // A failed query may leave partial values, so both are reset to 0 before formatting.
  if (!platform::PrimaryDisplaySize(&width, &height)) width = height = 0;
  screenWidth = std::to_string(width);
  screenHeight = std::to_string(height);
}

std::wstring SysInfo::GetManufacturer() { return FirmwareText("sys_vendor"); }

std::wstring SysInfo::GetProductName() { return FirmwareText("product_name"); }

std::wstring SysInfo::GetCountryCode() { return Utf8ToWide(platform::UserLocale().country); }

std::wstring SysInfo::GetLanguageCode() { return Utf8ToWide(platform::UserLocale().language); }

std::wstring SysInfo::GetComputerName() {
  const std::optional<std::string> name = platform::HostName();
  return name ? Utf8ToWide(*name) : L"HOSTNAME_DEFAULT";
}

std::wstring SysInfo::GetModulePath(const std::wstring& name) {
  const std::string executable = platform::ExecutablePath();
  // Without any '/', rfind yields npos, and npos + 1 wraps to 0. The folder is then empty and only
  // name is returned. For "/opt/app/bin" the folder is "/opt/app/".
  const std::string folder = executable.substr(0, executable.rfind('/') + 1);
  return Utf8ToWide(folder) + name;
}

std::string SysInfo::GetFileVersion() {
  // The build's version has up to four dotted numbers; missing ones are 0.
  int parts[4] = {0, 0, 0, 0};
  sscanf(TOVANA_VERSION, "%d.%d.%d.%d", &parts[0], &parts[1], &parts[2], &parts[3]);
  char text[64];
  snprintf(text, sizeof text, "%d.%d.%d.%d", parts[0], parts[1], parts[2], parts[3]);
  return text;
}

std::wstring SysInfo::GetFileVersionW() { return Utf8ToWide(GetFileVersion()); }

bool SysInfo::IsVistaOrLastVersion() {
  VersionNumbers numbers{};
  if (!ConfiguredVersion(&numbers)) return false;
  LOG_INFO("dwMajorVersion=" << numbers.major << " , dwMinorVersion=" << numbers.minor);
  // Codes 5 and above map to major 6 or 10 and answer true. Codes 1 to 4 map to majors below 6 and
  // answer false.
  return numbers.major >= 6;
}

std::string SysInfo::GetOSVersionString() {
  // Code 8 answers "6.3" with no build. Every other known code gives all three numbers, e.g. code
  // 6 gives "6.1.7601", and code 0 gives "".
  if (IsMajorVersion6() && IsMinorVersion3()) return "6.3";
  VersionNumbers numbers{};
  if (!ConfiguredVersion(&numbers)) return "";
  char text[50];
  snprintf(text, sizeof text, "%d.%d.%d", numbers.major, numbers.minor, numbers.build);
  return text;
}

WindowsVersion SysInfo::GetWindowsVersion() {
  const std::wstring setting = Preferences::GetInstance()->Get(kWindowsVersionSetting);
  int code = -1;
  try {
    size_t used = 0;
    // std::stoi skips leading whitespace, and the whole setting must be consumed. "9" and " 9"
    // pass, "9x" stops after one character and is rejected, and an empty or non-numeric setting
    // throws.
    code = std::stoi(setting, &used);
    if (used != setting.size()) code = -1;
  } catch (const std::exception&) {
    code = -1;
  }
  // A value that is no code leaves the last determined one standing.
  if (code >= kWindowsUnknown && code <= kWindows10Rs1) g_windowsVersion = code;
  return static_cast<WindowsVersion>(g_windowsVersion.load());
}

bool SysInfo::IsMajorVersion6() {
  VersionNumbers numbers{};
  return ConfiguredVersion(&numbers) && numbers.major == 6;
}

bool SysInfo::IsMinorVersion3() {
  VersionNumbers numbers{};
  return ConfiguredVersion(&numbers) && numbers.minor == 3;
}

bool SysInfo::GetLocalAdapter(std::string& adapterName, std::string& ip, std::string& mac, uint32_t preferredIp) {
  std::vector<platform::NetInterface> adapters;
  if (!platform::ListNetInterfaces(&adapters)) {
    printf("GetAdaptersInfo failed with error: %d\n", errno);
    return false;
  }
  ChooseLocalAdapter(adapters, preferredIp, adapterName, ip, mac);
  return true;
}

void ChooseLocalAdapter(const std::vector<platform::NetInterface>& adapters, uint32_t preferredIp,
                        std::string& adapterName, std::string& ip, std::string& mac) {
  bool filled = false;
  for (const platform::NetInterface& adapter : adapters) {
    std::string description = adapter.description;
    std::transform(description.begin(), description.end(), description.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Matching is done on the lower-cased description, so any capitalisation of either name is
    // skipped.
    if (description.find("vmware") != std::string::npos || description.find("virtualbox") != std::string::npos) {
      continue;
    }
    if (adapter.loopback || adapter.ipv4.empty() || adapter.ipv4[0].address == 0) continue;
    const platform::Ipv4Interface& first = adapter.ipv4[0];
    unsigned char bytes[6] = {};
    // Hardware addresses shorter than six bytes are zero-padded, so an adapter without one prints
    // "00:00:00:00:00:00". macText fits the 17 characters plus the terminator.
    std::copy_n(adapter.hardware_address.begin(), std::min<size_t>(6, adapter.hardware_address.size()), bytes);
    char macText[18];
    snprintf(macText, sizeof macText, "%02X:%02X:%02X:%02X:%02X:%02X", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4],
             bytes[5]);
    const bool sameSubnet = (preferredIp & first.mask) == (first.address & first.mask);
    // The first usable adapter always fills the outputs as the fallback. A later one replaces it
    // only when it is on the preferred subnet.
    if (!filled || preferredIp == 0 || sameSubnet) {
      adapterName = adapter.name;
      ip = IpToString(first.address);
      mac = macText;
      filled = true;
    }
    // With no preferred address, the first usable adapter wins. Otherwise the scan ends at the
    // first subnet match, and if there is none the first usable adapter remains.
    if (preferredIp == 0 || sameSubnet) return;
  }
}

uint64_t SysInfo::GetUnixTime() {
  timespec now{};
  // The return value is not checked. If the call fails, now stays zeroed and the result is 0.
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint64_t>(now.tv_sec);
}

// A native 64-bit process never runs under a 32-bit emulation layer.
bool SysInfo::IsWow64() { return false; }

int SysInfo::IsServiceRunning() {
  // The DNS-SD service of this system is the avahi daemon.
  switch (platform::QueryDnsSdDaemon()) {
    case platform::DnsSdDaemonState::kNotInstalled:
      LOG_WARN("Service open failed");
      return -3;
    case platform::DnsSdDaemonState::kRunning:
      return 0;
    case platform::DnsSdDaemonState::kStopped:
      return -1;
  }
  // Reached only for a state value outside the three listed ones.
  return -1;
}

int SysInfo::CheckBonjourService() {
  // A cache of 0 means no code has been stored yet, or the setting itself is 0. The setting is
  // therefore read again before comparing.
  if (g_windowsVersion == 0) GetWindowsVersion();
  // Codes 9 and 10 answer 0 without querying the daemon. Older or unknown codes report the
  // daemon's state.
  return g_windowsVersion >= kWindows10 ? 0 : IsServiceRunning();
}

// There is no browser plug-in registration here: the plug-in is absent.
int SysInfo::GetFlashVersion() {
  printf("notfind\n");
  return -1;
}

int64_t StartElapsedClock() {
  const int64_t now = platform::MonotonicMicros();
  // Every later GetElapsedMicroseconds call, on any thread, measures from this point.
  g_clockStart = now;
  return now;
}

int64_t GetElapsedMicroseconds() {
  const int64_t elapsed = platform::MonotonicMicros() - g_clockStart.load();
  // Whole seconds and the remainder are scaled separately. With kClockFrequency at 1000000 the
  // result equals elapsed, e.g. 2500000 gives 2 * 1000000 + 500000.
  return (elapsed / kClockFrequency) * 1000000 + ((elapsed % kClockFrequency) * 1000000) / kClockFrequency;
}
