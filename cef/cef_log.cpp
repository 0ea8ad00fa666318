#include "cef/cef_log.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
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
  return file;
}

LogFile::~LogFile() { ::close(fd_); }

void LogFile::Close() { platform::SetDebugSink(previous_); }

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
  if (severity < minimum_) return;
  const std::string line = "[" + TimeStamp() + ":" + SeverityName(severity) + ":" + where + "] " + text + "\n";
  std::lock_guard<std::mutex> lock(mutex_);
  WriteAll(fd_, line);
}

}  // namespace cef_internal
