// The privacy, setting, guide and split-screen pages' native sides: the
// privacy choices as stored (and after a restart) and the window picture of
// screenshot mode; the setting page's codes reaching the fake receiver only
// while this sender is host; the guide's support page in the desktop's web
// browser; the split layout requests and reports.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "app/Engines.h"
#include "brovix/Tovana/pages/PageDelegates.h"
#include "connected_engines.h"
#include "core/Preferences.h"
#include "core/SharedConstants.h"
#include "core/string_util.h"
#include "fake_browser.h"
#include "main_window_context.h"
#include "platform/url_opener.h"
#include "receiver/RemoteControl.h"
#include "receiver/RemoteControlApi.h"
#include "session/OvDisplayCore.h"
#include "test_support.h"
#include "wait_for.h"
#include "xvfb_display.h"

namespace {

using namespace std::chrono_literals;
using tovanatest::ConnectedEngines;
using tovanatest::FakeBrowser;
using Filler = void (*)(TovanaClientHandler::ProcessMessageDelegateSet&);

// Stores the value through the shared Preferences instance, so any delegate call made later in the
// same process reads it. The privacy tests below change their keys between deliveries this way.
void SetPreference(const wchar_t* key, const std::string& value) {
  Preferences::GetInstance()->SetUtf8(false, key, value);
}

// One page's delegate, made by its own registration function.
CefRefPtr<TovanaClientHandler::ProcessMessageDelegate> MakeDelegate(Filler fill) {
  // Each page's registration function fills a fresh set. The expectation below allows exactly one
  // delegate, so the one returned is that page's only delegate.
  TovanaClientHandler::ProcessMessageDelegateSet set;
  fill(set);
  EXPECT_EQ(set.size(), 1u);
  return *set.begin();
}

CefRefPtr<CefProcessMessage> Message(const std::string& name) { return CefProcessMessage::Create(name); }
// The delegates read their text from argument 0, which here holds JSON as a string.
CefRefPtr<CefProcessMessage> TextMessage(const std::string& name, const std::string& json) {
  CefRefPtr<CefProcessMessage> message = Message(name);
  message->GetArgumentList()->SetString(0, json);
  return message;
}
// Same slot as TextMessage, but holds an int: a code or a character for the setting page.
CefRefPtr<CefProcessMessage> IntMessage(const std::string& name, int value) {
  CefRefPtr<CefProcessMessage> message = Message(name);
  message->GetArgumentList()->SetInt(0, value);
  return message;
}

bool Deliver(const CefRefPtr<TovanaClientHandler::ProcessMessageDelegate>& page, CefRefPtr<FakeBrowser> browser,
             CefRefPtr<CefProcessMessage> message) {
  // The fake is passed as the frame, with a null browser and the renderer as source. The result
  // says whether the delegate took the message: pages answer true for their own names and false
  // for any other name.
  return page->OnProcessMessageReceived(nullptr, browser.get(), PID_RENDERER, message);
}

// The last message the page's renderer got, as "name: arg0 | arg1...".
std::string LastSent(const CefRefPtr<FakeBrowser>& browser) {
  // Only the newest sent message counts. Earlier answers stay in the fake's list but are ignored
  // here.
  const auto sent = browser->frame()->sent();
  if (sent.empty()) return "(none)";
  std::string text = sent.back()->GetName() + ":";
  CefRefPtr<CefListValue> args = sent.back()->GetArgumentList();
  // The first argument is preceded by a space and each later one by " | ". Only string and bool
  // arguments add text. For example, "setting" with "setName" and "Fake TV" gives "setting:
  // setName | Fake TV", and a message with no arguments gives "privacy:".
  for (size_t i = 0; i < args->GetSize(); ++i) {
    text += i ? " | " : " ";
    if (args->GetType(i) == VTYPE_STRING)
      text += args->GetString(i);
    else if (args->GetType(i) == VTYPE_BOOL)
      text += args->GetBool(i) ? "true" : "false";
  }
  return text;
}

}  // namespace

// ---- Privacy --------------------------------------------------------------------

