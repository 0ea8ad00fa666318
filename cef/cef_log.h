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
//
// The engine's other processes (WebKit's web and network processes) and
// WebKit's own lines, which its logging writes straight to standard error,
// reach the file through TakeStandardError.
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

  // From now on fd 2 is a pipe, which every process started later inherits
  // (WebKit's web and network processes among them): a reader writes every
  // line into this file as it reads it, in one write each, so never within
  // another line of the file, and copies every byte, in whole lines, to the
  // standard error the program was given, as fast as that takes them. Lines
  // of up to 4096 bytes arrive whole (a write of that size to a pipe is
  // never mixed with another); a longer one is cut there. The program's own
  // writers (its lines and GLib's messages, which the file gets otherwise)
  // write to that standard error directly, so no line reaches the file
  // twice. The reader is a process forked here: what the program writes to
  // fd 2 right before it crashes still reaches the file, its last
  // unfinished line too, and that standard error as Close says; the program
  // ends as it would have. SIGPIPE is ignored from now on. Call before any
  // thread starts (the reader uses nothing another thread may hold, no lock
  // of a sanitizer's either, so a later call works too); false when standard
  // error cannot be taken (it stays as it was).
  bool TakeStandardError();

  // Standard error is fd 2 again; then the reader reads the pipe until no
  // process holds it any more, for at most kDrainMilliseconds (a process
  // started by the engine may outlive the program), and is waited for. The
  // reader does the same by itself when the program ends without Close.
  // Meanwhile it reads on into the file, whatever the standard error it was
  // given does; that standard error gets the stream's beginning in whole
  // lines, as far as it takes them by the drain time and a moment after it.
  // When it takes no more bytes, the rest (the last words, say) is lost to
  // it, not to the file.
  // The program's lines go where they went before, the engine's messages no
  // longer come here; the file is closed once no line is being written to it.
  void Close();
  static constexpr int kDrainMilliseconds = 500;

  // One line of the layer's own, "[<time>:<SEVERITY>:<where>] <text>", when
  // the severity is logged. Any thread.
  void Write(cef_log_severity_t severity, const std::string& where, const std::string& text);
  // The same with a level name of the writer's own (GLib's "CRITICAL",
  // "MESSAGE", ...), filtered by `severity`.
  void Write(cef_log_severity_t severity, const char* level, const std::string& where, const std::string& text);
  // A finished line of the program, unchanged. Any thread.
  void WriteLine(const std::string& line);

 private:
  class StandardErrorPipe;
  LogFile(int fd, cef_log_severity_t minimum);
  // Appends a finished line to the file alone.
  void Append(const std::string& line);

  std::mutex mutex_;  // one line at a time
  const int fd_;
  const cef_log_severity_t minimum_;
  platform::DebugSink previous_;
  std::unique_ptr<StandardErrorPipe> stderr_pipe_;  // while standard error is taken
};

}  // namespace cef_internal
