#pragma once
// The notes page's cefQuery requests (http://tests/ovnote.html and the pages
// under http://tests/ovnote/ only): the note folder ("ovnote" in the settings
// folder) with its pictures and "manifest.json", the export of the folder to
// a zip archive, the cloud sign-in page and the upload to the cloud's note
// service. A request is a JSON object whose "id" names it.
//
// Picture names are bare names ([A-Za-z0-9._-], no ".."), so nothing is read
// or written outside the folder; write errors are answered as failures; an
// export whose dialog is cancelled is answered with a failure, so the page
// does not wait for ever.
//
// The upload runs on the handler's worker, never on the UI thread, and is
// answered when it ends: done, failed, or ended by its overall limit. The
// handler's end ends an upload under way (unanswered: its page has gone).
#include <chrono>
#include <map>
#include <memory>
#include <string>

#include <json/json.h>

#include "brovix/Tovana/FileChooser.h"
#include "brovix/Tovana/QueryWorker.h"
#include "cef/cef_browser.h"
#include "cef/cef_message_router.h"

namespace client {
namespace ovnote {

class Handler : public CefMessageRouterBrowserSide::Handler {
 public:
  using Callback = CefRefPtr<CefMessageRouterBrowserSide::Callback>;
  using Tree = Json::Value;
  // Failure codes the page acts on.
  enum ErrorCode { kWriteFailed = 0, kExportFailed = -1, kBadRequest = -3, kSignInNeeded = 1, kUploadFailed = 2 };
  // How long a whole upload (the manifest, every picture, the close) may
  // take.
  static constexpr std::chrono::milliseconds kUploadLimit = std::chrono::minutes(10);

  explicit Handler(std::shared_ptr<tovana::IFileChooser> chooser = tovana::MakeNativeFileChooser(),
                   std::chrono::milliseconds upload_limit = kUploadLimit);
  ~Handler() override;

  bool OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64_t query_id, const std::string& request,
               bool persistent, Callback callback) override;

  const std::string& folder() const { return folder_; }
  // Writes the files of the note folder into a zip archive at `target`
  // (replacing a file there), every entry under "ovnote/". False with a
  // reason on failure, and no archive left behind.
  static bool ExportZip(const std::string& folder, const std::string& target, std::string* error);
  // [A-Za-z0-9._-]+ without "..".
  static bool IsBareName(const std::string& name);

 private:
  using Request = bool (Handler::*)(CefRefPtr<CefBrowser> browser, const Tree& request, Callback callback);
  bool Load(CefRefPtr<CefBrowser>, const Tree&, Callback) { return true; }
  bool SaveImg(CefRefPtr<CefBrowser> browser, const Tree& request, Callback callback);
  bool SaveJson(CefRefPtr<CefBrowser> browser, const Tree& request, Callback callback);
  bool GetInfo(CefRefPtr<CefBrowser> browser, const Tree& request, Callback callback);
  bool ClearAll(CefRefPtr<CefBrowser> browser, const Tree& request, Callback callback);
  bool ExportLocal(CefRefPtr<CefBrowser> browser, const Tree& request, Callback callback);
  bool SSOLogin(CefRefPtr<CefBrowser> browser, const Tree& request, Callback callback);
  bool DeleteImg(CefRefPtr<CefBrowser> browser, const Tree& request, Callback callback);
  bool ExportToOvKeep(CefRefPtr<CefBrowser> browser, const Tree& request, Callback callback);
  // The upload itself, on the worker.
  void Upload(const Tree& data, Callback callback);
  // One exchange with the note service: true when its reply is a JSON object
  // whose "status" is true; `reply` holds the object (empty when not JSON).
  static bool Judge(const std::string& text, Tree* reply);
  // A string member, "" when missing or not a string.
  static std::string Text(const Tree& tree, const char* name);

  const std::shared_ptr<tovana::IFileChooser> chooser_;
  const std::map<std::string, Request> requests_;
  const std::string folder_;
  const std::string manifest_;
  const std::chrono::milliseconds upload_limit_;
  tovana::QueryWorker worker_;  // the uploads
};

}  // namespace ovnote

// Has every client handler's router take a notes handler of its own.
void ServeNotesPage();

}  // namespace client
