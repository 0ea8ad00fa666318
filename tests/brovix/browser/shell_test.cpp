// The shell's start-up: the start page chosen by the two preferences, the
// switches the browser process adds, and the program's "uninstall" verb (the
// program with its window runs in the application host's program tests).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "brovix/browser/client_app.h"
#include "brovix/browser/main_context_impl.h"
#include "core/Preferences.h"
#include "test_support.h"

extern char** environ;

namespace {

using namespace client;

// Builds a command line whose first word is the program name, so the text after it parses as
// switches.
CefRefPtr<CefCommandLine> Line(const std::string& text) {
  CefRefPtr<CefCommandLine> cl = CefCommandLine::CreateCommandLine();
  cl->InitFromString("Tovana " + text);
  return cl;
}

// Each case sets the two preferences before a context is built from the switches. Wire "1" with
// device "1" gives action=wire, wire "0" with device "1" gives action=start, and anything else
// gives plain main.html. A --url value wins over both, while an empty --url= falls back to the
// preferences. With use-views and hide-frame the page is the draggable one, unless --url= is given
// empty.
TEST(MainContext, StartPageFromSwitchOrPreferences) {
  Preferences* prefs = Preferences::GetInstance();
  const struct {
    const char* switches;
    const wchar_t *wire, *device;
    const char* url;
  } cases[] = {
      {"", L"1", L"1", "http://tests/main.html?action=wire"},
      {"", L"0", L"1", "http://tests/main.html?action=start"},
      {"", L"0", L"0", "http://tests/main.html"},
      {"", L"", L"yes", "http://tests/main.html"},
      {"--url=http://tests/guide.html", L"1", L"1", "http://tests/guide.html"},
      {"--url=", L"0", L"1", "http://tests/main.html?action=start"},
      {"--use-views --hide-frame", L"0", L"0", "http://tests/draggable"},
      {"--use-views --hide-frame --url=", L"0", L"0", "http://tests/main.html"},
  };
  for (const auto& c : cases) {
    prefs->Set(false, L"TOVANA_PREFER.USE_WIRE", c.wire);
    prefs->Set(false, L"TOVANA_PREFER.USE_DEVICE", c.device);
    MainContextImpl context(Line(c.switches), true);
    EXPECT_EQ(context.GetMainURL(), c.url) << c.switches;
    // Only the context alive in this iteration is returned. After the loop its destructor has run,
    // so Get is null again.
    EXPECT_EQ(MainContext::Get(), &context);
  }
  EXPECT_EQ(MainContext::Get(), nullptr);
  // Puts both values of the shared Preferences instance back to "0", so the last case's values do
  // not reach later tests.
  prefs->Set(false, L"TOVANA_PREFER.USE_WIRE", L"0");
  prefs->Set(false, L"TOVANA_PREFER.USE_DEVICE", L"0");
}

// Background names match case-insensitively ("BLUE" gives 0xFF0000FF), while an unknown name
// ("teal") keeps white. With use-views both colours are 0. Transparent painting clears only the
// browser's colour. The frame rate switch counts only with off-screen rendering, and a non-numeric
// rate with shared textures gives 60. Off-screen rendering turns use-views off.
TEST(MainContext, ColoursFrameRatesAndSettings) {
  const struct {
    const char* switches;
    unsigned background, browser_background;
    int frame_rate;
    bool views;
  } cases[] = {
      {"", 0xFFFFFFFF, 0xFFFFFFFF, 30, false},
      {"--background-color=BLUE", 0xFF0000FF, 0xFF0000FF, 30, false},
      {"--background-color=teal", 0xFFFFFFFF, 0xFFFFFFFF, 30, false},
      {"--use-views", 0, 0, 30, true},
      {"--off-screen-rendering-enabled --transparent-painting-enabled", 0xFFFFFFFF, 0, 30, false},
      {"--off-screen-rendering-enabled --off-screen-frame-rate=12", 0xFFFFFFFF, 0xFFFFFFFF, 12, false},
      {"--off-screen-frame-rate=12", 0xFFFFFFFF, 0xFFFFFFFF, 30, false},
      {"--off-screen-rendering-enabled --shared-texture-enabled --off-screen-frame-rate=x", 0xFFFFFFFF, 0xFFFFFFFF, 60,
       false},
      {"--off-screen-rendering-enabled --use-views", 0xFFFFFFFF, 0xFFFFFFFF, 30, false},
  };
  for (const auto& c : cases) {
    MainContextImpl context(Line(c.switches), true);
    EXPECT_EQ(context.GetBackgroundColor(), c.background) << c.switches;
    EXPECT_EQ(context.browser_background_color(), c.browser_background) << c.switches;
    EXPECT_EQ(context.windowless_frame_rate(), c.frame_rate) << c.switches;
    EXPECT_EQ(context.UseViews(), c.views) << c.switches;
  }
  MainContextImpl context(Line("--cache-path=/elsewhere --multi-threaded-message-loop --external-message-pump"), true);
  CefSettings settings;
  context.PopulateSettings(&settings);
  // Both switches are given, yet only the multi-threaded loop is set and the external pump stays
  // off.
  EXPECT_TRUE(settings.multi_threaded_message_loop);
  EXPECT_FALSE(settings.external_message_pump);
  // The cache path comes from XDG_CACHE_HOME plus "/Tovana", not from --cache-path. It is checked
  // only when that variable holds an absolute path.
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache && cache[0] == '/') {
    EXPECT_EQ(settings.cache_path, std::string(cache) + "/Tovana");
  }
  EXPECT_EQ(settings.log_severity, LOGSEVERITY_DISABLE);
  EXPECT_FALSE(settings.ignore_certificate_errors);
  EXPECT_FALSE(settings.no_sandbox);
}

