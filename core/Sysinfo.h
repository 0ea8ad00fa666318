#pragma once
// Questions about the machine the program runs on, answered from the
// operating system at the time of the call.
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

// Windows version code. Version-dependent behaviour follows the setting
// Platform.WindowsVersion, whose default is the newest code.
enum WindowsVersion {
  kWindowsUnknown = 0,  // none of those below, or the query failed
  kWindowsNT4 = 1,
  kWindowsXP = 2,          // 5.1
  kWindows2000 = 3,        // 5.0
  kWindowsServer2003 = 4,  // 5.2
  kWindowsVista = 5,
  kWindows7 = 6,
  kWindows8 = 7,
  kWindows81 = 8,
  kWindows10 = 9,      // build below 14393
  kWindows10Rs1 = 10,  // build 14393 or later
};

class SysInfo {
 public:
  // Fills screenWidth and screenHeight from the primary display ("0" each
  // when there is none).
  SysInfo();

  std::string screenWidth;
  std::string screenHeight;

  // Firmware maker and product (/sys/class/dmi/id); "" when missing or of
  // 260 characters or more.
  static std::wstring GetManufacturer();
  static std::wstring GetProductName();
  // ISO 3166 country and ISO 639 language of the user's locale; "" for the
  // C and POSIX locales.
  static std::wstring GetCountryCode();
  static std::wstring GetLanguageCode();
  // The host name; "HOSTNAME_DEFAULT" when it cannot be read.
  static std::wstring GetComputerName();
  // The executable's folder joined with `name` by one '/'; with an empty
  // name the folder with a trailing '/'.
  static std::wstring GetModulePath(const std::wstring& name);
  // The program's version "a.b.c.d".
  static std::string GetFileVersion();
  static std::wstring GetFileVersionW();

  static bool IsVistaOrLastVersion();
  static std::string GetOSVersionString();
  static WindowsVersion GetWindowsVersion();
  static bool IsMajorVersion6();
  static bool IsMinorVersion3();

  // The first usable adapter on the subnet of `preferredIp` (host order),
  // else the first usable adapter. False only when the adapter list cannot be
  // read; with no usable adapter the outputs stay unchanged.
  static bool GetLocalAdapter(std::string& adapterName, std::string& ip, std::string& mac, uint32_t preferredIp);

  static uint64_t GetUnixTime();
  static bool IsWow64();
  static int IsServiceRunning();
  static int CheckBonjourService();
  static int GetFlashVersion();
};

// The elapsed clock that stamps frames: StartElapsedClock sets its zero
// point; before that it counts from the monotonic clock's own zero.
int64_t StartElapsedClock();
int64_t GetElapsedMicroseconds();

// The process-wide last determined WindowsVersion code.
extern std::atomic<int> g_windowsVersion;

namespace platform {
struct NetInterface;
}

// The adapter choice of SysInfo::GetLocalAdapter over a given list: loopback
// interfaces, interfaces without an IPv4 address and VMware or VirtualBox
// adapters never count.
void ChooseLocalAdapter(const std::vector<platform::NetInterface>& adapters, uint32_t preferredIp,
                        std::string& adapterName, std::string& ip, std::string& mac);
