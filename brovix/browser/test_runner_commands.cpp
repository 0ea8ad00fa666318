// The developer test commands and the prompt handler.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>

#include "brovix/browser/main_context.h"
#include "brovix/browser/main_message_loop.h"
#include "brovix/browser/root_window_manager.h"
#include "brovix/browser/test_runner.h"
#include "cef/cef_app.h"
#include "cef/cef_task.h"
#include "core/Preferences.h"
#include "core/string_util.h"

namespace client {
namespace test_runner {
namespace {

// PromptScript puts this prefix and the type before the prompt's answer, and
// PromptHandler::OnQuery accepts only requests that start with it.
constexpr char kPromptPrefix[] = "Prompt.";
constexpr char kPromptFPS[] = "FPS";
constexpr char kPromptDSF[] = "DSF";
// The outside page of the popup command, unless the setting
// Shell.PopupTestUrl names another.
constexpr char kPopupTestPage[] = "https://www.example.org/";
constexpr char kPdfDefaultFile[] = "output.pdf";
constexpr char kTraceDefaultFile[] = "trace.txt";

// The alert that tells what became of a file a command wrote.
std::string FileOutcome(const std::string& path, bool ok) {
  // For example, FileOutcome("out.pdf", false) gives: File "out.pdf" failed to save.
  return "File \"" + path + "\" " + (ok ? "saved successfully." : "failed to save.");
}

// Off the UI thread the command goes there: true when it was handed over.
bool PostedToUi(std::function<void()> command) {
  // On the UI thread it returns false and the caller goes on. Elsewhere the closure, which calls
  // the same command again, is queued for the UI thread and the caller returns.
  if (CefCurrentlyOn(TID_UI)) return false;
  CefPostTask(TID_UI, CefCreateClosureTask(std::move(command)));
  return true;
}

// A save dialog (with the overwrite prompt) that offers the file of that
// name in the download folder, or the bare name where there is none; the
// dialog keeps the client until its answer.
void RunSaveDialog(CefRefPtr<CefBrowser> browser, const std::string& default_file,
                   const std::vector<std::string>& accept_filters, CefRefPtr<CefRunFileDialogCallback> client) {
  std::string path;
  // With no MainContext, or no download path, the dialog offers just the bare file name.
  if (MainContext* context = MainContext::Get()) path = context->GetDownloadPath(default_file);
  browser->GetHost()->RunFileDialog(FILE_DIALOG_SAVE | FILE_DIALOG_OVERWRITEPROMPT_FLAG, std::string(),
                                    path.empty() ? default_file : path, accept_filters, 0, client);
}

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
  void OnPdfPrintFinished(const std::string& path, bool ok) override { Alert(browser_, FileOutcome(path, ok)); }

 private:
  CefRefPtr<CefBrowser> browser_;
};

// The PDF command's save dialog: a chosen file gets the page, with the
// page's address for its header and footer.
class PdfDialogClient : public CefRunFileDialogCallback {
 public:
  explicit PdfDialogClient(CefRefPtr<CefBrowser> browser) : browser_(browser) {}
  void Run() { RunSaveDialog(browser_, kPdfDefaultFile, {".pdf"}, this); }
  void OnFileDialogDismissed(int, const std::vector<std::string>& file_paths) override {
    // A cancelled dialog returns no paths, so nothing is printed and no alert is shown.
    if (file_paths.empty()) return;
    CefPdfPrintSettings settings;
    settings.header_footer_enabled = true;
    settings.header_footer_url = browser_->GetMainFrame()->GetURL();
    // The host holds the ref-counted PdfPrintClient until it reports the outcome.
    browser_->GetHost()->PrintToPDF(file_paths[0], settings, new PdfPrintClient(browser_));
  }

 private:
  CefRefPtr<CefBrowser> browser_;
};

// The End Tracing command's save dialog and then the trace's end: a chosen
// file gets the trace and, once the layer has written it, the alert; a
// dialog closed without one drops the trace and tells nothing. The layer
// keeps the client until its last callback.
class TraceDialogClient : public CefRunFileDialogCallback, public CefEndTracingCallback {
 public:
  explicit TraceDialogClient(CefRefPtr<CefBrowser> browser) : browser_(browser) {}
  void Run() { RunSaveDialog(browser_, kTraceDefaultFile, {}, this); }
  void OnFileDialogDismissed(int, const std::vector<std::string>& file_paths) override {
    if (file_paths.empty())
      CefEndTracing(std::string(), nullptr);
    else
      CefEndTracing(file_paths[0], this);
  }
  // The callback carries no success flag, so the alert always reports the file as saved.
  void OnEndTracingComplete(const std::string& path) override { Alert(browser_, FileOutcome(path, true)); }