TEST(PrivacyPage, ChoicesShowExactlyAsStored) {
  // Stored values and the JSON the page must show for them, trailing newline included. Only the
  // exact text "1" shows "true": "true", "1 " and an empty value all show "false".
  const struct {
    const char* app;
    const char* device;
    const char* shown;
  } cases[] = {
      {"1", "1", "{\"GAforAPP\":\"true\",\"GAforDevice\":\"true\"}\n"},
      {"0", "1", "{\"GAforAPP\":\"false\",\"GAforDevice\":\"true\"}\n"},
      {"true", "", "{\"GAforAPP\":\"false\",\"GAforDevice\":\"false\"}\n"},
      {"1 ", "1", "{\"GAforAPP\":\"false\",\"GAforDevice\":\"true\"}\n"},
  };
  auto page = MakeDelegate(&privacy::CreateProcessMessageDelegates);
  CefRefPtr<FakeBrowser> browser = new FakeBrowser("http://tests/privacy.html");
  EXPECT_TRUE(Deliver(page, browser, TextMessage("privacy", "{\"id\": \"update\"}")));
  // Before this test sets either key, both choices are expected to show as true.
  EXPECT_EQ(LastSent(browser), "privacy.updateui: {\"GAforAPP\":\"true\",\"GAforDevice\":\"true\"}\n") << "defaults";
  for (const auto& c : cases) {
    SetPreference(L"TOVANA_PREFER.GA_FOR_APP", c.app);
    SetPreference(L"TOVANA_PREFER.GA_FOR_DONGLE", c.device);
    EXPECT_TRUE(Deliver(page, browser, TextMessage("privacy", "{\"id\": \"update\"}")));
    EXPECT_EQ(LastSent(browser), std::string("privacy.updateui: ") + c.shown) << c.app << "/" << c.device;
  }
  // No text: an empty answer; bad JSON and unknown ids are handled quietly;
  // the buttons lead to the main page and the policy.
  EXPECT_TRUE(Deliver(page, browser, Message("privacy")));
  // A message with no text is still taken, and the answer carries the page's name with no
  // arguments.
  EXPECT_EQ(LastSent(browser), "privacy:");
  EXPECT_TRUE(Deliver(page, browser, TextMessage("privacy", "{not json")));
  EXPECT_TRUE(Deliver(page, browser, TextMessage("privacy", "{\"id\": \"GAforAPP\"}"))) << "no isChecked";
  // Names are matched case by case: "Privacy" is not this page's message, so the delegate declines
  // it.
  EXPECT_FALSE(Deliver(page, browser, TextMessage("Privacy", "{\"id\": \"update\"}")));
  EXPECT_TRUE(Deliver(page, browser, TextMessage("privacy", "{\"id\": \"back\", \"isChecked\": false}")));
  EXPECT_TRUE(Deliver(page, browser, TextMessage("privacy", "{\"id\": \"OpenGDPRPage\", \"isChecked\": false}")));
  // Loads are recorded in order: "back" goes to the main page, then the policy button goes to the
  // maker's site with "lead=app".
  EXPECT_EQ(browser->frame()->loads(),
            (std::vector<std::string>{kMainPageUrl, std::string(tovana::kMakerSite) + "/gdpr?lead=app"}));
}

// A start of the program of its own, over the settings the parent left.
TEST(PrivacyRestartChild, DISABLED_Run) {
  // Normal runs skip this disabled test. The parent starts it in a new process and searches its
  // standard output for the "SHOWN=" line.
  auto page = MakeDelegate(&privacy::CreateProcessMessageDelegates);
  CefRefPtr<FakeBrowser> browser = new FakeBrowser("http://tests/privacy.html");
  ASSERT_TRUE(Deliver(page, browser, TextMessage("privacy", "{\"id\": \"update\"}")));
  std::cout << "SHOWN=" << LastSent(browser) << std::flush;
}