// Only an exact, lowercase "renderer" is a renderer, and no --type at all means the browser
// process.
TEST(ClientApp, ProcessTypeAndAddedSwitches) {
  EXPECT_EQ(ClientApp::GetProcessType(Line("")), ClientApp::BrowserProcess);
  EXPECT_EQ(ClientApp::GetProcessType(Line("--type=renderer")), ClientApp::RendererProcess);
  EXPECT_EQ(ClientApp::GetProcessType(Line("--type=Renderer")), ClientApp::OtherProcess);
  EXPECT_EQ(ClientApp::GetProcessType(Line("--type=")), ClientApp::OtherProcess);
  EXPECT_EQ(ClientApp::GetProcessType(Line("--type=gpu-process")), ClientApp::OtherProcess);

  const struct {
    const char* given;
    std::vector<std::string> added, absent;
  } cases[] = {
      {"", {"disable-gpu-shader-disk-cache"}, {"disable-gpu", "touch-events"}},
      {"--cache-path=/x", {}, {"disable-gpu-shader-disk-cache"}},
      {"--off-screen-rendering-enabled", {"disable-gpu", "disable-gpu-compositing"}, {}},
      {"--off-screen-rendering-enabled --enable-gpu", {}, {"disable-gpu"}},
      {"--off-screen-rendering-enabled --shared-texture-enabled", {}, {"disable-gpu"}},
      {"--use-views", {"top-chrome-md"}, {}},
      {"--touch-events=enabled", {"touch-events"}, {}},
  };
  // A context is made from the same line and stays alive while the browser app edits that line.
  // Off-screen rendering adds disable-gpu and disable-gpu-compositing unless enable-gpu or
  // shared-texture is given. A cache path suppresses the shader disk cache switch.
  for (const auto& c : cases) {
    CefRefPtr<CefCommandLine> cl = Line(c.given);
    MainContextImpl context(cl, true);
    CefRefPtr<ClientAppBrowser> app = new ClientAppBrowser();
    app->OnBeforeCommandLineProcessing("", cl);
    for (const std::string& s : c.added) EXPECT_TRUE(cl->HasSwitch(s)) << c.given << " lacks " << s;
    for (const std::string& s : c.absent) EXPECT_FALSE(cl->HasSwitch(s)) << c.given << " has " << s;
  }
  // An existing top-chrome-md value is kept rather than replaced.
  CefRefPtr<CefCommandLine> kept = Line("--use-views --top-chrome-md=material");
  CefRefPtr<ClientAppBrowser> app = new ClientAppBrowser();
  app->OnBeforeCommandLineProcessing("", kept);
  EXPECT_EQ(kept->GetSwitchValue("top-chrome-md"), "material");
  CefRefPtr<CefCommandLine> child = Line("");
  // For a child process type such as "renderer", nothing is added.
  app->OnBeforeCommandLineProcessing("renderer", child);
  EXPECT_FALSE(child->HasSwitches());
}

