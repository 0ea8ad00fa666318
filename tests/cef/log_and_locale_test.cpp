// The settings' log file and locale in a real WebKit view under a private
// Xvfb: the page speaks the locale's language, and the log file gets the
// layer's start, the program's log lines and the page console messages from
// the given severity on, until the layer shuts down; with logging disabled
// no file is made.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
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