TEST(PrivacyPage, SwitchesSurviveARestart) {
  auto page = MakeDelegate(&privacy::CreateProcessMessageDelegates);
  CefRefPtr<FakeBrowser> browser = new FakeBrowser("http://tests/privacy.html");
  // Runs this same executable again through env, so the child reads the choices from what was
  // stored rather than from this process's memory.
  auto restart = [] {
    return testsupport::RunProcess(
        {"env", "TOVANA_STORE_CHILD=1", std::filesystem::read_symlink("/proc/self/exe").string(),
         "--gtest_also_run_disabled_tests", "--gtest_filter=PrivacyRestartChild.DISABLED_Run"});
  };
  const struct {
    bool app, device;
    const char* shown;
  } cases[] = {
      {false, true, "{\"GAforAPP\":\"false\",\"GAforDevice\":\"true\"}\n"},
      {true, false, "{\"GAforAPP\":\"true\",\"GAforDevice\":\"false\"}\n"},
  };
  for (const auto& c : cases) {
    const std::string app = std::string("{\"id\": \"GAforAPP\", \"isChecked\": ") + (c.app ? "true" : "false") + "}";
    const std::string device =
        std::string("{\"id\": \"GAforDevice\", \"isChecked\": ") + (c.device ? "true" : "false") + "}";
    ASSERT_TRUE(Deliver(page, browser, TextMessage("privacy", app)));
    ASSERT_TRUE(Deliver(page, browser, TextMessage("privacy", device)));
    // Both switches are set before each restart, so the child's output must reflect the pair of
    // values just stored.
    const testsupport::ProcessResult run = restart();
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    // Searched as a substring because gtest's own output surrounds the printed line.
    EXPECT_NE(run.out.find(std::string("SHOWN=privacy.updateui: ") + c.shown), std::string::npos) << run.out;
  }
}

// Screenshot mode: a picture of the window in the page's language, then the
// main window goes back to the main page; outside it nothing.
TEST(PrivacyPage, ScreenshotModeTakesAPictureThenGoesBack) {
  testsupport::XvfbDisplay display;
  ASSERT_TRUE(display.ok());
  tovanatest::ParkedLoop loop;
  CefRefPtr<FakeBrowser> browser = new FakeBrowser("http://tests/privacy.html");
  tovanatest::Context window(browser.get());
  auto page = MakeDelegate(&privacy::CreateProcessMessageDelegates);
  // The expected picture file is removed first, so a file left by an earlier run cannot pass the
  // check below.
  const std::string path = WideToUtf8(Preferences::GetInstance()->GetScreenshotPath(L"xx_privacy.jpg"));
  std::filesystem::remove(path);
  // This message arrives while screenshot mode is off, so it must take no picture.
  EXPECT_TRUE(Deliver(page, browser, TextMessage("privacy", "{\"id\": \"UIUpdated\", \"lng\": \"xx\"}")));
  Preferences::GetInstance()->screenshotMode = true;
  // With the mode on, the picture is still expected under "xx", the language of the first message,
  // not under the path-like "../x/x".
  EXPECT_TRUE(Deliver(page, browser, TextMessage("privacy", "{\"id\": \"UIUpdated\", \"lng\": \"../x/x\"}")));
  // The return to the main page comes after the picture, so the first load marks the point where
  // the file should exist.
  ASSERT_TRUE(testsupport::WaitFor([&] { return !browser->frame()->loads().empty(); }));
  Preferences::GetInstance()->screenshotMode = false;
  EXPECT_EQ(browser->frame()->loads(), std::vector<std::string>{kMainPageUrl}) << "one picture, one return";
  const std::string jpeg = testsupport::ReadFile(path);
  std::filesystem::remove(path);
  ASSERT_GT(jpeg.size(), 3u);
  // The three bytes FF D8 FF open every JPEG file.
  EXPECT_EQ(jpeg.substr(0, 3), "\xFF\xD8\xFF") << "not a JPEG";
}

