// The program as a user runs it: build/Tovana under its own Xvfb inside a
// private network namespace, with the project's fake receiver beside it. Its
// main window opens on the start page and starts the engines; a second copy
// ends at once; it holds logind's keep-awake inhibitor while it runs; started
// without its standard descriptors it runs as with them; asked
// to end, it closes the window once, stops the engines and joins their
// threads before it exits (a library loaded into it names every thread of
// ours still running at its end; the ThreadSanitizer stage runs this suite
// against a checked program, whose reports fail its exit code).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/string_util.h"
#include "platform/instance_lock.h"
#include "private_system_bus.h"
#include "program_in_netns.h"
#include "silent_name_server.h"

namespace {

using testsupport::ProgramInNetns;

ProgramInNetns::Options WithFakeReceiver() {
  ProgramInNetns::Options options;
  options.peer = {"python3",    testsupport::PeersDir() + "/fake_receiver.py",
                  "--port",     "51030",
                  "--announce", "VEVEZURO:1:name=Fake"};
  return options;
}

bool WaitFor(const std::function<bool()>& done) {
  for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120); !done();) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// Lock names of the program's single-instance guard: its own, and the wired
// adapter's application's, which the program takes too (as that family).
constexpr char kInstanceLock[] = "DBF64FD0-3575-4B7A-9E80-17D13C69677F";
constexpr char kWiredAdapterLock[] = "71AC93D2-5E6E-4A90-9A3B-98EBA1B08774";

// The settings folder of the program's vendor and model, private whatever
// the umask (the program reads no settings from a folder others may write),
// with `mode` as the program's Tovana.Mode ("ovdebug": debug mode).
std::string WriteSettings(const ProgramInNetns& program, const std::string& mode) {
  const std::string settings = program.config_home() + "/Tovana/Tovana_Tovana";
  for (const std::string& folder : {program.config_home(), program.config_home() + "/Tovana", settings}) {
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  }
  testsupport::WriteFile(settings + "/setup.ini", "[Tovana]\nMode=" + mode + "\n");
  return settings;
}

// Waits until the program shows a window (once its page has loaded): the
// window's id, empty when none shows while the program runs.
std::string WaitForWindow(ProgramInNetns& program) {
  testsupport::ProcessResult found;
  WaitFor([&] {
    found = testsupport::RunProcess({"env", "DISPLAY=" + program.display(), "xdotool", "search", "--onlyvisible",
                                     "--pid", std::to_string(program.pid())});
    return found.exit_code == 0 || !program.Running();
  });
  return found.exit_code == 0 ? found.out.substr(0, found.out.find('\n')) : std::string();
}

TEST(Program, StartsTheEnginesWithItsWindowAndJoinsThemAtTheEnd) {
  if (!testsupport::InPrivateNetwork(testsupport::kBroadcastOnLoopback)) return;
  ProgramInNetns program;
  ProgramInNetns::Options options = WithFakeReceiver();
  const char* asan = std::getenv("ASAN_OPTIONS");
  options.env = {"LD_PRELOAD=" TOVANA_THREADS_AT_EXIT,
                 std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":verify_asan_link_order=0"};
  ASSERT_TRUE(program.Start(options)) << program.Log();
  ASSERT_TRUE(program.WaitForLog("loaded http://tests/main.html")) << program.Log();
  // The session hub chose its encoder: the engines run.
  EXPECT_TRUE(program.WaitForLog("H264 encoder")) << program.Log();
  // The main page searches once it has loaded; the control engine's search
  // reaches the fake receiver.
  EXPECT_NE(program.peer().WaitForLine("PROBE", std::chrono::seconds(120)), "") << program.Log();
  EXPECT_EQ(program.Stop(), 0) << program.Log();
  EXPECT_EQ(program.CountInLog("main window closing"), 1) << program.Log();
  EXPECT_EQ(program.CountInLog("engines stopped"), 1) << program.Log();
  EXPECT_EQ(program.CountInLog("Sanitizer"), 0) << program.Log();
  // No thread of ours runs on into the program's end.
  EXPECT_EQ(program.CountInLog("threads of ours at exit of Tovana:"), 1) << program.Log();
  EXPECT_EQ(program.LineWith("threads of ours at exit of Tovana:"), "threads of ours at exit of Tovana:")
      << program.Log();
}

