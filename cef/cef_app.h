#pragma once
// The application object and the life of the layer: initialisation (GTK, the
// WebKit context, the local proxy, the IO and FILE threads), the GLib main
// loop, and shutdown.
#include <string>
#include <utility>
#include <vector>

#include "cef/cef_command_line.h"
#include "cef/cef_ref.h"

struct CefMainArgs {
  CefMainArgs() = default;
  CefMainArgs(int argc_arg, char** argv_arg) : argc(argc_arg), argv(argv_arg) {}
  int argc = 0;
  char** argv = nullptr;
};

enum cef_log_severity_t {
  LOGSEVERITY_DEFAULT = 0,
  LOGSEVERITY_VERBOSE = 1,
  LOGSEVERITY_INFO = 2,
  LOGSEVERITY_WARNING = 3,
  LOGSEVERITY_ERROR = 4,
  LOGSEVERITY_FATAL = 5,
  LOGSEVERITY_DISABLE = 99
};

struct CefSettings {
  bool no_sandbox = false;
  bool multi_threaded_message_loop = false;
  bool external_message_pump = false;
  bool windowless_rendering_enabled = false;
  // Pages with certificate errors are refused unless this is set.
  bool ignore_certificate_errors = false;
  std::string cache_path;  // empty: nothing kept on disk
  // Folder of the certificates (PEM, each with its private key, mode 0600)
  // a secure site that asks for one may be offered; empty: none.
  std::string client_certificates_path;
  std::string locale;
  std::string log_file;
  cef_log_severity_t log_severity = LOGSEVERITY_DEFAULT;
  unsigned background_color = 0;
  // Folder of the web-process extension; empty: "webext" beside the executable.
  std::string web_extensions_path;
  // Origins ("https://host/") whose pages, besides http://tests/, get the
  // page bridge and may message the program.
  std::vector<std::string> page_origins;
  // Names of the page messages that the main frame of a page of any other
  // origin may send to the program (the client checks them again).
  std::vector<std::string> open_page_messages;
};

// Collects the custom schemes (and their cef_scheme_options_t bits) that
// CefInitialize registers with WebKit; see cef_scheme.h.
class CefSchemeRegistrar {
 public:
  // False for an empty name, a name registered before, or a scheme WebKit
  // keeps for itself (http, https, file, data, about, blob, ws, wss).
  bool AddCustomScheme(const std::string& scheme_name, int options);
  const std::vector<std::pair<std::string, int>>& schemes() const { return schemes_; }

 private:
  std::vector<std::pair<std::string, int>> schemes_;
};

class CefBrowserProcessHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnContextInitialized() {}
  virtual void OnBeforeChildProcessLaunch(CefRefPtr<CefCommandLine> /*command_line*/) {}
  virtual void OnScheduleMessagePumpWork(long long /*delay_ms*/) {}
};

class CefApp : public virtual CefBaseRefCounted {
 public:
  virtual void OnBeforeCommandLineProcessing(const std::string& /*process_type*/,
                                             CefRefPtr<CefCommandLine> /*command_line*/) {}
  virtual void OnRegisterCustomSchemes(CefSchemeRegistrar* /*registrar*/) {}
  virtual CefRefPtr<CefBrowserProcessHandler> GetBrowserProcessHandler() { return nullptr; }
};

// The pages run in WebKit's own processes, never in a copy of this program:
// a command line with the switch "type" is a sub-process start that has
// nothing to do (0); otherwise -1, the browser process goes on.
int CefExecuteProcess(const CefMainArgs& args, CefRefPtr<CefApp> application, void* windows_sandbox_info);

// False (and nothing started) when there is no display or the proxy cannot
// listen.
bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application,
                   void* windows_sandbox_info);
void CefRunMessageLoop();
// Ends CefRunMessageLoop; from any thread.
void CefQuitMessageLoop();
// Runs what is pending on the UI thread once, without waiting.
void CefDoMessageLoopWork();
// Closes every browser, stops the proxy and joins the layer's threads.
void CefShutdown();

// Hears, on the UI thread, that what it was given for has happened.
class CefCompletionCallback : public virtual CefBaseRefCounted {
 public:
  virtual void OnComplete() = 0;
};
// Hears, on the UI thread, that the trace is in the file.
class CefEndTracingCallback : public virtual CefBaseRefCounted {
 public:
  virtual void OnEndTracingComplete(const std::string& tracing_file) = 0;
};
// Starts recording the layer's own events (cef_trace.h) of the categories,
// a comma-separated list of "task", "load", "request" and "message" (empty
// or "*": all); the callback, which may be null, hears that it has begun.
// False, and the running trace goes on, while a trace runs. Any thread.
bool CefBeginTracing(const std::string& categories, CefRefPtr<CefCompletionCallback> callback);
// Stops the trace. With a callback the trace is written on the FILE thread
// as a trace viewer's JSON file at the path (empty: a new file in the
// temporary folder), and the callback hears the path once it is there; a
// file that cannot be written is logged, and nobody hears of it. Without a
// callback the trace is dropped, whatever the path. False, and nothing
// called, when no trace runs. Any thread.
bool CefEndTracing(const std::string& tracing_file, CefRefPtr<CefEndTracingCallback> callback);

namespace cef_internal {
// The local proxy's address and credential of this run (tests check them).
struct ProxyInfo {
  std::string url, user, password;
};
ProxyInfo GetProxyInfo();
}  // namespace cef_internal