// The program started with its own HOME and XDG folders, its standard error
// in a file.
class Program {
 public:
  // The environment is built from scratch. Only the listed variables are copied from the test's
  // own, so the child sees the temporary HOME and XDG folders and none of the user's.
  Program(const testsupport::TempDir& home, const std::vector<std::string>& args) : log_(home.File("stderr.log")) {
    std::vector<std::string> env{"HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.File("config"),
                                 "XDG_CACHE_HOME=" + home.File("cache"), "XDG_RUNTIME_DIR=" + home.path(),
                                 "LSAN_OPTIONS=suppressions=" TOVANA_LSAN_SUPPRESSIONS};
    for (const char* name :
         {"DISPLAY", "PATH", "TMPDIR", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "DBUS_SYSTEM_BUS_ADDRESS"})
      if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    std::vector<std::string> argv{TOVANA_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv, cenv;
    // The char pointers point into the strings of argv and env, which must not change until
    // posix_spawn has copied them.
    for (std::string& s : argv) cargv.push_back(s.data());
    for (std::string& s : env) cenv.push_back(s.data());
    cargv.push_back(nullptr);
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 2 is reopened on the log file, truncated and private to the user, so each run's
    // standard error starts empty.
    posix_spawn_file_actions_addopen(&actions, 2, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // When spawning fails, pid_ stays -1, so started() is false and the destructor sends no
    // signal.
    if (posix_spawn(&pid_, TOVANA_PROGRAM, &actions, nullptr, cargv.data(), cenv.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // A child still running at the end gets SIGTERM and is then reaped with a blocking waitpid, so
  // no zombie outlives the test.
  ~Program() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Exit code, or -1 when it did not end in time (or by a signal).
  int Wait(std::chrono::seconds limit) {
    // Polls with WNOHANG every 50 ms, so a 30 s limit means about 600 checks. An end by a signal
    // also gives -1.
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        // Marks the child as reaped, so the destructor neither signals a reused pid nor waits
        // again.
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return -1;
  }
  bool LogHas(const std::string& text, std::chrono::seconds limit) const {
    // Rereads the whole log every 100 ms until the text appears or the time is up.
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (testsupport::ReadFile(log_).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  std::string Log() const { return testsupport::ReadFile(log_); }
  bool started() const { return pid_ > 0; }

 private:
  std::string log_;
  pid_t pid_ = -1;
  bool exited_ = false;
};

// Uninstall must remove only the program's own cache folder and leave a sibling in place. The exit
// code is expected to be 1.
TEST(Program, UninstallCleansTheUsersFoldersAndEndsWithOne) {
  testsupport::TempDir home;
  std::filesystem::create_directories(home.File("cache/Tovana/WebKit"));
  testsupport::WriteFile(home.File("cache/Tovana/WebKit/x"), "cached");
  std::filesystem::create_directories(home.File("cache/other"));
  Program run(home, {"--some-switch", "uninstall"});
  ASSERT_TRUE(run.started());
  // The child's standard error is printed when the exit code differs.
  EXPECT_EQ(run.Wait(std::chrono::seconds(30)), 1) << run.Log();
  EXPECT_FALSE(std::filesystem::exists(home.File("cache/Tovana")));
  EXPECT_TRUE(std::filesystem::exists(home.File("cache/other")));
  // The settings folder of the product is gone; the config folder stays.
  EXPECT_TRUE(std::filesystem::is_empty(home.File("config/Tovana"))) << "settings left behind";
}

}  // namespace
