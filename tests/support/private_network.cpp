/*
 * Runs a test inside a private network namespace by re-running the test program under unshare with
 * a gtest filter naming only the current test. The inner run is recognised by a marker variable
 * the re-run command sets, and it checks that the namespace really is separate and has only
 * loopback up before the caller's body runs. The outer run records the inner run's exit code and
 * gtest summary and returns false. FakeReceiver starts the fake receiver as a peer process and
 * sends it commands, waiting for its "DONE" line.
 */
#include "private_network.h"

#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// Passed as `setup`: a default route over loopback, so a send to an address with no other route
// goes out on lo.
const char kBroadcastOnLoopback[] = "ip route add default dev lo";

namespace {
// Set only by the command built below, so its presence means this process is the re-run inside the
// namespace.
const char kMarker[] = "TOVANA_TEST_PRIVATE_NETNS";
}

bool InPrivateNetwork(const std::string& setup, bool own_mounts) {
  if (std::getenv(kMarker) != nullptr) {
    // Refuse to go on unless this is not the machine's namespace and only
    // loopback is up here.
    std::error_code ec;
    // Equal namespace links for this process and process 1 mean unshare took no effect.
    if (std::filesystem::read_symlink("/proc/self/ns/net", ec) == std::filesystem::read_symlink("/proc/1/ns/net", ec)) {
      ADD_FAILURE() << "still in the machine's network namespace";
      return false;
    }
    // (sysfs still shows the machine's interfaces here; ask the kernel.)
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
      ADD_FAILURE() << "cannot list interfaces";
      return false;
    }
    std::string up_other;
    for (ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
      // Keeps the last such name for the failure message.
      if ((it->ifa_flags & IFF_UP) && std::string(it->ifa_name) != "lo") up_other = it->ifa_name;
    }
    freeifaddrs(list);
    if (!up_other.empty()) {
      ADD_FAILURE() << "an interface other than loopback is up: " << up_other;
      return false;
    }
    return true;
  }
  char exe[4096];
  // readlink does not terminate the text, hence the byte left free for the terminator.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  if (n <= 0) {
    ADD_FAILURE() << "cannot find the test program";
    return false;
  }
  exe[n] = '\0';
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // For example "Suite.Name", so the re-run runs this one test only.
  std::string filter = std::string(info->test_suite_name()) + "." + info->name();
  const std::string prepare = setup.empty() ? std::string() : setup + " && ";
  std::vector<std::string> command = {"unshare", "--net"};
  if (own_mounts) command.push_back("--mount");
  // The exe and filter become "$0" and "$1" of the sh script, so paths need no quoting inside it;
  // loopback comes up first, then `setup`, then the marker is set and the program exec'd.
  for (const std::string& arg :
       {std::string("--"), std::string("sh"), std::string("-c"),
        "ip link set lo up && " + prepare + "exec env " + kMarker + "=1 \"$0\" --gtest_filter=\"$1\"", std::string(exe),
        filter})
    command.push_back(arg);
  auto result = RunProcess(command);
  EXPECT_EQ(result.exit_code, 0) << "in the private namespace:\n" << result.out << result.err;
  // Exit code 0 would also hold if the filter matched no test; the summary line shows that exactly
  // one ran and passed.
  EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out << result.err;
  // The caller skips its body; the outcome is recorded by the expectations above.
  return false;
}

void Sh(const std::string& command) {
  auto result = RunProcess({"sh", "-c", command});
  ASSERT_EQ(result.exit_code, 0) << command << ": " << result.err;
}

bool FakeReceiver::Start(int port, const std::string& announcement, const std::string& address) {
  port_ = port;
  return peer_.Start({"python3", PeersDir() + "/fake_receiver.py", "--port", std::to_string(port), "--address", address,
                      "--announce", announcement},
                     "READY");
}

void FakeReceiver::Command(const std::string& command) {
  peer_.Send(command + "\n");
  // The verb is the command's first word: "announce x" waits for "DONE announce".
  std::string verb = command.substr(0, command.find(' '));
  const std::string done = peer_.WaitForLine("DONE " + verb);
  EXPECT_NE(done, "") << command;
  // The peer's DONE line carries "(no channel)" when the command came before it had taken a
  // channel.
  EXPECT_EQ(done.find("(no channel)"), std::string::npos) << command << ": the receiver has not taken the channel yet";
}

std::string FakeReceiver::WaitFor(const std::string& marker, std::chrono::milliseconds timeout) {
  return peer_.WaitForLine(marker, timeout);
}

}  // namespace testsupport
