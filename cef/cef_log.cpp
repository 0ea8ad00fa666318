#include "cef/cef_log.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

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

void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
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
  return g_log_writer_default(flags, fields, count, data);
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
      WriteAll(STDERR_FILENO, line);
  });
  TakeEngineMessages(file);
  return file;
}

LogFile::~LogFile() { ::close(fd_); }

void LogFile::Close() {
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
    WriteAll(STDERR_FILENO, line);
  WriteAll(fd_, line);
}

void LogFile::Write(cef_log_severity_t severity, const std::string& where, const std::string& text) {
  Write(severity, SeverityName(severity), where, text);
}

void LogFile::Write(cef_log_severity_t severity, const char* level, const std::string& where, const std::string& text) {
  if (severity < minimum_) return;
  const std::string line = "[" + TimeStamp() + ":" + level + ":" + where + "] " + text + "\n";
  std::lock_guard<std::mutex> lock(mutex_);
  WriteAll(fd_, line);
}

}  // namespace cef_internal
