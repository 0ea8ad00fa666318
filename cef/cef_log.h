#pragma once
// The layer's log file (CefSettings' log_file and log_severity): the program's
// own log lines, what the layer itself reports (its start, and page console
// messages that no client kept), and the messages of GLib, GTK and WebKit in
// this process, from the given severity on.
// Nothing is written with LOGSEVERITY_DISABLE or without a file name.
//
// The engine's messages reach the file through a GLib log writer, which a
// process can set only once: the first log file that opens sets it, and from
// then on it writes into whichever log file is open (none: it only passes
// messages on). Every message still goes on to GLib's default writer, so
// standard error and the journal get what they got before. Open the file
// before any thread of the program's starts.
#include <memory>
#include <mutex>
#include <string>

#include "cef/cef_app.h"
#include "platform/debug_output.h"

namespace cef_internal {

class LogFile {
 public:
  // Opens (appends to) the file and adds it to where the program's log lines
  // and the engine's messages go; null when nothing is to be logged or the
  // file cannot be opened.
  static std::shared_ptr<LogFile> Open(const std::string& path, cef_log_severity_t severity);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // The program's lines go where they went before, the engine's messages no
  // longer come here; the file is closed once no line is being written to it.
  void Close();

  // One line of the layer's own, "[<time>:<SEVERITY>:<where>] <text>", when
  // the severity is logged. Any thread.
  void Write(cef_log_severity_t severity, const std::string& where, const std::string& text);
  // The same with a level name of the writer's own (GLib's "CRITICAL",
  // "MESSAGE", ...), filtered by `severity`.
  void Write(cef_log_severity_t severity, const char* level, const std::string& where, const std::string& text);
  // A finished line of the program, unchanged. Any thread.
  void WriteLine(const std::string& line);

 private:
  LogFile(int fd, cef_log_severity_t minimum) : fd_(fd), minimum_(minimum) {}

  std::mutex mutex_;  // one line at a time
  const int fd_;
  const cef_log_severity_t minimum_;
  platform::DebugSink previous_;
};

}  // namespace cef_internal