 private:
  CefRefPtr<CefBrowser> browser_;
};

void RunPopupWindowTest(CefRefPtr<CefBrowser> browser) {
  // The setting is stored as a wide string and converted to UTF-8 for the script.
  std::string url = WideToUtf8(Preferences::GetInstance()->Get(L"Shell.PopupTestUrl"));
  if (url.empty()) url = kPopupTestPage;
  // JsStringLiteral puts the URL into the script as a quoted string literal, so the page itself
  // opens the popup.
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
  // Without a context or a window manager the command does nothing.
  if (!manager) return;
  RootWindowConfig config;
  config.with_controls = true;
  // The new window renders off-screen exactly when the browser it was opened from does.
  config.with_osr = browser->GetHost()->IsWindowRenderingDisabled();
  manager->CreateRootWindowFromConfig(config);
}

}  // namespace

std::string SourcePage(const std::string& label, const std::string& text) {
  // For example, "<b>" becomes "&lt;b&gt;" inside the <pre> block.
  return "<html><body bgcolor=\"white\">" + label + ":<pre>" +
         StringReplace(StringReplace(text, "<", "&lt;"), ">", "&gt;") + "</pre></body></html>";
}

void ModifyZoom(CefRefPtr<CefBrowser> browser, double delta) {
  // The zoom is changed on the UI thread, so a call from another thread posts itself there and
  // returns.
  if (!CefCurrentlyOn(TID_UI)) {
    CefPostTask(TID_UI, CefCreateClosureTask([browser, delta] { ModifyZoom(browser, delta); }));
    return;
  }
  // The step is relative: at zoom level 1.0, zoom in (+0.5) gives 1.5 and zoom out (-0.5) gives
  // 0.5.
  browser->GetHost()->SetZoomLevel(browser->GetHost()->GetZoomLevel() + delta);
}

std::string PromptScript(const std::string& type, const std::string& label, const std::string& default_value) {
  // For example, PromptScript("FPS", "Enter FPS", "30") sends 'Prompt.FPS:' plus the user's
  // answer, such as "Prompt.FPS:60". A cancelled prompt returns null, and string concatenation
  // turns it into "Prompt.FPS:null".
  return "window.cefQuery({'request': '" + std::string(kPromptPrefix) + type + ":' + prompt('" + label + "', '" +
         default_value + "')});";
}

void Prompt(CefRefPtr<CefBrowser> browser, const std::string& type, const std::string& label,
            const std::string& default_value) {
  CefRefPtr<CefFrame> frame = browser->GetMainFrame();
  // The script runs in the main frame, with that frame's URL as its source URL.
  frame->ExecuteJavaScript(PromptScript(type, label, default_value), frame->GetURL(), 0);
}

void PromptFPS(CefRefPtr<CefBrowser> browser) {
  if (!CefCurrentlyOn(TID_UI)) {
    CefPostTask(TID_UI, CefCreateClosureTask([browser] { PromptFPS(browser); }));
    return;
  }
  // The prompt offers the browser's current windowless frame rate as its default.
  Prompt(browser, kPromptFPS, "Enter FPS", std::to_string(browser->GetHost()->GetWindowlessFrameRate()));
}

void PromptDSF(CefRefPtr<CefBrowser> browser) {
  MainMessageLoop* loop = MainMessageLoop::Get();
  // The root window is read on the main message loop's thread; without a loop the prompt runs on
  // the calling thread.
  if (loop && !loop->RunsTasksOnCurrentThread()) {
    loop->PostClosure([browser] { PromptDSF(browser); });
    return;
  }
  CefRefPtr<RootWindow> root_window = RootWindow::GetForBrowser(browser->GetIdentifier());
  // A browser with no root window gets no prompt.
  if (!root_window) return;
  char text[32];
  // %g drops trailing zeros: 1.5 becomes "1.5" and 2.0 becomes "2".
  std::snprintf(text, sizeof(text), "%g", static_cast<double>(root_window->GetDeviceScaleFactor()));
  Prompt(browser, kPromptDSF, "Enter Device Scale Factor", text);
}

void PrintToPDF(CefRefPtr<CefBrowser> browser) {
  if (PostedToUi([browser] { PrintToPDF(browser); })) return;
  // The client is ref-counted; the dialog keeps it alive until it answers.
  CefRefPtr<PdfDialogClient> client = new PdfDialogClient(browser);
  client->Run();
}

void BeginTracing() {
  if (PostedToUi([] { BeginTracing(); })) return;
  CefBeginTracing(std::string(), nullptr);
}

void EndTracing(CefRefPtr<CefBrowser> browser) {
  if (PostedToUi([browser] { EndTracing(browser); })) return;
  CefRefPtr<TraceDialogClient> client = new TraceDialogClient(browser);
  client->Run();
}

void MuteAudio(CefRefPtr<CefBrowser> browser, bool mute) { browser->GetHost()->SetAudioMuted(mute); }

void RunTest(CefRefPtr<CefBrowser> browser, int id) {
  // A null browser does nothing; an unknown id falls through to the default case.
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
      // Opens the host's print flow for the current page.
      browser->GetHost()->Print();
      break;
    case ID_TESTS_REQUEST:
      RunRequestTest(browser);
      break;
    case ID_TESTS_TRACING_BEGIN:
      BeginTracing();
      break;
    case ID_TESTS_TRACING_END:
      EndTracing(browser);
      break;
    case ID_TESTS_ZOOM_IN:
      ModifyZoom(browser, 0.5);
      break;
    case ID_TESTS_ZOOM_OUT:
      ModifyZoom(browser, -0.5);
      break;
    case ID_TESTS_ZOOM_RESET:
      // Sets the zoom back to level 0.0 directly, not by a relative step.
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
      break;
  }
}

