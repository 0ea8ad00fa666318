// The start-up function: engines built in order, wired to each other, torn
// down in reverse; and nothing of ours opening a display, device or socket
// before main or while engines are built.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <sstream>

#include "app/Engines.h"
#include "capture/AudioCapture.h"
#include "core/Preferences.h"
#include "pulse_server.h"
#include "receiver/RemoteControl.h"
#include "receiver/RemoteControlApi.h"
#include "session/DisplayCoreApi.h"
#include "session/OvDisplayCore.h"
#include "test_support.h"

namespace {

std::string OwnPath() {
  char path[PATH_MAX] = {};
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// The system calls a run of this test program makes (connect, openat,
// socket), one per line, with DISPLAY naming a display nobody serves: a
// connection attempt to it still shows. The leak checker cannot run under a
// tracer, so it is off in the traced run; the run's other sanitizer options
// are this one's.
std::vector<std::string> TracedCalls(const std::vector<std::string>& args, std::string* failure) {
  testsupport::TempDir dir;
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string options = std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0";
  std::vector<std::string> argv = {
      "env", "DISPLAY=:87",     options,  "strace", "-f", "-qq", "-e", "trace=connect,openat,socket",
      "-o",  dir.File("trace"), OwnPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  testsupport::ProcessResult run = testsupport::RunProcess(argv);
  if (run.exit_code != 0) *failure = "exit " + std::to_string(run.exit_code) + ": " + run.err;
  std::vector<std::string> lines;
  std::istringstream in(testsupport::ReadFile(dir.File("trace")));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The calls that reach a display, a device or the network.
std::vector<std::string> ResourceOpens(const std::vector<std::string>& calls) {
  std::vector<std::string> out;
  for (const auto& line : calls) {
    bool display = line.find(".X11-unix") != std::string::npos;
    bool device = line.find("/dev/uinput") != std::string::npos;
    bool network = line.find("socket(AF_INET") != std::string::npos ||
                   line.find("socket(AF_NETLINK") != std::string::npos ||
                   line.find("avahi-daemon/socket") != std::string::npos;
    if (display || device || network) out.push_back(line);
  }
  return out;
}

}  // namespace

TEST(EngineStartUp, BuildsWiresAndTearsDownInReverse) {
  RemoteControlApi::Release();
  Preferences::GetInstance()->Set(false, L"TOVANA_PREFER.ALLOW_REMOTE_MIRROR", L"1");
  ASSERT_TRUE(app::StartEngines());
  ASSERT_NE(g_remoteControl, nullptr);
  ASSERT_NE(g_displayCore, nullptr);
  EXPECT_TRUE(g_displayCore->m_allowRemoteMirror.load()) << "the stored choice reaches the hub";
  EXPECT_EQ(RemoteControl::s_instance, g_remoteControl);
  EXPECT_FALSE(app::StartEngines()) << "a second start builds nothing";

  // The JSON-RPC peer inside the control engine reaches the hub through the
  // link the start-up handed it.
  testsupport::LogCapture log;
  JSONHandler& peer = g_remoteControl->GetJSONHandler();
  peer.SetTextSender([](const std::string&) { return true; });
  peer.ProcessMessage(R"({"id":3,"method":"common.waiting_request_stream","params":{"splitnum":2,"position":1}})",
                      false);
  EXPECT_TRUE(log.Contains(">>> request stream, split count: 2, position: 1"));
  peer.SendSetDevDesc();
  int id = peer.NextRequestId() - 1;
  peer.ProcessMessage(
      "{\"id\":" + std::to_string(id) +
          R"(,"result":{"EncryptedWifiDisplayData":true,"capability":{"hardware_level":"low_performance_receiver_platform"}}})",
      false);
  EXPECT_EQ(g_displayCore->m_frameRate.load(), 30);
  EXPECT_TRUE(g_displayCore->m_transmitter.IsEncryptionOn());

  // The facade ends the hub through the start-up function, which unlinks it
  // from the control engine first; Init makes a new one, linked again.
  DisplayCoreApi::Release();
  EXPECT_EQ(g_displayCore, nullptr);
  const char* again = R"({"id":4,"method":"common.waiting_request_stream","params":{"splitnum":3,"position":2}})";
  peer.ProcessMessage(again, false);
  EXPECT_FALSE(log.Contains("split count: 3, position: 2")) << "a released hub was reached";
  ASSERT_TRUE(DisplayCoreApi::Init(0));
  ASSERT_NE(g_displayCore, nullptr);
  peer.ProcessMessage(again, false);
  EXPECT_TRUE(log.Contains(">>> request stream, split count: 3, position: 2"));

  app::StopEngines();
  EXPECT_EQ(g_remoteControl, nullptr);
  EXPECT_EQ(g_displayCore, nullptr);
  EXPECT_EQ(RemoteControl::s_instance, nullptr);
  app::StopEngines();  // nothing left to stop
  ASSERT_TRUE(app::StartEngines()) << "the engines can be built again";
  app::StopEngines();
}

// Only tests below main open anything: listing the tests runs every static
// initialiser of the program's libraries and nothing else.
TEST(EngineStartUp, NothingOpensBeforeMain) {
  ASSERT_TRUE(testsupport::HaveProgram("strace"));
  std::string failure;
  std::vector<std::string> calls = TracedCalls({"--gtest_list_tests"}, &failure);
  ASSERT_EQ(failure, "");
  ASSERT_FALSE(calls.empty()) << "strace recorded nothing";
  EXPECT_EQ(ResourceOpens(calls), std::vector<std::string>());
}

// Building the engines opens nothing either: each opens what it needs at
// first use.
TEST(EngineStartUp, BuildingTheEnginesOpensNothing) {
  if (std::getenv("TOVANA_START_STOP_ONLY") != nullptr) {
    ASSERT_TRUE(app::StartEngines());
    app::StopEngines();
    return;
  }
  ASSERT_TRUE(testsupport::HaveProgram("strace"));
  setenv("TOVANA_START_STOP_ONLY", "1", 1);
  std::string failure;
  std::vector<std::string> calls =
      TracedCalls({"--gtest_filter=EngineStartUp.BuildingTheEnginesOpensNothing"}, &failure);
  unsetenv("TOVANA_START_STOP_ONLY");
  ASSERT_EQ(failure, "");
  EXPECT_EQ(ResourceOpens(calls), std::vector<std::string>());
}

// Sound shared when the program stops: what played goes back to the
// speakers and nothing of ours stays on the sound server (a private one).
TEST(EngineStartUp, StoppingGivesTheSoundBackToTheSpeakers) {
  testsupport::PulseServer server;
  ASSERT_TRUE(server.Start(44100, "s16le")) << server.error();
  ASSERT_TRUE(server.PlayTone(testsupport::PulseServer::kSink, 1000));
  ASSERT_TRUE(app::StartEngines());
  AudioCaptureManager::GetInstance()->Start();
  EXPECT_TRUE(server.SoundDiverted()) << server.Routing();
  app::StopEngines();
  EXPECT_TRUE(server.SoundOnOwnSink()) << server.Routing();
}
