/*
 * Checks the system-information queries against what the machine reports by other means: the
 * hostname program, the DMI files under /sys, /proc/self/exe, the ip command, the clocks and a
 * throwaway Xvfb display. Selection logic such as ChooseLocalAdapter and the locale parsing is
 * driven with made-up inputs instead. Environment changes are undone at the end of each row, while
 * preference changes are simply overwritten row by row, so table rows run in order and some expect
 * state left by the row before. Tests that read the real machine accept empty values or skip where
 * a virtual machine may lack the source.
 */
#include "core/Sysinfo.h"

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/PreferenceKeys.h"
#include "core/Preferences.h"
#include "core/string_util.h"
#include "platform/machine_info.h"
#include "platform/net_interfaces.h"
#include "test_support.h"
#include "xvfb_display.h"

namespace {

// Converts wide results to UTF-8 so they compare directly against std::string expectations.
std::string U(const std::wstring& text) { return WideToUtf8(text); }

// Strips only trailing newlines and spaces, which is how command output ends; leading whitespace
// is kept.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // Records whether the variable existed and its old value before touching it; a null value unsets
  // the variable instead of setting it.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  // Puts back the exact earlier state, unsetting the variable if it had not existed; several
  // ScopedEnv objects in one scope undo in reverse order of construction.
  ~ScopedEnv() {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* name_;
  bool had_ = false;
  std::string old_;
};

TEST(SysInfo, ComputerNameMatchesHostnameProgram) {
  const testsupport::ProcessResult result = testsupport::RunProcess({"hostname"});
  ASSERT_EQ(result.exit_code, 0);
  // hostname ends its output with a newline, which Trimmed removes before the comparison.
  EXPECT_EQ(U(SysInfo::GetComputerName()), Trimmed(result.out));
}

TEST(SysInfo, FirmwareIdentityMatchesDmiFiles) {
  const struct {
    std::wstring (*query)();
    const char* file;
  } kFields[] = {{&SysInfo::GetManufacturer, "/sys/class/dmi/id/sys_vendor"},
                 {&SysInfo::GetProductName, "/sys/class/dmi/id/product_name"}};
  for (const auto& field : kFields) {
    std::ifstream in(field.file);
    std::string expected;
    if (in) std::getline(in, expected);  // unreadable (as in many VMs): ""
    EXPECT_EQ(U(field.query()), expected) << field.file;
  }
}

TEST(SysInfo, LocaleCodes) {
  // The rows fix the precedence: a set, non-empty LC_ALL beats LC_MESSAGES, which beats LANG, and
  // an empty value counts as unset (row four falls through to LANG). The codeset after '.' and the
  // modifier after '@' are dropped, and the country comes out upper-case ("fr_ca" gives "CA"). The
  // C and POSIX locales, or no variable at all, give empty codes.
  const struct {
    const char* lc_all;
    const char* lc_messages;
    const char* lang;
    const char* language;
    const char* country;
  } kCases[] = {
      {nullptr, nullptr, "de_AT.UTF-8", "de", "AT"},
      {nullptr, "fr_ca", "de_AT.UTF-8", "fr", "CA"},
      {"pt_BR@latin", "fr_CA", "de_AT", "pt", "BR"},
      {"", "", "sr_RS.UTF-8@latin", "sr", "RS"},
      {nullptr, nullptr, "C.UTF-8", "", ""},
      {nullptr, nullptr, "POSIX", "", ""},
      {nullptr, nullptr, "C", "", ""},
      {nullptr, nullptr, "en", "en", ""},
      {nullptr, nullptr, nullptr, "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.lc_all ? c.lc_all : "-") + " " + (c.lc_messages ? c.lc_messages : "-") + " " +
                 (c.lang ? c.lang : "-"));
    // All three variables are set on every row, null included, so nothing from the previous row or
    // the outer environment leaks in; each is restored when the iteration ends.
    ScopedEnv all("LC_ALL", c.lc_all);
    ScopedEnv messages("LC_MESSAGES", c.lc_messages);
    ScopedEnv lang("LANG", c.lang);
    EXPECT_EQ(U(SysInfo::GetLanguageCode()), c.language);
    EXPECT_EQ(U(SysInfo::GetCountryCode()), c.country);
  }
}

TEST(SysInfo, ModulePathIsTheExecutablesFolder) {
  char self[4096];
  // readlink adds no terminating null, so the returned length builds the string; one byte is kept
  // spare.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  const std::string exe(self, static_cast<size_t>(n));
  // Keeps the trailing slash, so "a/b/tests" gives "a/b/", and a name is appended directly after
  // it.
  const std::string folder = exe.substr(0, exe.rfind('/') + 1);
  EXPECT_EQ(U(SysInfo::GetModulePath(L"")), folder);
  EXPECT_EQ(U(SysInfo::GetModulePath(L"Screenshot")), folder + "Screenshot");
}

TEST(SysInfo, FileVersionHasFourNumbersFromTheBuild) {
  const std::string version = SysInfo::GetFileVersion();
  int parts[4] = {-1, -1, -1, -1};
  char rest = 0;
  // The trailing %c only matches if something follows the fourth number, so a count of exactly 4
  // means four dot-separated integers and nothing more.
  EXPECT_EQ(sscanf(version.c_str(), "%d.%d.%d.%d%c", &parts[0], &parts[1], &parts[2], &parts[3], &rest), 4) << version;
  // rfind from position 0 tests that the string begins with the build's version macro.
  EXPECT_EQ(version.rfind(TOVANA_VERSION, 0), 0u) << version;
  EXPECT_EQ(SysInfo::GetFileVersionW(), Utf8ToWide(version));
}

TEST(SysInfo, WindowsVersionFollowsItsSetting) {
  Preferences* store = Preferences::GetInstance();
  EXPECT_EQ(SysInfo::GetWindowsVersion(), kWindows10Rs1) << "the default is the newest code";
  const struct {
    const wchar_t* setting;
    int code;  // expected after the preceding rows
    bool vista;
    const char* os_version;
    int bonjour;  // CheckBonjourService; -9: depends on the machine
  } kCases[] = {
      {L"8", 8, true, "6.3", -9},       {L"not a code", 8, true, "6.3", -9}, {L"11", 8, true, "6.3", -9},
      {L"9", 9, true, "10.0.10240", 0}, {L"10", 10, true, "10.0.14393", 0},  {L"2", 2, false, "5.1.2600", -9},
      {L"3", 3, false, "5.0.2195", -9}, {L"5", 5, true, "6.0.6002", -9},     {L"0", 0, false, "", -9},
  };
  // Rows run in order against the shared preference store. "not a code" and "11" expect 8, the
  // code set by the row before, so an unparsable or unknown setting leaves the previous code in
  // place. Each row also checks the global copy g_windowsVersion and the derived OS version
  // string.
  for (const auto& c : kCases) {
    SCOPED_TRACE(U(c.setting));
    store->Set(false, kWindowsVersionSetting, c.setting);
    EXPECT_EQ(SysInfo::GetWindowsVersion(), c.code);
    EXPECT_EQ(g_windowsVersion.load(), c.code);
    EXPECT_EQ(SysInfo::IsVistaOrLastVersion(), c.vista);
    EXPECT_EQ(SysInfo::GetOSVersionString(), c.os_version);
    // CheckBonjourService is only asserted on the rows for 9 and 10, where the expected answer is
    // 0 on any machine.
    if (c.bonjour != -9) {
      EXPECT_EQ(SysInfo::CheckBonjourService(), c.bonjour);
    }
  }
  // After the table the setting becomes "6", for which IsVistaOrLastVersion must return true and
  // log the major and minor versions it compared; a failure prints the first captured line.
  testsupport::LogCapture log;
  store->Set(false, kWindowsVersionSetting, L"6");
  EXPECT_TRUE(SysInfo::IsVistaOrLastVersion());
  EXPECT_TRUE(log.Contains("[JL_INFO]dwMajorVersion=6 , dwMinorVersion=1 - [SysInfo::IsVistaOrLastVersion]"))
      << (log.Lines().empty() ? "no line" : log.Lines()[0]);
}

// Builds a running interface with one IPv4 address and mask, or with no address when ip is null.
platform::NetInterface Adapter(const std::string& name, const std::string& description, const char* ip,
                               const char* mask, std::vector<uint8_t> mac) {
  platform::NetInterface adapter;
  adapter.name = name;
  adapter.description = description;
  adapter.running = true;
  if (ip != nullptr) adapter.ipv4.push_back({StringToIp(ip), StringToIp(mask)});
  adapter.hardware_address = std::move(mac);
  return adapter;
}

TEST(SysInfo, LocalAdapterChoice) {
  platform::NetInterface loopback = Adapter("lo", "lo", "127.0.0.1", "255.0.0.0", {0, 0, 0, 0, 0, 0});
  loopback.loopback = true;
  const std::vector<platform::NetInterface> adapters = {
      loopback,
      Adapter("vmnet8", "VMware Virtual Ethernet Adapter", "192.168.50.1", "255.255.255.0", {1, 2, 3, 4, 5, 6}),
      Adapter("vbox0", "virtualBOX host-only", "10.0.0.1", "255.0.0.0", {1, 2, 3, 4, 5, 7}),
      Adapter("usb0", "rndis_host usb0", nullptr, nullptr, {1, 2, 3, 4, 5, 8}),
      Adapter("wlan0", "iwlwifi wlan0", "192.168.1.20", "255.255.255.0", {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}),
      Adapter("eth0", "e1000e eth0", "10.1.2.3", "255.255.0.0", {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01}),
  };
  const struct {
    const char* preferred;
    const char* name;
    const char* ip;
    const char* mac;
  } kCases[] = {
      {"0.0.0.0", "wlan0", "192.168.1.20", "00:1A:2B:3C:4D:5E"},
      {"10.1.200.9", "eth0", "10.1.2.3", "DE:AD:BE:EF:00:01"},
      {"192.168.1.99", "wlan0", "192.168.1.20", "00:1A:2B:3C:4D:5E"},
      {"172.16.0.1", "wlan0", "192.168.1.20", "00:1A:2B:3C:4D:5E"},
      {"192.168.50.7", "wlan0", "192.168.1.20", "00:1A:2B:3C:4D:5E"},  // only the VMware adapter's subnet
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.preferred);
    std::string name = "-", ip = "-", mac = "-";
    ChooseLocalAdapter(adapters, StringToIp(c.preferred), name, ip, mac);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(ip, c.ip);
    EXPECT_EQ(mac, c.mac);
  }
  // When no adapter qualifies, the outputs are left untouched, which these sentinel values detect.
  std::string name = "unchanged", ip = "unchanged", mac = "unchanged";
  ChooseLocalAdapter({loopback, adapters[1], adapters[3]}, 0, name, ip, mac);
  EXPECT_EQ(name + ip + mac, "unchangedunchangedunchanged");
}

