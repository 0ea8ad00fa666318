#include "cef/cef_log.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "platform/socket_errors.h"

// Where a sanitizer writes its reports (present only in checked builds).
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace cef_internal {
namespace {

const char* SeverityName(cef_log_severity_t severity) {
  switch (severity) {
    case LOGSEVERITY_VERBOSE:
      return "VERBOSE";
    case LOGSEVERITY_WARNING:
      return "WARNING";
    case LOGSEVERITY_ERROR:
      return "ERROR";
    case LOGSEVERITY_FATAL:
      return "FATAL";
    default:
      return "INFO";
  }
}

// "MMDD/HHMMSS.mmm" in local time.
std::string TimeStamp() {
  timeval now{};
  gettimeofday(&now, nullptr);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char text[32];
  std::snprintf(text, sizeof(text), "%02d%02d/%02d%02d%02d.%03d", local.tm_mon + 1, local.tm_mday, local.tm_hour,
                local.tm_min, local.tm_sec, static_cast<int>(now.tv_usec / 1000));
  return text;
}

void WriteAll(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void WriteAll(int fd, const std::string& text) { WriteAll(fd, text.data(), text.size()); }

// Where the program's own writers put what goes to standard error: fd 2, or,
// while a log file has taken fd 2, the standard error the program was given.
std::atomic<int> own_stderr{STDERR_FILENO};
// Whether that standard error is the journal's (GLib then writes there).
std::atomic<bool> own_stderr_is_journal{false};

// A copy of the standard error the program was given, in one number for the
// process's life: a writer may still hold that number when fd 2 is given
// back. Each capture copies fd 2 as it is then into it.
int SavedStandardError() {
  static int saved = -1;
  if (saved < 0)
    saved = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  else if (::dup3(STDERR_FILENO, saved, O_CLOEXEC) < 0)
    return -1;
  return saved;
}

// GLib's default writer, writing to the program's own standard error rather
// than to fd 2 while a log file has taken fd 2.
GLogWriterOutput PassOnEngineMessage(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer data) {
  const int fd = own_stderr.load();
  if (fd == STDERR_FILENO) return g_log_writer_default(flags, fields, count, data);
  const char* domain = nullptr;
  for (gsize i = 0; i < count; ++i)
    if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = static_cast<const char*>(fields[i].value);
  if (g_log_writer_default_would_drop(flags, domain)) return G_LOG_WRITER_HANDLED;
  if (own_stderr_is_journal.load() && g_log_writer_journald(flags, fields, count, data) == G_LOG_WRITER_HANDLED)
    return G_LOG_WRITER_HANDLED;
  // Debugging and information messages go to standard output.
  constexpr int kToStandardError = G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE;
  if (!(flags & kToStandardError)) return g_log_writer_standard_streams(flags, fields, count, data);
  gchar* text = g_log_writer_format_fields(flags, fields, count, g_log_writer_supports_color(fd));
  WriteAll(fd, std::string(text) + "\n");
  g_free(text);
  return G_LOG_WRITER_HANDLED;
}

// The open log file the engine's messages go to; null while none is open.
std::mutex engine_log_mutex;
bool engine_writer_set = false;  // under engine_log_mutex
std::shared_ptr<LogFile>& EngineLog() {
  // Never destroyed: threads of GLib's may log during the program's exit.
  static auto* file = new std::shared_ptr<LogFile>();
  return *file;
}

std::shared_ptr<LogFile> CurrentEngineLog() {
  std::lock_guard<std::mutex> lock(engine_log_mutex);
  return EngineLog();
}

// GLib's level, the severity it is filtered by, and its name in the file.
struct EngineLevel {
  GLogLevelFlags flag;
  cef_log_severity_t severity;
  const char* name;
};
constexpr EngineLevel kEngineLevels[] = {
    {G_LOG_LEVEL_ERROR, LOGSEVERITY_FATAL, "ERROR"},  // GLib ends the process after it
    {G_LOG_LEVEL_CRITICAL, LOGSEVERITY_ERROR, "CRITICAL"}, {G_LOG_LEVEL_WARNING, LOGSEVERITY_WARNING, "WARNING"},
    {G_LOG_LEVEL_MESSAGE, LOGSEVERITY_INFO, "MESSAGE"},    {G_LOG_LEVEL_INFO, LOGSEVERITY_INFO, "INFO"},
};

std::string FieldText(const GLogField& field) {
  const char* text = static_cast<const char*>(field.value);
  if (!text) return std::string();
  return field.length < 0 ? std::string(text) : std::string(text, static_cast<size_t>(field.length));
}

// The process's GLib log writer: a message of level information and above
// goes into the open log file as one line with its level and domain; every
// message goes on to GLib's default writer. Nothing in here logs.
GLogWriterOutput WriteEngineMessage(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer data) {
  const EngineLevel* level = nullptr;
  for (const EngineLevel& known : kEngineLevels)
    if (flags & known.flag) {
      level = &known;
      break;
    }
  if (level) {
    if (std::shared_ptr<LogFile> file = CurrentEngineLog()) {
      std::string domain = "default", message;
      for (gsize i = 0; i < count; ++i) {
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0)
          domain = FieldText(fields[i]);
        else if (std::strcmp(fields[i].key, "MESSAGE") == 0)
          message = FieldText(fields[i]);
      }
      file->Write(level->severity, level->name, domain, message);
    }
  }
  return PassOnEngineMessage(flags, fields, count, data);
}

// The engine's messages go to `file` from now on; the writer is set the
// first time.
void TakeEngineMessages(const std::shared_ptr<LogFile>& file) {
  bool set_writer = false;
  {
    std::lock_guard<std::mutex> lock(engine_log_mutex);
    EngineLog() = file;
    set_writer = !engine_writer_set;
    engine_writer_set = true;
  }
  if (set_writer) g_log_set_writer_func(&WriteEngineMessage, nullptr, nullptr);
}

}  // namespace

// Standard error run through a pipe whose reader copies it to the program's
// own standard error and, line by line, into the log file.
class LogFile::StandardErrorPipe {
 public:
  // Lines of up to this size arrive whole: a write of at most PIPE_BUF bytes
  // to a pipe is never mixed with another; a longer line is cut there.
  static constexpr size_t kWholeLine = 4096;

  // Null when fd 2 cannot be taken; it is left as it was.
  static std::unique_ptr<StandardErrorPipe> Start(LogFile* file) {
    platform::IgnoreSigpipe();
    const int saved = SavedStandardError();
    if (saved < 0) return nullptr;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return nullptr;
    const int wake = ::eventfd(0, EFD_CLOEXEC);
    if (wake < 0) {
      ::close(ends[0]);
      ::close(ends[1]);
      return nullptr;
    }
    own_stderr_is_journal = g_log_writer_is_journald(saved);
    own_stderr = saved;
    if (__sanitizer_set_report_fd) __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(saved)));
    // Not close-on-exec: the processes started from now on write here.
    const bool taken = ::dup2(ends[1], STDERR_FILENO) == STDERR_FILENO;
    ::close(ends[1]);
    if (!taken) {
      GiveBack();
      ::close(ends[0]);
      ::close(wake);
      return nullptr;
    }
    std::unique_ptr<StandardErrorPipe> pipe(new StandardErrorPipe(file, ends[0], wake, saved));
    pipe->reader_ = std::thread(&StandardErrorPipe::Read, pipe.get());
    return pipe;
  }

  // Gives fd 2 back first, so that the program's own end of the pipe goes,
  // then lets the reader drain it and joins it.
  ~StandardErrorPipe() {
    ::dup2(saved_, STDERR_FILENO);
    GiveBack();
    const uint64_t one = 1;
    while (::write(wake_, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
    reader_.join();
    ::close(read_end_);
    ::close(wake_);
  }
  StandardErrorPipe(const StandardErrorPipe&) = delete;
  StandardErrorPipe& operator=(const StandardErrorPipe&) = delete;

 private:
  StandardErrorPipe(LogFile* file, int read_end, int wake, int saved)
      : file_(file), read_end_(read_end), wake_(wake), saved_(saved) {}

  // The program's own writers write to fd 2 again.
  static void GiveBack() {
    own_stderr = STDERR_FILENO;
    if (__sanitizer_set_report_fd) __sanitizer_set_report_fd(reinterpret_cast<void*>(STDERR_FILENO));
  }

  // Until the wake, then until every writer has closed the pipe or the drain
  // time has passed. Nothing in here writes to fd 2.
  void Read() {
    using Clock = std::chrono::steady_clock;
    bool draining = false;
    Clock::time_point deadline;
    std::string line;
    char buffer[16384];
    for (;;) {
      int timeout = -1;
      if (draining) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        timeout = static_cast<int>(left);
      }
      pollfd watched[2] = {{read_end_, POLLIN, 0}, {wake_, POLLIN, 0}};
      const int ready = ::poll(watched, draining ? 1 : 2, timeout);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      if (!draining && (watched[1].revents & POLLIN)) {
        draining = true;
        deadline = Clock::now() + std::chrono::milliseconds(kDrainMilliseconds);
      }
      if (!watched[0].revents) continue;
      const ssize_t got = ::read(read_end_, buffer, sizeof(buffer));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;  // no process holds the pipe any more
      // Whole lines only, so that none is cut by a line the program writes
      // to its standard error itself.
      std::string whole;
      for (ssize_t i = 0; i < got; ++i) {
        line += buffer[i];
        if (buffer[i] == '\n' || line.size() >= kWholeLine) {
          whole += line;
          Keep(line);
          line.clear();
        }
      }
      WriteAll(saved_, whole);
    }
    WriteAll(saved_, line);
    Keep(line);
  }

  // A line into the file, ended by a line feed; empty ones (GLib writes one
  // before each warning) are left out.
  void Keep(std::string line) {
    if (line.empty() || line == "\n") return;
    if (line.back() != '\n') line += '\n';
    file_->Append(line);
  }

  LogFile* const file_;
  const int read_end_, wake_, saved_;
  std::thread reader_;
};

