// The settings' log file and locale in a real WebKit view under a private
// Xvfb: the page speaks the locale's language, and the log file gets the
// layer's start, the program's log lines and the page console messages from
// the given severity on, until the layer shuts down; with logging disabled
// no file is made.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "cef/cef_app.h"
#include "cef/cef_browser.h"
#include "platform/debug_output.h"
#include "test_support.h"
#include "xvfb_display.h"

namespace {

bool RunUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Keeps the console messages of the page whose text starts with "kept".
class Client : public CefClient, public CefDisplayHandler {
 public:
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  bool OnConsoleMessage(CefRefPtr<CefBrowser>, int, const std::string& message, const std::string&, int) override {
    return message.rfind("kept", 0) == 0;
  }
};

TEST(LayerSettings, PagesSpeakTheLocaleAndTheLogFileTakesLinesFromItsSeverityOn) {
  testsupport::XvfbDisplay display;
  ASSERT_TRUE(display.ok());
  testsupport::TempDir dir;
  const std::string log = dir.File("debug.log");
  CefSettings settings;
  settings.web_extensions_path = TOVANA_WEBEXT_DIR;
  // WebKit tells console messages only of pages whose data is kept.
  settings.cache_path = dir.File("cache");
  settings.locale = "de-AT";
  settings.log_file = log;
  settings.log_severity = LOGSEVERITY_WARNING;
  ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr));
  platform::DebugOutput("[JL_INFO]a line of the program\r\n");
  {
    CefRefPtr<Client> client = new Client();
    CefRefPtr<CefBrowser> browser =
        CefBrowserHost::CreateBrowserSync(CefWindowInfo(), client.get(), "about:blank", CefBrowserSettings());
    ASSERT_TRUE(browser);
    browser->GetMainFrame()->LoadString(
        "<script>console.log('below the severity'); console.warn('kept by the client');"
        "console.warn('language ' + navigator.language + ' ' + navigator.languages.join());"
        "console.error('last');</script>",
        "http://tests/page.html");
    ASSERT_TRUE(RunUntil([&] { return Has(testsupport::ReadFile(log), "\"last\""); })) << testsupport::ReadFile(log);
    browser->GetHost()->CloseBrowser(true);
  }
  CefShutdown();
  platform::DebugOutput("[JL_INFO]a line after the layer\r\n");

  const std::string text = testsupport::ReadFile(log);
  EXPECT_FALSE(Has(text, ":INFO:cef_context] WebKitGTK ")) << "the layer's start is information only\n" << text;
  EXPECT_TRUE(Has(text, "[JL_INFO]a line of the program\r\n")) << text;
  EXPECT_TRUE(Has(text, ":WARNING:CONSOLE(1)] \"language de-AT de-AT\", source: http://tests/page.html (1)\n")) << text;
  EXPECT_TRUE(Has(text, ":ERROR:CONSOLE(1)] \"last\", source: http://tests/page.html (1)\n")) << text;
  EXPECT_FALSE(Has(text, "below the severity")) << text;
  EXPECT_FALSE(Has(text, "kept by the client")) << text;
  EXPECT_FALSE(Has(text, "after the layer")) << text;
  EXPECT_EQ(std::filesystem::status(log).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// What the processes the program starts write to standard error (as WebKit's
// processes do) reaches the log file line by line, each line of up to 4096
// bytes whole, among the program's own lines, which are there once; every
// byte still reaches the program's standard error. After the layer's end
// standard error is the program's again.
TEST(LayerSettings, TheLogFileTakesTheStandardErrorOfTheProcessesLineByLine) {
  testsupport::XvfbDisplay display;
  ASSERT_TRUE(display.ok());
  testsupport::TempDir dir;
  const std::string log = dir.File("debug.log");
  // The test's standard error is a file for the while.
  const std::string stderr_file = dir.File("stderr");
  const int file = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  const int kept = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  ASSERT_EQ(::dup2(file, STDERR_FILENO), STDERR_FILENO);
  ::close(file);
  CefSettings settings;
  settings.web_extensions_path = TOVANA_WEBEXT_DIR;
  settings.log_file = log;
  settings.log_severity = LOGSEVERITY_INFO;
  const bool started = CefInitialize(CefMainArgs(), settings, nullptr, nullptr);

  // Two writers at once, with lines of up to 4096 bytes with their line
  // feed, of lengths that end the reader's reads inside lines, while the
  // program logs.
  constexpr int kLines = 300;
  auto length = [](int i) { return 100 + i * 997 % 3997; };  // with the line feed
  std::vector<pid_t> writers;
  for (const char* tag : {"A", "B"}) {
    const std::string script = "import os\nfor i in range(" + std::to_string(kLines) + "):\n  os.write(2, ('" + tag +
                               "%05d' % i).ljust(100 + i * 997 % 3997 - 1, '" + tag + "').encode() + b'\\n')\n";
    const char* argv[] = {"python3", "-c", script.c_str(), nullptr};
    pid_t pid = -1;
    if (started && posix_spawnp(&pid, "python3", nullptr, nullptr, const_cast<char* const*>(argv), environ) == 0)
      writers.push_back(pid);
  }
  int program_lines = 0;
  for (pid_t pid : writers) {
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      platform::DebugOutput("[JL_INFO]program line " + std::to_string(program_lines++) + "\r\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (started) CefShutdown();
  platform::DebugOutput("[JL_INFO]a line after the layer\n");
  ::dup2(kept, STDERR_FILENO);
  ::close(kept);
  ASSERT_TRUE(started);
  ASSERT_EQ(writers.size(), 2u);

  // Each text's lines: the writers' by their tag, whole or not, and the
  // program's lines.
  auto lines_of = [&length](const std::string& text) {
    std::map<std::string, int> count;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      const bool whole = line.size() >= 6 && line.find_first_not_of("0123456789", 1) == 6 &&
                         line.size() + 1 == static_cast<size_t>(length(std::stoi(line.substr(1, 5)))) &&
                         line.find_first_not_of(line[0], 6) == std::string::npos;
      if (line.rfind("A", 0) == 0 || line.rfind("B", 0) == 0)
        ++count[line.substr(0, 1) + (whole ? " whole" : " cut")];
      else if (line.rfind("[JL_INFO]program line ", 0) == 0)
        ++count["program"];
      else if (line.rfind("[JL_INFO]a line after", 0) == 0)
        ++count["after"];
    }
    return count;
  };
  const std::map<std::string, int> in_file = lines_of(testsupport::ReadFile(log));
  const std::map<std::string, int> on_stderr = lines_of(testsupport::ReadFile(stderr_file));
  const std::map<std::string, int> expected_file = {
      {"A whole", kLines}, {"B whole", kLines}, {"program", program_lines}};
  std::map<std::string, int> expected_stderr = expected_file;
  expected_stderr["after"] = 1;
  EXPECT_EQ(in_file, expected_file) << testsupport::ReadFile(log).substr(0, 20000);
  EXPECT_EQ(on_stderr, expected_stderr);
}

TEST(LayerSettings, NoLogFileWhenLoggingIsDisabled) {
  testsupport::XvfbDisplay display;
  ASSERT_TRUE(display.ok());
  testsupport::TempDir dir;
  CefSettings settings;
  settings.web_extensions_path = TOVANA_WEBEXT_DIR;
  settings.log_file = dir.File("debug.log");
  settings.log_severity = LOGSEVERITY_DISABLE;
  ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr));
  platform::DebugOutput("[JL_INFO]a line of the program\r\n");
  CefShutdown();
  EXPECT_FALSE(std::filesystem::exists(dir.File("debug.log")));
}

}  // namespace
