#include "program_fixture.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "wait_for.h"

namespace programtest {

namespace {
const char kMarker[] = "TOVANA_PROGRAM_TEST_PRIVATE_NETNS";
}

bool InPrivateNetwork() {
  if (std::getenv(kMarker) != nullptr) {
    std::error_code ec;
    if (std::filesystem::read_symlink("/proc/self/ns/net", ec) == std::filesystem::read_symlink("/proc/1/ns/net", ec)) {
      ADD_FAILURE() << "still in the machine's network namespace";
      return false;
    }
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
      ADD_FAILURE() << "cannot list interfaces";
      return false;
    }
    std::string up_other;
    for (ifaddrs* it = list; it != nullptr; it = it->ifa_next)
      if ((it->ifa_flags & IFF_UP) && std::string(it->ifa_name) != "lo") up_other = it->ifa_name;
    freeifaddrs(list);
    if (!up_other.empty()) ADD_FAILURE() << "an interface other than loopback is up: " << up_other;
    return up_other.empty();
  }
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n <= 0) {
    ADD_FAILURE() << "cannot find the test program";
    return false;
  }
  exe[n] = '\0';
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
  testsupport::ProcessResult result = testsupport::RunProcess(
      {"unshare", "--net", "--", "sh", "-c",
       std::string("ip link set lo up && ip route add default dev lo src 127.0.0.1 && exec env ") + kMarker +
           "=1 \"$0\" --gtest_filter=\"$1\"",
       exe, filter});
  EXPECT_EQ(result.exit_code, 0) << "in the private namespace:\n" << result.out << result.err;
  EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out << result.err;
  return false;
}

bool DrivenProgram::StartProgram() {
  for (const char* folder : {"config", "cache", "runtime"}) mkdir(home_.File(folder).c_str(), 0700);
  setenv("XDG_CONFIG_HOME", home_.File("config").c_str(), 1);
  setenv("XDG_CACHE_HOME", home_.File("cache").c_str(), 1);
  // The single-instance lock lives here: another copy of the program on the
  // machine must not keep this one from starting.
  setenv("XDG_RUNTIME_DIR", home_.File("runtime").c_str(), 1);
  // No session bus: GIO would otherwise start one tied to the private
  // display, and end the program when that display goes.
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  setenv("NO_AT_BRIDGE", "1", 1);
  // The libraries' own lifetime allocations are not the program's leaks.
  setenv("LSAN_OPTIONS", "suppressions=" TOVANA_LSAN_SUPPRESSIONS, 1);
  display_ = std::make_unique<testsupport::XvfbDisplay>(1280, 800);
  if (!display_->ok()) {
    ADD_FAILURE() << "no Xvfb";
    return false;
  }
  if (!driver_.Start(home_.File("program.log"))) {
    ADD_FAILURE() << "WebKitWebDriver did not start";
    return false;
  }
  const char* build = std::getenv("TOVANA_BINARY_DIR");
  std::string error;
  if (!driver_.NewSession(std::string(build ? build : ".") + "/Tovana", {"--automation"}, &error)) {
    ADD_FAILURE() << "no session: " << error << "\n" << Log();
    return false;
  }
  return true;
}

bool DrivenProgram::WaitShown(const std::string& css) {
  const bool shown = testsupport::WaitFor([&] {
    Json::Value args(Json::arrayValue);
    args.append(css);
    Json::Value value = driver_.Execute(
        "var e = document.querySelector(arguments[0]); return !!e && e.getClientRects().length > 0;", args);
    return value.isBool() && value.asBool();
  });
  if (!shown) ADD_FAILURE() << css << " never shown";
  return shown;
}

}  // namespace programtest