// The window closes while a picture waits for the page to settle: the
// delegate's end stops that snapshot thread and joins it, so no picture is
// taken and the window is not sent anywhere later. A second window's
// picture, asked for after, shows that the first one's time has passed.
TEST(PrivacyPage, AClosedWindowTakesNoLatePicture) {
  testsupport::XvfbDisplay display;
  ASSERT_TRUE(display.ok());
  tovanatest::ParkedLoop loop;
  CefRefPtr<FakeBrowser> browser = new FakeBrowser("http://tests/privacy.html");
  tovanatest::Context window(browser.get());
  auto picture = [](const wchar_t* name) { return WideToUtf8(Preferences::GetInstance()->GetScreenshotPath(name)); };
  for (const wchar_t* name : {L"aa_privacy.jpg", L"bb_privacy.jpg"}) std::filesystem::remove(picture(name));
  Preferences::GetInstance()->screenshotMode = true;

  auto closing = MakeDelegate(&privacy::CreateProcessMessageDelegates);
  EXPECT_TRUE(Deliver(closing, browser, TextMessage("privacy", "{\"id\": \"UIUpdated\", \"lng\": \"aa\"}")));
  // Dropping the only reference ends the delegate while its picture may still be waiting.
  closing = nullptr;  // the window's handler lets its delegates go

  auto next = MakeDelegate(&privacy::CreateProcessMessageDelegates);
  EXPECT_TRUE(Deliver(next, browser, TextMessage("privacy", "{\"id\": \"UIUpdated\", \"lng\": \"bb\"}")));
  // Waits for the second delegate's return to the main page. Only one load may appear: a second
  // load would mean the first delegate still acted.
  ASSERT_TRUE(testsupport::WaitFor([&] { return !browser->frame()->loads().empty(); }));
  next = nullptr;
  Preferences::GetInstance()->screenshotMode = false;
  EXPECT_EQ(browser->frame()->loads(), std::vector<std::string>{kMainPageUrl}) << "the closed window's page moved";
  EXPECT_FALSE(std::filesystem::exists(picture(L"aa_privacy.jpg"))) << "the closed window's picture was taken";
  EXPECT_TRUE(std::filesystem::exists(picture(L"bb_privacy.jpg")));
  for (const wchar_t* name : {L"aa_privacy.jpg", L"bb_privacy.jpg"}) std::filesystem::remove(picture(name));
}

// ---- Setting ---------------------------------------------------------------------

// Control codes and characters reach the receiver only while this sender is
// its host.
TEST(SettingPage, CodesReachTheReceiverOnlyWhileHost) {
  tovanatest::ParkedLoop loop;
  ConnectedEngines engines;
  // The sender starts as guest, so the presses below must be dropped until the host role is
  // assigned.
  ASSERT_NO_FATAL_FAILURE(engines.Connect("guest"));
  auto page = MakeDelegate(&setting::CreateProcessMessageDelegates);
  CefRefPtr<FakeBrowser> browser = new FakeBrowser("http://tests/setting.html");
  EXPECT_TRUE(Deliver(page, browser, TextMessage("setting", "{\"id\": \"load\"}")));
  // "Fake TV" is the connected fake receiver's name, sent as the second argument after "setName".
  EXPECT_EQ(LastSent(browser), "setting: setName | Fake TV");

  auto press = [&] {
    // The code goes on "setting" and the characters go on "setting.keycode". Each is taken
    // whatever the role; only forwarding depends on it.
    EXPECT_TRUE(Deliver(page, browser, IntMessage("setting", 14)));
    for (int character : {65, 31, 129, -1, 128, 32, -2})
      EXPECT_TRUE(Deliver(page, browser, IntMessage("setting.keycode", character)));
  };
  press();  // as guest: dropped
  // From here the same presses must be forwarded.
  ASSERT_NO_FATAL_FAILURE(engines.AssignRole(2, "host"));
  press();
  // The fake prints the control records in the order they came.
  for (const char* record :
       {"RECORD 4 \"1:14\"", "RECORD 5 \"10:65\"", "RECORD 5 \"10:-1\"", "RECORD 7 \"10:-128\"", "RECORD 5 \"10:32\""})
    EXPECT_NE(engines.fake.WaitFor(record), "") << record;
  // Each value is counted once, from the host press, which shows the guest press sent nothing.
  EXPECT_EQ(engines.fake.Count("\"1:14\""), 1u) << "a code went out while guest";
  EXPECT_EQ(engines.fake.Count("\"10:65\""), 1u) << "a character went out while guest";
  // None of 31, 129 or -2 may go out. 129 is also checked as -127, since 128 goes out as -128.
  EXPECT_EQ(engines.fake.Count("\"10:31\"") + engines.fake.Count("\"10:129\"") + engines.fake.Count("\"10:-127\"") +
                engines.fake.Count("\"10:-2\""),
            0u);
}