TEST(Program, OpensItsWindowOnTheStartPageAndKeepsOneCopy) {
  if (!testsupport::InPrivateNetwork()) return;
  ProgramInNetns first;
  ASSERT_TRUE(first.Start(ProgramInNetns::Options())) << first.Log();
  ASSERT_TRUE(first.WaitForLog("loaded http://tests/main.html status 200")) << first.Log();
  // The product's pages have no toolbar, so the page has the whole window.
  const std::string window = WaitForWindow(first);
  ASSERT_NE(window, "") << "no window of the program shown";
  const testsupport::ProcessResult geometry =
      testsupport::RunProcess({"env", "DISPLAY=" + first.display(), "xdotool", "getwindowgeometry", window});
  const size_t at = geometry.out.find("Geometry: ");
  ASSERT_NE(at, std::string::npos) << geometry.out;
  int width = 0, height = 0;
  ASSERT_EQ(std::sscanf(geometry.out.c_str() + at, "Geometry: %dx%d", &width, &height), 2) << geometry.out;
  EXPECT_EQ(width, 450);
  EXPECT_EQ(height, 600);

  // A second copy with the same runtime folder ends at once, showing nothing.
  ProgramInNetns second;
  ProgramInNetns::Options again;
  again.args = {"--url=http://tests/guide.html"};
  again.env = {"XDG_RUNTIME_DIR=" + first.runtime_dir()};
  ASSERT_TRUE(second.Start(again)) << second.Log();
  EXPECT_EQ(second.Wait(std::chrono::seconds(60)), 0) << second.Log();
  EXPECT_EQ(second.CountInLog("loaded"), 0) << second.Log();
  EXPECT_EQ(first.Stop(), 0) << first.Log();
}

TEST(Program, TheMultiThreadedLoopRunsTheWindowToo) {
  if (!testsupport::InPrivateNetwork()) return;
  ProgramInNetns program;
  ProgramInNetns::Options options;
  options.args = {"--multi-threaded-message-loop"};
  ASSERT_TRUE(program.Start(options)) << program.Log();
  EXPECT_TRUE(program.WaitForLog("loaded http://tests/main.html status 200")) << program.Log();
  EXPECT_EQ(program.Stop(), 0) << program.Log();
}

// While the program runs logind holds its inhibitor of idle and sleep; once
// the program is gone the inhibitor is too.
TEST(Program, KeepsTheSystemAwakeWhileItRuns) {
  if (!testsupport::InPrivateNetwork()) return;
  testsupport::PrivateSystemBus bus;
  ASSERT_TRUE(bus.Start() && bus.StartLogind()) << "no private logind";
  auto held = [&bus] {
    std::vector<testsupport::PrivateSystemBus::Inhibitor> list;
    bus.ListInhibitors(&list);
    for (const auto& inhibitor : list)
      if (inhibitor.who == "Tovana" && inhibitor.what == "idle:sleep") return true;
    return false;
  };
  ProgramInNetns program;
  ProgramInNetns::Options options;
  options.env = {"DBUS_SYSTEM_BUS_ADDRESS=" + bus.address()};
  ASSERT_TRUE(program.Start(options)) << program.Log();
  EXPECT_TRUE(WaitFor(held)) << "no inhibitor while the program runs\n" << program.Log();
  EXPECT_EQ(program.Stop(), 0) << program.Log();
  EXPECT_TRUE(WaitFor([&] { return !held(); })) << "the inhibitor outlived the program";
}

