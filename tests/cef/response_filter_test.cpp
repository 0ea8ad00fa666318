// A client's filter over the bodies the layer serves for the program's own
// host, on a real page load: a page whose every "q" the filter makes "QQ"
// (more bytes out than in, so output waits for room), a script whose filter
// fails (the script fails to load), and a script the client gives no filter
// (its bytes unchanged).
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>

#include "cef/cef_app.h"
#include "cef/cef_browser.h"
#include "cef/cef_response_filter.h"
#include "cef/cef_stream.h"
#include "cef/cef_task.h"
#include "xvfb_display.h"

namespace {

const size_t kRun = 40000;  // several of the layer's chunks

std::string Page() {
  return "<!doctype html><title>loading</title><pre id=p>" + std::string(kRun, 'q') + R"(</pre>
<script src="http://tests/broken.js" onerror="window.broken = 'failed'"></script>
<script src="http://tests/plain.js"></script>
<script>
window.onload = function () {
  var text = document.getElementById('p').textContent;
  document.title = 'done ' + (text.match(/Q/g) || []).length + ' ' + text.length + ' ' +
                   window.broken + ' ' + window.plain;
};
</script>)";
}

// Every "q" becomes "QQ" (no other "q" on the page); what does not fit the output waits for the next call.
class Doubler : public CefResponseFilter {
 public:
  bool InitFilter() override { return true; }
  FilterStatus Filter(void* data_in, size_t data_in_size, size_t& data_in_read, void* data_out, size_t data_out_size,
                      size_t& data_out_written) override {
    const char* in = static_cast<const char*>(data_in);
    for (size_t i = 0; i < data_in_size; ++i) pending_ += in[i] == 'q' ? std::string("QQ") : std::string(1, in[i]);
    data_in_read = data_in_size;
    data_out_written = std::min(data_out_size, pending_.size());
    std::copy_n(pending_.data(), data_out_written, static_cast<char*>(data_out));
    pending_.erase(0, data_out_written);
    return pending_.empty() ? RESPONSE_FILTER_DONE : RESPONSE_FILTER_NEED_MORE_DATA;
  }

 private:
  std::string pending_;
};

class Failing : public CefResponseFilter {
 public:
  bool InitFilter() override { return true; }
  FilterStatus Filter(void*, size_t, size_t&, void*, size_t, size_t&) override { return RESPONSE_FILTER_ERROR; }
};

class Client : public CefClient, public CefDisplayHandler, public CefRequestHandler {
 public:
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  void OnTitleChange(CefRefPtr<CefBrowser>, const std::string& title) override {
    if (title.rfind("done ", 0) != 0) return;
    this->title = title;
    CefQuitMessageLoop();
  }
  CefRefPtr<CefResourceHandler> GetResourceHandler(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                   CefRefPtr<CefRequest> request) override {
    const std::string url = request->GetURL();
    std::string body;
    if (url == "http://tests/page.html") body = Page();
    if (url == "http://tests/broken.js") body = "window.broken = 'ran';";
    if (url == "http://tests/plain.js") body = "window.plain = 'q-kept';";
    if (body.empty()) return nullptr;
    return new CefStreamResourceHandler(url == "http://tests/page.html" ? "text/html" : "application/javascript",
                                        CefStreamReader::CreateForData(body.data(), body.size()));
  }
  CefRefPtr<CefResponseFilter> GetResourceResponseFilter(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                                         CefRefPtr<CefRequest> request,
                                                         CefRefPtr<CefResponse> response) override {
    std::lock_guard<std::mutex> lock(mutex_);
    EXPECT_TRUE(CefCurrentlyOn(TID_IO)) << "filters are asked for on the IO thread";
    EXPECT_EQ(response->GetStatus(), 200) << "asked once the headers are known";
    asked_.insert(request->GetURL());
    if (request->GetURL() == "http://tests/page.html") return new Doubler();
    if (request->GetURL() == "http://tests/broken.js") return new Failing();
    return nullptr;
  }
  std::set<std::string> asked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }
  std::string title;

 private:
  std::mutex mutex_;
  std::set<std::string> asked_;
};

TEST(ResponseFilter, FiltersTheBodiesOfTheProgramsOwnPages) {
  testsupport::XvfbDisplay display;
  ASSERT_TRUE(display.ok());
  CefSettings settings;
  settings.web_extensions_path = TOVANA_WEBEXT_DIR;
  ASSERT_TRUE(CefInitialize(CefMainArgs(), settings, nullptr, nullptr));
  {
    CefRefPtr<Client> client = new Client();
    CefRefPtr<CefBrowser> page = CefBrowserHost::CreateBrowserSync(CefWindowInfo(), client.get(),
                                                                   "http://tests/page.html", CefBrowserSettings());
    ASSERT_TRUE(page);
    CefPostDelayedTask(TID_UI, CefCreateClosureTask([] { CefQuitMessageLoop(); }), 30000);
    CefRunMessageLoop();
    EXPECT_EQ(client->title, "done " + std::to_string(2 * kRun) + " " + std::to_string(2 * kRun) + " failed q-kept");
    EXPECT_EQ(client->asked(),
              (std::set<std::string>{"http://tests/page.html", "http://tests/broken.js", "http://tests/plain.js"}));
  }
  CefShutdown();
}

// A filter that neither reads nor writes, or writes without end, fails the
// body instead of holding the connection.
TEST(ResponseFilter, FiltersThatWouldNeverEndFail) {
  class Stuck : public CefResponseFilter {
   public:
    bool InitFilter() override { return true; }
    FilterStatus Filter(void*, size_t, size_t& read, void*, size_t, size_t& written) override {
      read = written = 0;
      return RESPONSE_FILTER_NEED_MORE_DATA;
    }
  };
  class Endless : public CefResponseFilter {
   public:
    bool InitFilter() override { return true; }
    FilterStatus Filter(void*, size_t in_size, size_t& read, void* out, size_t out_size, size_t& written) override {
      read = in_size;
      std::fill_n(static_cast<char*>(out), out_size, 'z');
      written = out_size;
      return RESPONSE_FILTER_NEED_MORE_DATA;
    }
  };
  std::string out;
  CefRefPtr<Stuck> stuck = new Stuck();
  EXPECT_FALSE(cef_internal::RunResponseFilter(*stuck, "body", &out, 1 << 20));
  CefRefPtr<Endless> endless = new Endless();
  EXPECT_FALSE(cef_internal::RunResponseFilter(*endless, "body", &out, 1 << 20));
  CefRefPtr<Doubler> doubler = new Doubler();
  EXPECT_TRUE(cef_internal::RunResponseFilter(*doubler, "", &out, 1 << 20));
  EXPECT_EQ(out, "");
}

}  // namespace