bool PromptHandler::OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>, int64_t, const std::string& request,
                            bool, CefRefPtr<CefMessageRouterBrowserSide::Callback> callback) {
  const std::string prefix = kPromptPrefix;
  // Requests without the prefix return false, so the router can offer them to its other handlers.
  if (request.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string rest = request.substr(prefix.size());
  const size_t colon = rest.find(':');
  // "Prompt.FPS" with no colon is not a prompt answer and is refused the same way.
  if (colon == std::string::npos) return false;
  const std::string type = rest.substr(0, colon);
  const std::string value = rest.substr(colon + 1);
  // "null" means the prompt was cancelled: nothing changes, but the query is still answered. A
  // type other than FPS or DSF is answered as well and changes nothing.
  if (value != "null") {
    if (type == kPromptFPS)
      SetFPS(browser, std::atoi(value.c_str()));
    else if (type == kPromptDSF)
      SetDSF(browser, static_cast<float>(std::atof(value.c_str())));
  }
  // Success with an empty result completes the page's cefQuery call.
  callback->Success(std::string());
  return true;
}

void PromptHandler::SetFPS(CefRefPtr<CefBrowser> browser, int fps) {
  // Zero or a negative rate, which also covers text that atoi cannot read, falls back to the frame
  // rate from the application's browser settings.
  if (fps <= 0) {
    CefBrowserSettings settings;
    if (MainContext* context = MainContext::Get()) context->PopulateBrowserSettings(&settings);
    fps = settings.windowless_frame_rate;
  }
  browser->GetHost()->SetWindowlessFrameRate(fps);
}

void PromptHandler::SetDSF(CefRefPtr<CefBrowser> browser, float dsf) {
  // The root window is looked up when the closure runs, so a window that has closed by then is
  // skipped.
  auto apply = [browser, dsf] {
    if (CefRefPtr<RootWindow> root_window = RootWindow::GetForBrowser(browser->GetIdentifier()))
      root_window->SetDeviceScaleFactor(dsf);
  };
  // The scale is applied on the main message loop when there is one, otherwise on the UI thread,
  // and always asynchronously.
  if (MainMessageLoop* loop = MainMessageLoop::Get())
    loop->PostClosure(apply);
  else
    CefPostTask(TID_UI, CefCreateClosureTask(apply));
}

}  // namespace test_runner
}  // namespace client