LogFile::LogFile(int fd, cef_log_severity_t minimum) : fd_(fd), minimum_(minimum) {}

std::shared_ptr<LogFile> LogFile::Open(const std::string& path, cef_log_severity_t severity) {
  if (severity == LOGSEVERITY_DISABLE || path.empty()) return nullptr;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  // The framework's default severity is information.
  std::shared_ptr<LogFile> file(new LogFile(fd, severity == LOGSEVERITY_DEFAULT ? LOGSEVERITY_INFO : severity));
  std::weak_ptr<LogFile> weak = file;
  file->previous_ = platform::SetDebugSink([weak](const std::string& line) {
    if (std::shared_ptr<LogFile> self = weak.lock())
      self->WriteLine(line);
    else
      WriteAll(own_stderr.load(), line);
  });
  TakeEngineMessages(file);
  return file;
}

LogFile::~LogFile() {
  stderr_pipe_.reset();
  ::close(fd_);
}

bool LogFile::TakeStandardError() {
  if (!stderr_pipe_) stderr_pipe_ = StandardErrorPipe::Start(this);
  return stderr_pipe_ != nullptr;
}

void LogFile::Close() {
  stderr_pipe_.reset();
  {
    std::lock_guard<std::mutex> lock(engine_log_mutex);
    if (EngineLog().get() == this) EngineLog().reset();
  }
  platform::SetDebugSink(previous_);
}

void LogFile::WriteLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Where the line went before, then here.
  if (previous_)
    previous_(line);
  else
    WriteAll(own_stderr.load(), line);
  WriteAll(fd_, line);
}

void LogFile::Write(cef_log_severity_t severity, const std::string& where, const std::string& text) {
  Write(severity, SeverityName(severity), where, text);
}

void LogFile::Write(cef_log_severity_t severity, const char* level, const std::string& where, const std::string& text) {
  if (severity < minimum_) return;
  Append("[" + TimeStamp() + ":" + level + ":" + where + "] " + text + "\n");
}

void LogFile::Append(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  WriteAll(fd_, line);
}

}  // namespace cef_internal
