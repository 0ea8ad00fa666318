// A real page in a real WebKit view, under a private Xvfb: the page's
// app.sendMessage reaches the program with its typed list, a message from the
// program reaches the page's callback, and cefQuery gets both kinds of reply.
#include <gtest/gtest.h>
#include <glib.h>

#include <cstdlib>
#include <map>
#include <vector>

#include "cef/cef_app.h"
#include "cef/cef_browser.h"
#include "cef/cef_message_router.h"
#include "cef/cef_task.h"
#include "xvfb_display.h"

namespace {

const char kPage[] = R"(<!doctype html><title>bridge</title><script>
app.setMessageCallback('fromProgram', function(name, args) {
  app.sendMessage('echo', [name, args]);
  return true;
});
app.sendMessage('typed', [1, 1.5, true, 'a', [2], null, {}]);
app.sendMessage('bare');
cefQuery({request: 'good', onSuccess: function(r) { app.sendMessage('querySuccess', [r]); },
          onFailure: function(c, m) { app.sendMessage('wrong', [c, m]); }});
cefQuery({request: 'bad', onSuccess: function(r) { app.sendMessage('wrong', [r]); },
          onFailure: function(c, m) { app.sendMessage('queryFailure', [c, m]); }});
try { app.sendMessage('', []); } catch (e) { app.sendMessage('threw', [String(e.message || e)]); }
</script>)";

class Client : public CefClient, public CefLoadHandler, public CefRequestHandler,
               public CefMessageRouterBrowserSide::Handler {
 public:
  // The resource manager serves kPage for the one bridge address the browser opens, and the router
  // gets this object as its only query handler.
  Client() : manager_(new CefResourceManager()), router_(CefMessageRouterBrowserSide::Create(CefMessageRouterConfig())) {
    manager_->AddContentProvider("http://tests/bridge.html", kPage, "text/html", 0, "");
    router_->AddHandler(this, false);
  }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override {
    // The router gets the first look because cefQuery requests arrive as process messages too;
    // those it takes never land in received, so received holds only the page's own sendMessage
    // calls.
    if (router_->OnProcessMessageReceived(browser, frame, source, message)) return true;
    // The list is copied out of the message, and keying by name means a second message with the
    // same name replaces the first.
    received[message->GetName()] = message->GetArgumentList()->Copy();
    // The script registers the fromProgram callback before it sends 'typed', so replying here
    // finds the callback in place and should produce the 'echo' message.
    if (message->GetName() == "typed") {
      CefRefPtr<CefProcessMessage> reply = CefProcessMessage::Create("fromProgram");
      CefRefPtr<CefListValue> args = reply->GetArgumentList();
      args->SetString(0, "audioStatus");
      args->SetBool(1, true);
      args->SetDouble(2, 0.25);
      // A dictionary in slot 3 lets the test check what the page receives for it: the echo comes
      // back with that slot as null.
      args->SetDictionary(3, CefDictionaryValue::Create());
      frame->SendProcessMessage(PID_RENDERER, reply);
    }
    // Six distinct names end the wait: typed, bare, echo, querySuccess, queryFailure and threw.
    if (received.size() >= 6) CefQuitMessageLoop();
    return true;
  }
  bool OnQuery(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int64_t, const std::string& request, bool,
               CefRefPtr<CefMessageRouterBrowserSide::Callback> callback) override {
    // The success text carries an apostrophe and double quotes, so the test also shows that
    // quoting survives the trip to the page's onSuccess.
    if (request == "good")
      callback->Success("it's \"fine\"");
    else
      callback->Failure(42, "no such thing");
    // Every request counts as handled here, whether it was answered with Success or Failure.
    return true;
  }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                   CefRefPtr<CefRequest> request) override {
    // Every resource load goes through the manager, which knows only the bridge address.
    return manager_->HandleRequest(request);
  }
  void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int, const std::string& text, const std::string& url) override {
    // Errors are kept rather than asserted here, and the test body reports each one after the loop
    // ends.
    load_errors.push_back(url + ": " + text);
  }

  // These fields are public so the test body can read them after the message loop returns.
  std::map<std::string, CefRefPtr<CefListValue>> received;
  std::vector<std::string> load_errors;

 private:
  CefRefPtr<CefResourceManager> manager_;
  CefRefPtr<CefMessageRouterBrowserSide> router_;
};

