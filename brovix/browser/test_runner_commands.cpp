// The developer test commands and the prompt handler.
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "brovix/browser/main_context.h"
#include "brovix/browser/main_message_loop.h"
#include "brovix/browser/root_window_manager.h"
#include "brovix/browser/test_runner.h"
#include "cef/cef_task.h"
#include "core/Preferences.h"
#include "core/string_util.h"

namespace client {
namespace test_runner {
namespace {

constexpr char kPromptPrefix[] = "Prompt.";
constexpr char kPromptFPS[] = "FPS";
constexpr char kPromptDSF[] = "DSF";
// The outside page of the popup command, unless the setting
// Shell.PopupTestUrl names another.
constexpr char kPopupTestPage[] = "https://www.example.org/";

// Shows what the frame gave as a page of its own.
class PageVisitor : public CefStringVisitor {
 public:
  PageVisitor(CefRefPtr<CefBrowser> browser, std::string label, std::string url)
      : browser_(browser), label_(std::move(label)), url_(std::move(url)) {}
  void Visit(const std::string& text) override { browser_->GetMainFrame()->LoadString(SourcePage(label_, text), url_); }

 private:
  CefRefPtr<CefBrowser> browser_;
  const std::string label_, url_;
};

// The PDF's outcome, told in the page.
class PdfPrintClient : public CefPdfPrintCallback {
 public:
  explicit PdfPrintClient(CefRefPtr<CefBrowser> browser) : browser_(browser) {}
  void OnPdfPrintFinished(const std::string& path, bool ok) override {
    Alert(browser_, "File \"" + path + "\" " + (ok ? "saved successfully." : "failed to save."));
  }

 private:
  CefRefPtr<CefBrowser> browser_;
};

// The PDF command's save dialog: a chosen file gets the page, with the
// page's address for its header and footer.
class PdfDialogClient : public CefRunFileDialogCallback {
 public:
  explicit PdfDialogClient(CefRefPtr<CefBrowser> browser) : browser_(browser) {}
  // The dialog keeps the client until its answer.
  void Run() {
    std::string path;
    if (MainContext* context = MainContext::Get()) path = context->GetDownloadPath("output.pdf");
    browser_->GetHost()->RunFileDialog(FILE_DIALOG_SAVE | FILE_DIALOG_OVERWRITEPROMPT_FLAG, std::string(),
                                       path.empty() ? "output.pdf" : path, {".pdf"}, 0, this);
  }
  void OnFileDialogDismissed(int, const std::vector<std::string>& file_paths) override {
    if (file_paths.empty()) return;
    CefPdfPrintSettings settings;
    settings.header_footer_enabled = true;
    settings.header_footer_url = browser_->GetMainFrame()->GetURL();
    browser_->GetHost()->PrintToPDF(file_paths[0], settings, new PdfPrintClient(browser_));
  }