// With debug mode in its settings the program keeps debug.log beside them,
// for its user alone: its own log lines and the pages' console lines. The
// pages speak the user's language (LANG): to scripts and in the requests.
TEST(Program, DebugModeKeepsItsLogAndPagesSpeakTheUsersLanguage) {
  if (!testsupport::InPrivateNetwork()) return;
  testsupport::PeerProcess site;
  ASSERT_TRUE(site.Start({"python3", testsupport::PeersDir() + "/http_peer.py"}, "READY"));
  const std::string page = "http://127.0.0.1:" + site.ready_line().substr(site.ready_line().find(' ') + 1) +
                           "/html?text=" + UrlEncode("<script>console.warn('language ' + navigator.language)</script>");
  ProgramInNetns program;
  const std::string log = WriteSettings(program, "ovdebug") + "/debug.log";
  ProgramInNetns::Options options;
  options.args = {"--url=" + page};
  options.env = {"LC_ALL=", "LC_MESSAGES=", "LANG=de_AT.UTF-8"};
  ASSERT_TRUE(program.Start(options)) << program.Log();
  const std::string request = site.WaitForLine("\"/html?", std::chrono::seconds(120));
  EXPECT_NE(request.find("[\"Accept-Language\", \"de-AT"), std::string::npos) << request;
  const std::string console = "] \"language de-AT\", source: " + page + " (1)";
  EXPECT_TRUE(WaitFor([&] { return testsupport::ReadFile(log).find(console) != std::string::npos; }))
      << testsupport::ReadFile(log) << program.Log();
  // The page's script runs before its load ends.
  EXPECT_TRUE(program.WaitForLog("loaded " + page + " status 200")) << program.Log();
  EXPECT_EQ(program.Stop(), 0) << program.Log();

  const std::string text = testsupport::ReadFile(log);
  EXPECT_NE(text.find(":WARNING:CONSOLE(1)" + console + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find(":INFO:cef_context] WebKitGTK "), std::string::npos) << "the browser layer's start\n" << text;
  EXPECT_NE(text.find("[JL_INFO]loaded " + page + " status 200"), std::string::npos) << "the program's own line\n"
                                                                                     << text;
  EXPECT_NE(text.find("[JL_INFO]main window closing"), std::string::npos) << text;
  EXPECT_EQ(std::filesystem::status(log).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// How many lines of `text` contain each of `parts`.
int LinesWith(const std::string& text, const std::vector<std::string>& parts) {
  std::istringstream lines(text);
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    bool all = true;
    for (const std::string& part : parts) all = all && line.find(part) != std::string::npos;
    count += all ? 1 : 0;
  }
  return count;
}

// The engine's messages go into debug.log in debug mode and to standard error
// as before: GLib's messages of the program's process (here GTK's warning
// about a settings file it cannot parse) as lines of the layer's form, and
// what the engine's other processes and WebKit itself write to standard
// error, each line as often as it was written: a web process's GLib warning
// (it finds no accessibility bus, as the program has no session bus here)
// and WebKit's line about an unknown logging channel in WEBKIT_DEBUG, which
// every process of the engine writes. The program's own lines, which reach
// the file by themselves, are there once. Outside debug mode no debug.log is
// written.
TEST(Program, TheEnginesMessagesReachDebugLogInDebugModeOnly) {
  if (!testsupport::InPrivateNetwork()) return;
  for (const bool debug : {true, false}) {
    SCOPED_TRACE(debug ? "debug mode" : "normal mode");
    ProgramInNetns program;
    const std::string settings = WriteSettings(program, debug ? "ovdebug" : "0");
    const std::string gtk_settings = program.config_home() + "/gtk-3.0/settings.ini";
    std::filesystem::create_directories(program.config_home() + "/gtk-3.0");
    testsupport::WriteFile(gtk_settings, "[Settings]\nnot a key file line\n");
    ProgramInNetns::Options options;
    options.env = {"WEBKIT_DEBUG=TovanaNoSuchChannel"};
    ASSERT_TRUE(program.Start(options)) << program.Log();
    ASSERT_TRUE(program.WaitForLog("loaded http://tests/main.html")) << program.Log();
    EXPECT_EQ(program.Stop(), 0) << program.Log();
    const std::string warning = program.LineWith("Failed to parse " + gtk_settings);
    EXPECT_NE(warning.find("Gtk-WARNING"), std::string::npos) << "standard error as before\n" << program.Log();
    // Lines the processes write to standard error: each reaches it once.
    const std::vector<std::vector<std::string>> written = {
        {"(WebKitWebProcess:", "WARNING **", "Can't connect to a11y bus"},
        {"Unknown logging channel: TovanaNoSuchChannel"},
    };
    std::vector<int> on_stderr;
    for (const std::vector<std::string>& parts : written) {
      on_stderr.push_back(LinesWith(program.Log(), parts));
      EXPECT_GT(on_stderr.back(), 0) << parts.back() << "\n" << program.Log();
    }

    const std::string log = settings + "/debug.log";
    if (!debug) {
      EXPECT_FALSE(std::filesystem::exists(log)) << testsupport::ReadFile(log);
      continue;
    }
    // A line of its own in the layer's form: "[<time>:WARNING:Gtk] <message>".
    const std::string text = testsupport::ReadFile(log);
    const size_t at = text.find(":WARNING:Gtk] Failed to parse " + gtk_settings + ": ");
    ASSERT_NE(at, std::string::npos) << text;
    const size_t line = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
    EXPECT_EQ(text[line], '[') << text;
    EXPECT_EQ(text.find(':', line), at) << text;
    EXPECT_NE(text.find('\n', at), std::string::npos) << text;
    for (size_t i = 0; i < written.size(); ++i)
      EXPECT_EQ(LinesWith(text, written[i]), on_stderr[i]) << written[i].back() << "\n"
                                                           << text << "\nstandard error:\n"
                                                           << program.Log();
    // Once each, though they went to standard error too.
    for (const std::string& own : {"Failed to parse " + gtk_settings, std::string("loaded http://tests/main.html")})
      EXPECT_EQ(LinesWith(text, {own}), 1) << own << "\n" << text;
  }
}

// Started without some of its standard descriptors (by a launcher that
// closes them, or with `2>&-`), the program runs as it does with them: it
// shows its window and ends when asked, none of its files takes a free
// standard descriptor, so its log lines go into neither lock file, and in
// debug mode debug.log holds each of its lines once.
struct ClosedDescriptors {
  const char* name;
  std::vector<int> closed;
  bool debug;
};
void PrintTo(const ClosedDescriptors& row, std::ostream* os) { *os << row.name; }

const ClosedDescriptors kClosedDescriptors[] = {
    {"StandardError", {2}, false},
    {"StandardErrorInDebugMode", {2}, true},
    {"AllThree", {0, 1, 2}, false},
    {"AllThreeInDebugMode", {0, 1, 2}, true},
};

class ProgramWithoutStandardDescriptors : public ::testing::TestWithParam<ClosedDescriptors> {};

TEST_P(ProgramWithoutStandardDescriptors, ShowsItsWindowEndsAndKeepsItsFilesToThemselves) {
  if (!testsupport::InPrivateNetwork()) return;
  const ClosedDescriptors& row = GetParam();
  ProgramInNetns program;
  const std::string log = WriteSettings(program, row.debug ? "ovdebug" : "0") + "/debug.log";
  // debug.log of a run is a few kilobytes; one that copies its own lines
  // into itself passes this at once, and is not read whole.
  const std::uintmax_t runaway = 1 << 20;
  auto log_size = [&] {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(log, error);
    return error ? 0 : size;
  };
  ProgramInNetns::Options options;
  options.closed = row.closed;
  ASSERT_TRUE(program.Start(options)) << program.Log();
  EXPECT_NE(WaitForWindow(program), "") << "no window of the program shown\n" << program.Log();
  if (row.debug) {
    EXPECT_TRUE(WaitFor([&] {
      return log_size() > runaway ||
             testsupport::ReadFile(log).find("loaded http://tests/main.html status 200") != std::string::npos;
    })) << "no load in debug.log";
  }
  // Bounded: a program whose main thread hangs does not end on SIGTERM, and
  // is killed.
  EXPECT_EQ(program.Stop(std::chrono::seconds(60)), 0) << program.Log();

  for (const char* name : {kInstanceLock, kWiredAdapterLock}) {
    const std::string lock = program.runtime_dir() + "/" + name + ".lock";
    ASSERT_TRUE(std::filesystem::exists(lock)) << lock;
    EXPECT_EQ(std::filesystem::file_size(lock), 0u) << lock << "\n" << testsupport::ReadFile(lock).substr(0, 2000);
  }
  if (!row.debug) return;
  ASSERT_LT(log_size(), runaway) << "debug.log grew to " << log_size() << " bytes\n"
                                 << testsupport::ReadFile(log).substr(0, 2000);
  const std::string text = testsupport::ReadFile(log);
  for (const std::string& line :
       {std::string(":INFO:cef_context] WebKitGTK "), std::string("[JL_INFO]loaded http://tests/main.html status 200"),
        std::string("[JL_INFO]main window closing")})
    EXPECT_EQ(LinesWith(text, {line}), 1) << line << "\n" << text;
}

INSTANTIATE_TEST_SUITE_P(Closed, ProgramWithoutStandardDescriptors, ::testing::ValuesIn(kClosedDescriptors),
                         [](const ::testing::TestParamInfo<ClosedDescriptors>& info) { return info.param.name; });

// While the wired adapter's own application runs, a start shows its picture
// in the desktop's image viewer (here a viewer of the test's own, named in
// the user's default applications) and ends.
TEST(Program, ShowsThePictureWhileTheAdapterApplicationRuns) {
  if (!testsupport::InPrivateNetwork()) return;
  testsupport::TempDir desktop;
  std::filesystem::create_directories(desktop.File("data/applications"));
  testsupport::WriteFile(desktop.File("viewer.sh"), "#!/bin/sh\nprintf '%s' \"$1\" > " + desktop.File("shown") + "\n");
  std::filesystem::permissions(desktop.File("viewer.sh"), std::filesystem::perms::owner_all);
  testsupport::WriteFile(desktop.File("data/applications/test-viewer.desktop"),
                         "[Desktop Entry]\nType=Application\nName=Viewer\nExec=" + desktop.File("viewer.sh") +
                             " %f\nMimeType=image/jpeg;\n");
  ProgramInNetns program;
  std::filesystem::create_directories(program.config_home());
  testsupport::WriteFile(program.config_home() + "/mimeapps.list",
                         "[Default Applications]\nimage/jpeg=test-viewer.desktop\n");
  // The adapter's application holds its lock in the program's runtime folder.
  std::filesystem::create_directories(desktop.File("runtime"));
  setenv("XDG_RUNTIME_DIR", desktop.File("runtime").c_str(), 1);
  platform::InstanceLock adapter_application;
  ASSERT_EQ(adapter_application.Acquire(kWiredAdapterLock), platform::InstanceLock::Result::kAcquired);
  ProgramInNetns::Options options;
  options.env = {"XDG_RUNTIME_DIR=" + desktop.File("runtime"), "XDG_DATA_HOME=" + desktop.File("data")};
  ASSERT_TRUE(program.Start(options)) << program.Log();
  EXPECT_EQ(program.Wait(), 0) << program.Log();
  EXPECT_EQ(program.CountInLog("loaded"), 0) << program.Log();
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(desktop.File("shown")); })) << program.Log();
  const std::string shown = testsupport::ReadFile(desktop.File("shown"));
  EXPECT_EQ(std::filesystem::path(shown).filename(), "RiZaviClose.jpg") << shown;
  EXPECT_TRUE(std::filesystem::exists(shown)) << "the picture is beside the program: " << shown;
}

}  // namespace
