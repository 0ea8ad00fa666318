/*
 * Serves the notes page's cefQuery requests. OnQuery accepts only frames under the notes page
 * address, parses the request as JSON and uses its "id" to pick one member from the constant
 * requests_ table. The picture, manifest, clear and delete requests act on the note folder made in
 * the constructor and answer at once. The zip export answers later, from the file chooser's
 * callback. The upload is posted to worker_ and makes three kinds of request to the note service
 * in order: init, one per picture, then done; each request gets what is left of one overall
 * deadline, and the deadline and cancellation are checked before and after each request.
 */
#include "brovix/Tovana/pages/OvNoteHandler.h"

#include <dirent.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "brovix/Tovana/AppUtil.h"
#include "brovix/Tovana/UrlProvider.h"
#include "brovix/Tovana/cloud/CloudToken.h"
#include "brovix/browser/test_runner.h"
#include "core/BoundedJson.h"
#include "core/HttpCurl.h"
#include "core/Logger.h"
#include "core/Preferences.h"
#include "core/string_util.h"
#include "platform/atomic_file.h"
#include "receiver/RemoteControlApi.h"

namespace client {
namespace ovnote {
namespace {

// OnQuery compares this as a prefix, so the notes page and every address below it match.
constexpr char kNotesPage[] = "http://tests/ovnote";
// Where the sign-in service is asked to send the browser back after login; SSOLogin escapes it
// into the redirectURL parameter.
constexpr char kNotesPageAddress[] = "http://tests/ovnote.html?upload=true";

// An empty indentation makes the writer emit no line breaks or indents. The manifest sent to the
// service and the get-info answer are both written this way.
std::string Compact(const Json::Value& value) {
  Json::StreamWriterBuilder writer;
  writer["indentation"] = "";
  return Json::writeString(writer, value);
}

// True only when the bounded reader reports no fault. Any JSON value passes, not only an object,
// so callers still check the type.
bool ParseJson(const std::string& text, Json::Value* value) {
  return boundedjson::ReadValue(text, value) == boundedjson::Fault::kNone;
}

// Standard Base64 with its padding, nothing else; "" is no picture.
bool IsBase64(const std::string& text) {
  // The length must be a non-zero multiple of 4: "QUJD" passes, "QUJ" fails here.
  if (text.empty() || text.size() % 4 != 0) return false;
  // For "QQ==" the last non-'=' is at 1, so padding is 4 - 1 - 1 = 2. A text made only of '='
  // gives npos, which wraps the sum to the text's own length, always above 2 here.
  const size_t padding = text.size() - text.find_last_not_of('=') - 1;
  if (padding > 2) return false;
  // Every character before the padding must be a letter, digit, '+' or '/'. This refuses an '=' in
  // the middle, e.g. "Q=QQ" fails at index 1.
  for (size_t i = 0; i < text.size() - padding; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '/') return false;
  }
  return true;
}

// lstat does not follow a symbolic link, so a link counts as not regular even when it points at a
// file.
bool IsRegularFile(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The regular files of the folder, by name.
std::vector<std::string> FilesOf(const std::string& folder) {
  std::vector<std::string> names;
  // A folder that cannot be opened gives an empty list.
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name != "." && name != ".." && IsRegularFile(folder + "/" + name)) names.push_back(name);
    }
    closedir(dir);
  }
  // readdir gives no defined order; sorting fixes the order of the archive's entries.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// The requests_ table is const and built once. A new request needs a row here and a member with
// the Request signature.
Handler::Handler(std::shared_ptr<tovana::IFileChooser> chooser, std::chrono::milliseconds upload_limit)
    : chooser_(std::move(chooser)),
      requests_{
          {"load", &Handler::Load},
          {"unload", &Handler::Load},
          {"save-img", &Handler::SaveImg},
          {"save-json", &Handler::SaveJson},
          {"get-info", &Handler::GetInfo},
          {"clear-all", &Handler::ClearAll},
          {"export-local", &Handler::ExportLocal},
          {"sso-login", &Handler::SSOLogin},
          {"delete-img", &Handler::DeleteImg},
          {"exportToOvKeep", &Handler::ExportToOvKeep},
      },
      folder_(WideToUtf8(Preferences::GetDataPath(L"ovnote"))),
      manifest_(folder_ + "/manifest.json"),
      upload_limit_(upload_limit) {
  // The result is ignored, so an existing folder is fine; 0700 applies only to a folder made here.
  mkdir(folder_.c_str(), 0700);
}

// An upload under way would hold the window's close up to its limit.
Handler::~Handler() { worker_.Stop(); }

// Refuses "" and any name containing "..", then allows only letters, digits, '.', '_' and '-'. For
// example "a.png" passes, while "../x", "a/b" and "..png" fail. With no '/' allowed, the name can
// only mean an entry directly inside the folder.
bool Handler::IsBareName(const std::string& name) {
  if (name.empty() || name.find("..") != std::string::npos) return false;
  for (unsigned char c : name) {
    if (!std::isalnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

std::string Handler::Text(const Tree& tree, const char* name) {
  // jsoncpp's const operator[] raises an error on a value that is neither an object nor null, so a
  // non-object is read as null instead.
  const Tree& member = tree.isObject() ? tree[name] : Tree::nullSingleton();
  // A number or boolean member is not converted; it reads as "".
  return member.isString() ? member.asString() : std::string();
}

// For a frame outside the notes page, text that is not a JSON object, or an unknown id, this
// returns false so other router handlers may take the query. A known id always returns true,
// whatever the member returns.
bool Handler::OnQuery(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int64_t, const std::string& request,
                      bool, Callback callback) {
  // sizeof counts the closing NUL, hence the - 1 to get the prefix length.
  if (!frame || frame->GetURL().compare(0, sizeof(kNotesPage) - 1, kNotesPage) != 0) return false;
  Tree tree;
  if (!ParseJson(request, &tree) || !tree.isObject()) return false;
  const auto found = requests_.find(Text(tree, "id"));
  if (found == requests_.end()) return false;
  (this->*found->second)(browser, tree, callback);
  return true;
}

// The name is checked before the data, so a request where both are bad is answered "Bad file
// name". The decoded bytes replace any file of that name and get mode 0600.
bool Handler::SaveImg(CefRefPtr<CefBrowser>, const Tree& request, Callback callback) {
  const std::string name = Text(request, "image-filename");
  const std::string image = Text(request, "image");
  if (!IsBareName(name)) {
    callback->Failure(kBadRequest, "Bad file name");
    return false;
  }
  if (!IsBase64(image)) {
    callback->Failure(kBadRequest, "Bad picture");
    return false;
  }
  // Base64Decode only gets text that IsBase64 accepted, so the input is whole 4-character groups.
  const std::vector<unsigned char> bytes = Base64Decode(image.c_str());
  if (!platform::ReplaceFileAtomically(folder_ + "/" + name, std::string(bytes.begin(), bytes.end()), 0600)) {
    callback->Failure(kWriteFailed, "The picture could not be written");
    return false;
  }
  callback->Success(std::string());
  return true;
}

bool Handler::SaveJson(CefRefPtr<CefBrowser>, const Tree& request, Callback callback) {
  // The "json" member is written without being parsed. A missing or non-string member writes an
  // empty manifest.
  if (!platform::ReplaceFileAtomically(manifest_, Text(request, "json"), 0600)) {
    callback->Failure(kWriteFailed, std::string());
    return false;
  }
  callback->Success(std::string());
  return true;
}

bool Handler::GetInfo(CefRefPtr<CefBrowser>, const Tree&, Callback callback) {
  // The receiver's host name and address are both "" when no current receiver is reported.
  Tree info(Json::objectValue);
  info["meeting-url"] = GetServerUrl<OvKeepUrl>();
  const ProjectorSnapshot receiver = RemoteControlApi::GetCurrentProjector();
  info["hostname"] = receiver ? receiver->m_hostname : std::string();
  info["ip"] = receiver ? IpToString(receiver->m_ip) : std::string();
  // Our own notes page (checked in OnQuery) is the only one to get it.
  info["ugctoken"] = tovana::LoadCloudToken();
  callback->Success(Compact(info));
  return true;
}

bool Handler::ClearAll(CefRefPtr<CefBrowser>, const Tree&, Callback callback) {
  // The folder and everything in it, the manifest included, is removed. The answer is success
  // whatever the delete did.
  tovana::DeleteFolder(Utf8ToWide(folder_));
  // Made again at once so that later saves have a folder to write into.
  mkdir(folder_.c_str(), 0700);
  callback->Success(std::string());
  return true;
}

// Uses the same name check as SaveImg, so only an entry directly in the folder can be removed.
bool Handler::DeleteImg(CefRefPtr<CefBrowser>, const Tree& request, Callback callback) {
  const std::string name = Text(request, "image-filename");
  if (!IsBareName(name)) {
    callback->Failure(kBadRequest, "Bad file name");
    return false;
  }
  unlink((folder_ + "/" + name).c_str());  // a picture already gone is no error
  callback->Success(std::string());
  return true;
}

bool Handler::SSOLogin(CefRefPtr<CefBrowser> browser, const Tree&, Callback) {
  std::string address;
  // The page address, with its own query, is escaped so it travels as the single value of
  // redirectURL.
  HttpCurl::UrlEscape(&address, kNotesPageAddress);
  if (browser) browser->GetMainFrame()->LoadURL(GetServerUrl<SSOLoginUrl>() + "?redirectURL=" + address);
  return true;  // the navigation ends the query
}

// The lambda captures a copy of the folder and the callback but not this, because ExportZip is
// static.
bool Handler::ExportLocal(CefRefPtr<CefBrowser> browser, const Tree&, Callback callback) {
  const char* desktop = g_get_user_special_dir(G_USER_DIRECTORY_DESKTOP);
  // The default target is ovnote.zip on the desktop, or in the home folder when GLib reports no
  // desktop folder.
  const std::string default_path = std::string(desktop ? desktop : g_get_home_dir()) + "/ovnote.zip";
  chooser_->ChooseSaveFile(browser, "Save OvNote", default_path, {"Zip", {"*.zip"}},
                           [folder = folder_, callback](std::vector<std::string> paths) {
                             if (paths.empty()) {
                               callback->Failure(kExportFailed, "Export cancelled");
                               return;
                             }
                             std::string error;
                             // Only the first chosen path is used.
                             if (ExportZip(folder, paths[0], &error))
                               callback->Success("success");
                             else
                               callback->Failure(kExportFailed, error);
                           });
  return true;
}

bool Handler::ExportZip(const std::string& folder, const std::string& target, std::string* error) {
  struct stat st;
  // An existing target is removed first, because ZIP_EXCL below refuses an existing file. A
  // directory or link at that path is refused rather than removed.
  if (lstat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) {
      *error = "Not a file";
      return false;
    }
    // Only the current note set goes into the archive.
    if (unlink(target.c_str()) != 0) {
      *error = "File is open in another program";
      return false;
    }
  }
  int code = 0;
  // ZIP_EXCL also fails if something appeared at the path after the unlink.
  zip_t* archive = zip_open(target.c_str(), ZIP_CREATE | ZIP_EXCL, &code);
  if (!archive) {
    *error = "The archive could not be made";
    return false;
  }
  // The "ovnote" directory entry comes first, and every file then goes in as "ovnote/<name>".
  bool ok = zip_dir_add(archive, "ovnote", ZIP_FL_ENC_UTF_8) >= 0;
  for (const std::string& name : FilesOf(folder)) {
    if (!ok) break;
    // libzip reads the file's data when the archive is closed, not here.
    zip_source_t* source = zip_source_file(archive, (folder + "/" + name).c_str(), 0, -1);  // to the end of the file
    ok = source && zip_file_add(archive, ("ovnote/" + name).c_str(), source, ZIP_FL_ENC_UTF_8) >= 0;
    // zip_file_add takes ownership of the source only on success, so after a failed add the source
    // is freed here.
    if (source && !ok) zip_source_free(source);
  }
  // Closing writes the archive; a failure there is a failure of the export.
  if (!ok) {
    // Discarding writes nothing. The unlink then removes any file left at the target.
    zip_discard(archive);
    unlink(target.c_str());
  } else if (zip_close(archive) != 0) {
    // A failed zip_close leaves the archive open, so it still has to be discarded.
    zip_discard(archive);
    unlink(target.c_str());
    ok = false;
  }
  if (!ok) *error = "The archive could not be written";
  return ok;
}

// The upload to the cloud's note service.

bool Handler::Judge(const std::string& text, Tree* reply) {
  *reply = Tree(Json::objectValue);
  // *reply was reset to an empty object, so callers can read "message" from an object even when
  // the text is not JSON.
  Tree parsed;
  if (!ParseJson(text, &parsed) || !parsed.isObject()) return false;
  *reply = parsed;
  // A status that is missing or not a boolean, e.g. {"status":"true"}, counts as failed.
  return parsed["status"].isBool() && parsed["status"].asBool();
}

bool Handler::ExportToOvKeep(CefRefPtr<CefBrowser>, const Tree& request, Callback callback) {
  // The "data" member is copied into the lambda, because the request tree does not outlive this
  // call. The query is answered later, from the worker.
  worker_.Post([this, data = request["data"], callback] { Upload(data, callback); });
  return true;
}

void Handler::Upload(const Tree& data, Callback callback) {
  // There is one deadline for the whole sequence. For example, with 10 minutes, if init takes 4
  // then the pictures and done share the remaining 6.
  const auto deadline = std::chrono::steady_clock::now() + upload_limit_;
  // Whether the upload has to end here: the handler is going (its page is
  // not answered) or the limit has passed (answered). Otherwise `seconds`,
  // when given, gets what is left of the limit for the next request, in
  // whole seconds rounded up: never 0, which would mean no limit at all.
  auto ended = [&](int* seconds = nullptr) {
    if (worker_.cancel()->cancelled()) return true;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left > left.zero()) {
      // Rounding up keeps the value positive: 1.2 s left gives 2, and 0.3 s gives 1.
      if (seconds) *seconds = static_cast<int>(std::chrono::ceil<std::chrono::seconds>(left).count());
      return false;
    }
    LOG_WARN("[OvNote] the upload took too long");
    worker_.Fail(callback, kUploadFailed, "The upload took too long");
    return true;
  };

  const std::string token = tovana::LoadCloudToken();
  // An empty token is answered with kSignInNeeded before any request is sent.
  if (token.empty()) {
    worker_.Fail(callback, kSignInNeeded, "Please login Tovana account first");
    return;
  }
  // "data" has to be an object to hold "slides" and to serve as the manifest; any other value
  // fails before the service is contacted.
  if (!data.isObject()) {
    worker_.Fail(callback, kUploadFailed, "Bad note set");
    return;
  }
  const std::string base = GetServerUrl<OvKeepUrl>();
  const HttpTls tls = ServerTls();
  Tree reply;
  std::string text;
  int seconds = 0;
  // Checked before each request to get its seconds, and after it, so that a request ended by
  // cancellation or by the limit is reported as such and not as a bad reply.
  if (ended(&seconds)) return;
  // The manifest goes as a form file named manifest.json, with the token and "ugc" as form fields.
  HttpCurl::HttpPostForm(base + "api/upload/init", "manifest.json", Compact(data), {{"token", token}, {"type", "ugc"}},
                         &text, tls, seconds, worker_.cancel());
  if (ended()) return;
  if (!Judge(text, &reply)) {
    const std::string message = reply["message"].isString() ? reply["message"].asString() : "Unknown error";
    // "no-login" in any letter case is answered with kSignInNeeded; any other message with
    // kUploadFailed.
    worker_.Fail(callback, EqualsNoCase(message, "no-login") ? kSignInNeeded : kUploadFailed, message);
    return;
  }
  LOG_INFO("[OvNote] Upload initialed");
  // The job id from init ties every picture and the close to this upload. When it is missing it is
  // "".
  const std::string job = Text(reply, "job_id");
  const Tree& slides = data["slides"];
  // When "slides" is missing or not an array, no pictures are sent and the upload goes straight to
  // done.
  for (Json::ArrayIndex i = 0; slides.isArray() && i < slides.size(); ++i) {
    const std::string name = Text(slides[i], "image-filename");
    // A picture that is not in the folder (or names a place outside it) is
    // left out: there is nothing to send.
    if (!IsBareName(name) || !IsRegularFile(folder_ + "/" + name)) {
      LOG_INFO("[OvNote] a picture that is not in the note folder is left out");
      continue;
    }
    // Cleared so that a request which writes nothing leaves no earlier reply to be judged.
    text.clear();
    if (ended(&seconds)) return;
    HttpCurl::HttpPostFormFile(base + "api/upload/image", name, folder_ + "/" + name,
                               {{"job_id", job}, {"token", token}, {"type", "ugc"}}, &text, tls, seconds,
                               worker_.cancel());
    if (ended()) return;
    Tree image;
    // A picture the service refuses is only logged and the loop goes on; only init and done decide
    // the answer.
    if (Judge(text, &image))
      LOG_INFO("[OvNote] image uploaded");
    else
      LOG_INFO(image["message"].isString() ? image["message"].asString() : std::string("Unknown error"));
  }
  text.clear();
  if (ended(&seconds)) return;
  // The token and job id are escaped into the query string of a GET.
  HttpCurl::HttpGet(&text, seconds, false,
                    base + "api/upload/done?&type=ugc&token=" + UrlEncode(token) + "&job_id=" + UrlEncode(job), tls,
                    worker_.cancel());
  if (ended()) return;
  Tree done;
  if (!Judge(text, &done)) {
    // Without a "message" member the answer is "Unknown error"; a "message" that is not a string
    // gives "".
    const std::string message =
        done.isMember("message") ? (done["message"].isString() ? done["message"].asString() : "") : "Unknown error";
    worker_.Fail(callback, kUploadFailed, message);
    return;
  }
  LOG_INFO("[OvNote] upload finish");
  worker_.Succeed(callback, std::string());
}

}  // namespace ovnote

void ServeNotesPage() {
  // Each handler made here has the native file chooser, kUploadLimit and its own worker, but all
  // of them share the one note folder.
  test_runner::AddMessageHandlerMaker([] { return new ovnote::Handler(); });
}

}  // namespace client