 private:
  CefRefPtr<CefBrowser> browser_;
};

void RunPopupWindowTest(CefRefPtr<CefBrowser> browser) {
  std::string url = WideToUtf8(Preferences::GetInstance()->Get(L"Shell.PopupTestUrl"));
  if (url.empty()) url = kPopupTestPage;
  browser->GetMainFrame()->ExecuteJavaScript("window.open(" + JsStringLiteral(url) + ");", "about:blank", 0);
}

void RunRequestTest(CefRefPtr<CefBrowser> browser) {
  CefRefPtr<CefRequest> request = CefRequest::Create();
  request->SetURL("http://tests/request");
  const std::string data = "arg1=val1&arg2=val2";
  CefRefPtr<CefPostDataElement> element = CefPostDataElement::Create();
  element->SetToBytes(data.size(), data.data());
  CefRefPtr<CefPostData> post_data = CefPostData::Create();
  post_data->AddElement(element);
  request->SetPostData(post_data);
  CefRequest::HeaderMap headers;
  headers.emplace("X-My-Header", "My Header Value");
  request->SetHeaderMap(headers);
  browser->GetMainFrame()->LoadRequest(request);
}

void RunNewWindowTest(CefRefPtr<CefBrowser> browser) {
  MainContext* context = MainContext::Get();
  RootWindowManager* manager = context ? context->GetRootWindowManager() : nullptr;
  if (!manager) return;
  RootWindowConfig config;
  config.with_controls = true;
  config.with_osr = browser->GetHost()->IsWindowRenderingDisabled();
  manager->CreateRootWindowFromConfig(config);
}

}  // namespace

std::string SourcePage(const std::string& label, const std::string& text) {
  return "<html><body bgcolor=\"white\">" + label + ":<pre>" +
         StringReplace(StringReplace(text, "<", "&lt;"), ">", "&gt;") + "</pre></body></html>";
}

void ModifyZoom(CefRefPtr<CefBrowser> browser, double delta) {
  if (!CefCurrentlyOn(TID_UI)) {
    CefPostTask(TID_UI, CefCreateClosureTask([browser, delta] { ModifyZoom(browser, delta); }));
    return;
  }
  browser->GetHost()->SetZoomLevel(browser->GetHost()->GetZoomLevel() + delta);
}

std::string PromptScript(const std::string& type, const std::string& label, const std::string& default_value) {
  return "window.cefQuery({'request': '" + std::string(kPromptPrefix) + type + ":' + prompt('" + label + "', '" +
         default_value + "')});";
}

void Prompt(CefRefPtr<CefBrowser> browser, const std::string& type, const std::string& label,
            const std::string& default_value) {
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  frame->ExecuteJavaScript(PromptScript(type, label, default_value), frame->GetURL(), 0);
}

void PromptFPS(CefRefPtr<CefBrowser> browser) {
  if (!CefCurrentlyOn(TID_UI)) {
    CefPostTask(TID_UI, CefCreateClosureTask([browser] { PromptFPS(browser); }));
    return;
  }
  Prompt(browser, kPromptFPS, "Enter FPS", std::to_string(browser->GetHost()->GetWindowlessFrameRate()));
}

void PromptDSF(CefRefPtr<CefBrowser> browser) {
  MainMessageLoop* loop = MainMessageLoop::Get();
  if (loop && !loop->RunsTasksOnCurrentThread()) {
    loop->PostClosure([browser] { PromptDSF(browser); });
    return;
  }
  CefRefPtr<RootWindow> root_window = RootWindow::GetForBrowser(browser->GetIdentifier());
  if (!root_window) return;
  char text[32];
  std::snprintf(text, sizeof(text), "%g", static_cast<double>(root_window->GetDeviceScaleFactor()));
  Prompt(browser, kPromptDSF, "Enter Device Scale Factor", text);
}

void PrintToPDF(CefRefPtr<CefBrowser> browser) {
  if (!CefCurrentlyOn(TID_UI)) {
    CefPostTask(TID_UI, CefCreateClosureTask([browser] { PrintToPDF(browser); }));
    return;
  }
  CefRefPtr<PdfDialogClient> client = new PdfDialogClient(browser);
  client->Run();
}

void MuteAudio(CefRefPtr<CefBrowser> browser, bool mute) { browser->GetHost()->SetAudioMuted(mute); }

void RunTest(CefRefPtr<CefBrowser> browser, int id) {
  if (!browser) return;
  switch (id) {
    case ID_TESTS_GETSOURCE:
      browser->GetMainFrame()->GetSource(new PageVisitor(browser, "Source", "http://tests/getsource"));
      break;
    case ID_TESTS_GETTEXT:
      browser->GetMainFrame()->GetText(new PageVisitor(browser, "Text", "http://tests/gettext"));
      break;
    case ID_TESTS_OTHER_TESTS:
      browser->GetMainFrame()->LoadURL("http://tests/other_tests");
      break;
    case ID_TESTS_PLUGIN_INFO:
      // WebKit runs no plug-ins: the list is empty.
      browser->GetMainFrame()->LoadString(
          "<html><head><title>Plugin Info Test</title></head><body bgcolor=\"white\">\n<b>Installed plugins:</b>"
          "\n</body></html>",
          "http://tests/plugin_info");
      break;
    case ID_TESTS_WINDOW_NEW:
      RunNewWindowTest(browser);
      break;
    case ID_TESTS_WINDOW_POPUP:
      RunPopupWindowTest(browser);
      break;
    case ID_TESTS_PRINT:
      browser->GetHost()->Print();
      break;
    case ID_TESTS_REQUEST:
      RunRequestTest(browser);
      break;
    case ID_TESTS_ZOOM_IN:
      ModifyZoom(browser, 0.5);
      break;
    case ID_TESTS_ZOOM_OUT:
      ModifyZoom(browser, -0.5);
      break;
    case ID_TESTS_ZOOM_RESET:
      browser->GetHost()->SetZoomLevel(0.0);
      break;
    case ID_TESTS_OSR_FPS:
      PromptFPS(browser);
      break;
    case ID_TESTS_OSR_DSF:
      PromptDSF(browser);
      break;
    case ID_TESTS_PRINT_TO_PDF:
      PrintToPDF(browser);
      break;
    case ID_TESTS_MUTE_AUDIO:
      MuteAudio(browser, true);
      break;
    case ID_TESTS_UNMUTE_AUDIO:
      MuteAudio(browser, false);
      break;
    default:
      // Tracing has no counterpart in WebKit.
      break;
  }
}

bool PromptHandler::OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>, int64_t, const std::string& request,
                            bool, CefRefPtr<CefMessageRouterBrowserSide::Callback> callback) {
  const std::string prefix = kPromptPrefix;
  if (request.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string rest = request.substr(prefix.size());
  const size_t colon = rest.find(':');
  if (colon == std::string::npos) return false;
  const std::string type = rest.substr(0, colon);
  const std::string value = rest.substr(colon + 1);
  if (value != "null") {
    if (type == kPromptFPS)
      SetFPS(browser, std::atoi(value.c_str()));
    else if (type == kPromptDSF)
      SetDSF(browser, static_cast<float>(std::atof(value.c_str())));
  }
  callback->Success(std::string());
  return true;
}

void PromptHandler::SetFPS(CefRefPtr<CefBrowser> browser, int fps) {
  if (fps <= 0) {
    CefBrowserSettings settings;
    if (MainContext* context = MainContext::Get()) context->PopulateBrowserSettings(&settings);
    fps = settings.windowless_frame_rate;
  }
  browser->GetHost()->SetWindowlessFrameRate(fps);
}

void PromptHandler::SetDSF(CefRefPtr<CefBrowser> browser, float dsf) {
  auto apply = [browser, dsf] {
    if (CefRefPtr<RootWindow> root_window = RootWindow::GetForBrowser(browser->GetIdentifier()))
      root_window->SetDeviceScaleFactor(dsf);
  };
  if (MainMessageLoop* loop = MainMessageLoop::Get())
    loop->PostClosure(apply);
  else
    CefPostTask(TID_UI, CefCreateClosureTask(apply));
}

}  // namespace test_runner
}  // namespace client
