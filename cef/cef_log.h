#pragma once
// The layer's log file (CefSettings' log_file and log_severity): the program's
// own log lines, and what the layer itself reports (its start, and page
// console messages that no client kept), from the given severity on.
// Nothing is written with LOGSEVERITY_DISABLE or without a file name.
#include <memory>
#include <mutex>
#include <string>

#include "cef/cef_app.h"
#include "platform/debug_output.h"

namespace cef_internal {

class LogFile {
 public:
  // Opens (appends to) the file and adds it to where the program's log lines
  // go; null when nothing is to be logged or the file cannot be opened.
  static std::shared_ptr<LogFile> Open(const std::string& path, cef_log_severity_t severity);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // The program's lines go where they went before; the file is closed once
  // no line is being written to it.
  void Close();

  // One line of the layer's own, "[<time>:<SEVERITY>:<where>] <text>", when
  // the severity is logged. Any thread.
  void Write(cef_log_severity_t severity, const std::string& where, const std::string& text);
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