TEST(PageBridge, MessagesBothWaysAndQueries) {
  testsupport::XvfbDisplay display;
  ASSERT_TRUE(display.ok());
  CefSettings settings;
  settings.web_extensions_path = TOVANA_WEBEXT_DIR;
  ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr));
  {
    CefRefPtr<Client> client = new Client();
    CefRefPtr<CefBrowser> browser = CefBrowserHost::CreateBrowserSync(CefWindowInfo(), client.get(), "http://tests/bridge.html", CefBrowserSettings());
    ASSERT_TRUE(browser);
    // If the six messages never come, this quits the loop after 60 seconds, and the assertions
    // below then name what is missing.
    CefPostDelayedTask(TID_UI, CefCreateClosureTask([] { CefQuitMessageLoop(); }), 60000);
    CefRunMessageLoop();

    for (const std::string& e : client->load_errors) ADD_FAILURE() << "load error " << e;
    ASSERT_TRUE(client->received.count("typed"));
    CefRefPtr<CefListValue> typed = client->received["typed"];
    ASSERT_EQ(typed->GetSize(), 7u);
    // The page's 1 must arrive as an integer and its 1.5 as a double, not both as doubles.
    EXPECT_EQ(typed->GetType(0), VTYPE_INT);
    EXPECT_EQ(typed->GetInt(0), 1);
    EXPECT_EQ(typed->GetType(1), VTYPE_DOUBLE);
    EXPECT_EQ(typed->GetDouble(1), 1.5);
    EXPECT_TRUE(typed->GetBool(2));
    EXPECT_EQ(typed->GetString(3), "a");
    ASSERT_TRUE(typed->GetList(4));
    EXPECT_EQ(typed->GetList(4)->GetInt(0), 2);
    EXPECT_EQ(typed->GetType(5), VTYPE_NULL);
    EXPECT_EQ(typed->GetType(6), VTYPE_NULL) << "objects arrive as null slots";

    ASSERT_TRUE(client->received.count("bare"));
    EXPECT_EQ(client->received["bare"]->GetSize(), 0u);

    ASSERT_TRUE(client->received.count("echo")) << "the page's callback did not answer";
    CefRefPtr<CefListValue> echo = client->received["echo"];
    EXPECT_EQ(echo->GetString(0), "fromProgram");
    ASSERT_TRUE(echo->GetList(1));
    EXPECT_EQ(echo->GetList(1)->GetString(0), "audioStatus");
    EXPECT_TRUE(echo->GetList(1)->GetBool(1));
    EXPECT_EQ(echo->GetList(1)->GetDouble(2), 0.25);
    // Slot 3 held an empty dictionary on the way out and shows up as null on the way back.
    EXPECT_EQ(echo->GetList(1)->GetType(3), VTYPE_NULL) << "dictionaries reach pages as null";

    ASSERT_TRUE(client->received.count("querySuccess"));
    EXPECT_EQ(client->received["querySuccess"]->GetString(0), "it's \"fine\"");
    ASSERT_TRUE(client->received.count("queryFailure"));
    EXPECT_EQ(client->received["queryFailure"]->GetInt(0), 42);
    EXPECT_EQ(client->received["queryFailure"]->GetString(1), "no such thing");
    ASSERT_TRUE(client->received.count("threw"));
    // Sending with an empty name throws in the page, and the caught message must mention invalid
    // arguments.
    EXPECT_NE(client->received["threw"]->GetString(0).find("Invalid method arguments"), std::string::npos);
    // 'wrong' is sent only when a query's reply reaches the opposite callback.
    EXPECT_FALSE(client->received.count("wrong"));
  }
  CefShutdown();
}

}  // namespace