TEST(SettingPage, BadMessagesAndTheKeepTopologyCode) {
  // The engines are started here so the display core exists for the topology check.
  ASSERT_TRUE(app::StartEngines());
  auto page = MakeDelegate(&setting::CreateProcessMessageDelegates);
  CefRefPtr<FakeBrowser> browser = new FakeBrowser("http://tests/setting.html");
  testsupport::LogCapture log;
  // A "setting" message with no argument is declined and logged.
  EXPECT_FALSE(Deliver(page, browser, Message("setting")));
  EXPECT_TRUE(log.Contains("Invalid requesting message"));
  // A keycode with no argument is logged but still taken, unlike the plain "setting" message
  // above.
  EXPECT_TRUE(Deliver(page, browser, Message("setting.keycode")));
  EXPECT_TRUE(log.Contains("Invalid keycode message"));
  EXPECT_FALSE(Deliver(page, browser, TextMessage("Setting", "{\"id\": \"load\"}")));
  EXPECT_TRUE(Deliver(page, browser, TextMessage("setting", "{\"id\": \"load\"}")));
  // With no receiver connected, the name argument is empty but still sent.
  EXPECT_EQ(LastSent(browser), "setting: setName | ") << "no receiver connected";
  // 107 keeps the display topology even without a receiver.
  ASSERT_FALSE(g_displayCore->m_keepTopology.load());
  EXPECT_TRUE(Deliver(page, browser, IntMessage("setting", 107)));
  EXPECT_TRUE(g_displayCore->m_keepTopology.load());
  app::StopEngines();
}

// ---- Guide -----------------------------------------------------------------------