TEST(SysInfo, LocalAdapterMatchesIpLink) {
  std::string name, ip, mac;
  // A preferred address of 0 asks for the first usable adapter, which the parsing below mirrors.
  ASSERT_TRUE(SysInfo::GetLocalAdapter(name, ip, mac, 0));
  const testsupport::ProcessResult addresses = testsupport::RunProcess({"ip", "-o", "-4", "addr", "show"});
  const testsupport::ProcessResult links = testsupport::RunProcess({"ip", "-o", "link", "show"});
  ASSERT_EQ(links.exit_code, 0);
  // The first non-loopback interface with an IPv4 address, as ip lists them.
  std::istringstream lines(addresses.out);
  std::string line, expected_name, expected_ip;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string index, ifname, family, cidr;
    // An "ip -o -4" line starts with the index and a colon, the interface name, "inet" and the
    // address with its prefix length.
    fields >> index >> ifname >> family >> cidr;
    if (ifname == "lo" || family != "inet") continue;
    expected_name = ifname;
    expected_ip = cidr.substr(0, cidr.find('/'));
    break;
  }
  if (expected_name.empty()) GTEST_SKIP() << "no interface with an IPv4 address besides loopback";
  EXPECT_EQ(name, expected_name);
  EXPECT_EQ(ip, expected_ip);
  // ip prints MAC addresses in lower case while GetLocalAdapter gives upper case, so the lowered
  // copy is compared.
  std::string lower = mac;
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  // In the one-line link format the name sits between ": " and ":", so ": eth0:" cannot match a
  // longer name such as "eth0.1".
  const std::string entry = ": " + expected_name + ":";
  const size_t at = links.out.find(entry);
  ASSERT_NE(at, std::string::npos) << links.out;
  const std::string link_line = links.out.substr(at, links.out.find('\n', at) - at);
  // The space after the address stops a prefix of a longer address from passing.
  EXPECT_NE(link_line.find("link/ether " + lower + " "), std::string::npos) << link_line << " vs " << mac;
}