TEST(GuidePage, OnlyWebAddressesAreHandedToTheDesktop) {
  const struct {
    const char* url;
    bool web;
  } cases[] = {
      {"https://www.example.com/support/faq", true},
      {"HTTP://example.com", true},
      {"http://127.0.0.1:9/", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com/", false},
      {"https://", false},
      {"support/faq", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::IsWebAddress(c.url), c.web) << c.url;
  std::string error;
  // Refusing an address also fills in the error text.
  EXPECT_FALSE(platform::OpenInWebBrowser("file:///etc/passwd", &error));
  EXPECT_NE(error, "");
}

// The support page opens in the browser the desktop names for https: here a
// script of the test's, found through the XDG folders it points to.
TEST(GuidePage, TheSupportPageOpensInTheUsersWebBrowser) {
  testsupport::TempDir dir;
  const std::string opened = dir.File("opened");
  const std::string handler = dir.File("browser.sh");
  // The script writes to a ".part" file and then renames it, so the file the test waits for only
  // appears once it is complete.
  testsupport::WriteFile(
      handler, "#!/bin/sh\nprintf '%s' \"$1\" > " + opened + ".part && mv " + opened + ".part " + opened + "\n");
  ASSERT_EQ(chmod(handler.c_str(), 0755), 0);
  std::filesystem::create_directories(dir.File("data/applications"));
  std::filesystem::create_directories(dir.File("config"));
  // The "%u" in Exec hands the address to the script as its first argument.
  testsupport::WriteFile(dir.File("data/applications/tovana-test-browser.desktop"),
                         "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + handler +
                             " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n");
  // Makes the test's entry the default handler for both http and https.
  testsupport::WriteFile(dir.File("config/mimeapps.list"),
                         "[Default Applications]\nx-scheme-handler/https=tovana-test-browser.desktop\n"
                         "x-scheme-handler/http=tovana-test-browser.desktop\n");
  // GIO reads these at its first use, which is below.
  setenv("XDG_DATA_HOME", dir.File("data").c_str(), 1);
  setenv("XDG_DATA_DIRS", dir.File("data").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", dir.File("config").c_str(), 1);
  // The old value is kept so it can be restored after the faq check. If the variable was unset, it
  // is restored as an empty string.
  const std::string config_home = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
  setenv("XDG_CONFIG_HOME", dir.File("config").c_str(), 1);

  auto page = MakeDelegate(&guide::CreateProcessMessageDelegates);
  CefRefPtr<FakeBrowser> browser = new FakeBrowser("http://tests/guide.html");
  // "faq" opens the maker's support page, and the script records that address.
  EXPECT_TRUE(Deliver(page, browser, TextMessage("guide", "{\"id\": \"faq\"}")));
  EXPECT_TRUE(testsupport::WaitFor([&] { return std::filesystem::exists(opened); })) << "no browser was started";
  EXPECT_EQ(testsupport::ReadFile(opened), std::string(tovana::kMakerSite) + "/support/faq");
  setenv("XDG_CONFIG_HOME", config_home.c_str(), 1);

  // "back" loads the main page in the page's own frame. The browser script is not involved.
  EXPECT_TRUE(Deliver(page, browser, TextMessage("guide", "{\"id\": \"back\"}")));
  EXPECT_EQ(browser->frame()->loads(), std::vector<std::string>{kMainPageUrl});
  EXPECT_TRUE(Deliver(page, browser, Message("guide")));
  EXPECT_EQ(LastSent(browser), "guide:");
  // Another page's name is declined even when the JSON is one this page knows.
  EXPECT_FALSE(Deliver(page, browser, TextMessage("setting", "{\"id\": \"faq\"}")));
}

// ---- Split screen ------------------------------------------------------------------

TEST(SplitScreenPage, LayoutRequestsAndReports) {
  tovanatest::ParkedLoop loop;
  CefRefPtr<FakeBrowser> main = new FakeBrowser("http://tests/main.html");
  // The main window's context makes the layout reports below go to this fake's frame.
  tovanatest::Context window(main.get());
  ASSERT_TRUE(app::StartEngines());
  {
    auto page = MakeDelegate(&SplitScreen::CreateProcessMessageDelegates);
    CefRefPtr<FakeBrowser> browser = new FakeBrowser("http://tests/splitscreen.html");
    testsupport::LogCapture log;
    const struct {
      const char* id;
      int value, count, position;
    } cases[] = {{"split2", 9, 2, 2}, {"split1", 16, 4, 1}, {"splitFull", 4, 1, 1}, {"splitR", 10, 2, 3}};
    for (const auto& c : cases) {
      EXPECT_TRUE(Deliver(page, browser,
                          TextMessage("splitscreen", std::string("{\"id\": \"") + c.id +
                                                         "\", \"value\": " + std::to_string(c.value) + "}")));
      const std::string expected =
          ">>> request stream, split count: " + std::to_string(c.count) + ", position: " + std::to_string(c.position);
      // The request (its connect may wait on the receiver) goes out from the hub's worker.
      EXPECT_TRUE(testsupport::WaitFor([&] { return log.Contains(expected); })) << c.id << " " << c.value;
    }
    // A missing value, a non-numeric value, an int instead of text, or another page's name are all
    // declined. Bad JSON and disconnectAll without a receiver are still taken.
    EXPECT_FALSE(Deliver(page, browser, TextMessage("splitscreen", "{\"id\": \"splitL\"}"))) << "no value";
    EXPECT_FALSE(Deliver(page, browser, TextMessage("splitscreen", "{\"id\": \"splitL\", \"value\": \"x\"}")));
    EXPECT_FALSE(Deliver(page, browser, IntMessage("splitscreen", 3))) << "no text";
    EXPECT_FALSE(Deliver(page, browser, TextMessage("main", "{\"id\": \"update\"}")));
    EXPECT_TRUE(Deliver(page, browser, TextMessage("splitscreen", "{broken"))) << "bad JSON is handled";
    EXPECT_TRUE(Deliver(page, browser, TextMessage("splitscreen", "{\"id\": \"disconnectAll\"}"))) << "no receiver";

    // The hub reports a layout: the main window's page hears it.
    EXPECT_TRUE(Deliver(page, browser, TextMessage("splitscreen", "{\"id\": \"update\"}")));
    // Before any change, the report carries zero count and position, followed by a false flag.
    EXPECT_EQ(LastSent(main), "splitscreen.updateui: {\"Count\":\"0\",\"Position\":\"0\"}\n | false");
    // A change from the display core reaches the main page at once and also stores the count as a
    // preference.
    g_displayCore->NotifyChange(2, 1);
    EXPECT_EQ(LastSent(main), "splitscreen.updateui: {\"Count\":\"2\",\"Position\":\"1\"}\n | false");
    EXPECT_EQ(WideToUtf8(Preferences::GetInstance()->Get(L"TOVANA_FLOW.CUR_SPLIT_CNT")), "2");
    EXPECT_TRUE(browser->frame()->sent().empty()) << "reports go to the main window's page";
  }
  // A delegate that is gone hears nothing.
  const size_t heard = main->frame()->sent().size();
  g_displayCore->NotifyChange(4, 3);
  EXPECT_EQ(main->frame()->sent().size(), heard);
  // Stops the engines started above, so later tests begin without them.
  app::StopEngines();
}