TEST(SysInfo, ElapsedClockCountsMicrosecondsFromItsStart) {
  // A count read right after a start is no more than the time around the
  // two calls, however long a busy machine kept the thread between them;
  // one that went on from an earlier start would be more (by 50 ms at
  // least, the second time). The clocks may differ by their rounding to a
  // microsecond.
  const auto bracketed = [](auto&& start_then_read) {
    const auto before = std::chrono::steady_clock::now();
    const int64_t count = start_then_read();
    const auto around =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - before).count();
    EXPECT_GE(count, 0);
    EXPECT_LE(count, around + 1);
    return count;
  };
  const int64_t first = bracketed([] {
    StartElapsedClock();
    return GetElapsedMicroseconds();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const int64_t later = GetElapsedMicroseconds();
  // Without a restart the count keeps running through the sleep, so it must have grown by at least
  // the 50 000 µs slept.
  EXPECT_GE(later - first, 50000);
  bracketed([] {
    StartElapsedClock();
    return GetElapsedMicroseconds();
  });
}

TEST(SysInfo, UnixTimeIsTheSystemClock) {
  // time() and GetUnixTime may fall on either side of a second boundary, hence the allowance of
  // before + 1.
  const uint64_t before = static_cast<uint64_t>(time(nullptr));
  const uint64_t now = SysInfo::GetUnixTime();
  EXPECT_GE(now, before);
  EXPECT_LE(now, before + 1);
}

TEST(SysInfo, ScreenSizeOfAnXvfbDisplay) {
  if (!testsupport::HaveProgram("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  testsupport::XvfbDisplay xvfb(1280, 720);  // DISPLAY names it while it lives
  ASSERT_TRUE(xvfb.ok());
  // The screen size is filled in when SysInfo is constructed, as decimal strings.
  SysInfo info;
  EXPECT_EQ(info.screenWidth, "1280");
  EXPECT_EQ(info.screenHeight, "720");
}

}  // namespace
