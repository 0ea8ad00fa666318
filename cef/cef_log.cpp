#include "cef/cef_log.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>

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

// Standard error run through a pipe whose reader, a process of its own,
// copies it to the program's own standard error and, line by line, into the
// log file. A thread would go down with the program: what the program writes
// to fd 2 right before a fatal signal (libstdc++'s terminate message, glibc's
// assert and heap checks, then abort) would still wait in the pipe, or in the
// reader's unfinished line, and be lost. The reader process outlives it, and
// the program's end stays its own (signal, status, core dump, the sanitizers'
// handlers), as nothing of the reader's runs in it.
class LogFile::StandardErrorPipe {
 public:
  // Lines of up to this size arrive whole: a write of at most PIPE_BUF bytes
  // to a pipe is never mixed with another; a longer line is cut there.
  static constexpr size_t kWholeLine = 4096;
  // How long the end of the layer waits for the reader beyond its drain
  // before it ends it: the reader ends by itself within its drain time and
  // two write slices (a write begun before the drain time ends, the slice
  // after it), even when standard error takes nothing, so only a reader that
  // does not run (stopped, say) takes that long.
  static constexpr int kReaderGraceMilliseconds = 1000;

  // Null when fd 2 cannot be taken; it is left as it was.
  static std::unique_ptr<StandardErrorPipe> Start(int file) {
    platform::IgnoreSigpipe();
    const int saved = SavedStandardError();
    if (saved < 0) return nullptr;
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return nullptr;
    // The program's end of `link` closes when the layer ends or the program
    // does, however it ends; the reader's end closes when the reader has.
    int link[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link) != 0) {
      ::close(ends[0]);
      ::close(ends[1]);
      return nullptr;
    }
    const pid_t reader = ::fork();
    if (reader == 0) Read(ends[0], file, saved, link[1]);
    ::close(ends[0]);
    ::close(link[1]);
    if (reader < 0) {
      ::close(ends[1]);
      ::close(link[0]);
      return nullptr;
    }
    std::unique_ptr<StandardErrorPipe> pipe(new StandardErrorPipe(reader, link[0], saved));
    own_stderr_is_journal = g_log_writer_is_journald(saved);
    own_stderr = saved;
    if (__sanitizer_set_report_fd) __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(saved)));
    // Not close-on-exec: the processes started from now on write here.
    pipe->taken_ = ::dup2(ends[1], STDERR_FILENO) == STDERR_FILENO;
    ::close(ends[1]);
    if (!pipe->taken_) return nullptr;  // the reader finds no writer and ends
    return pipe;
  }

  // Gives fd 2 back first, so that the program's own end of the pipe goes,
  // then lets the reader drain it and waits for its end.
  ~StandardErrorPipe() {
    if (taken_) ::dup2(saved_, STDERR_FILENO);
    GiveBack();
    ::shutdown(link_, SHUT_WR);
    if (!WaitForReadersEnd(kDrainMilliseconds + kReaderGraceMilliseconds)) ::kill(reader_, SIGKILL);
    while (::waitpid(reader_, nullptr, 0) < 0 && errno == EINTR) {
    }
    ::close(link_);
  }
  StandardErrorPipe(const StandardErrorPipe&) = delete;
  StandardErrorPipe& operator=(const StandardErrorPipe&) = delete;

 private:
  StandardErrorPipe(pid_t reader, int link, int saved) : reader_(reader), link_(link), saved_(saved) {}

  // The program's own writers write to fd 2 again.
  static void GiveBack() {
    own_stderr = STDERR_FILENO;
    if (__sanitizer_set_report_fd) __sanitizer_set_report_fd(reinterpret_cast<void*>(STDERR_FILENO));
  }

  // True once the reader's end of the link has closed, false when it has not
  // within `milliseconds`.
  bool WaitForReadersEnd(int milliseconds) const {
    const int64_t deadline = Milliseconds() + milliseconds;
    for (;;) {
      const int64_t left = deadline - Milliseconds();
      if (left <= 0) return false;
      pollfd watched = {link_, POLLIN, 0};
      const int ready = ::poll(&watched, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return false;
      char byte;
      if (::read(link_, &byte, 1) <= 0) return true;
    }
  }

  // The steady clock in milliseconds, safe in the reader.
  static int64_t Milliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  }

  // How long one write to the standard error the program was given may block
  // before SIGALRM cuts it short, so that the reader looks again at the pipe,
  // the program's end and the drain time; also the time the reader gives
  // that standard error after the drain time.
  static constexpr int kWriteSliceMilliseconds = 100;

  // The reader process (see Reader). It may be forked from a program with
  // threads, and of the program's state it uses none: no allocation, no
  // lock, only calls that are safe after such a fork and none that a
  // sanitizer's wrapper makes take a lock of its own (another thread may
  // have held it at the fork, for ever in this process), and it ends with
  // _exit (none of the program's exit handlers). Nothing in here writes to
  // fd 2.
  [[noreturn]] static void Read(int read_end, int file, int saved, int link) {
    KeepOnlyDescriptors({read_end, file, saved, link});
    // The terminal's and the desktop's signals to end are the program's: the
    // reader ends by itself once the program has gone.
    for (const int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) ::signal(signal, SIG_IGN);
    CutShortBySigalrm();
    // By the system call itself: AddressSanitizer's prctl records the name
    // under its thread registry's lock.
    ::syscall(SYS_prctl, PR_SET_NAME, "stderr reader", 0, 0, 0);
    Reader reader(read_end, file, saved, link);
    reader.Run();
    ::_exit(0);
  }

  // Copies the pipe to the file and to the standard error the program was
  // given (`saved`). Each line goes into the file as soon as it is read; the
  // standard error gets the same bytes as it takes them, from a fixed buffer
  // of whole lines.
  //
  // While the program lives the reader reads only what that buffer has room
  // for: a slow standard error holds the program up as it would without the
  // log file, and loses nothing. Once the program has gone (or ends the
  // layer) it never waits on that standard error alone: it waits for the
  // pipe and for room in the standard error at once, and reads whatever
  // comes into the file first. The standard error gets what the buffer holds
  // and the lines after it while they fit; from the first line that does not
  // fit on, the rest goes into the file alone, so that the standard error
  // gets the stream's beginning, in order, in whole lines, without gaps.
  //
  // It ends once the pipe has ended (no process holds it any more) and
  // everything has gone on, or at the drain time, as a process the engine
  // started may hold the pipe for ever and a standard error that nobody
  // reads (a paused terminal, a pipe into a stopped pager) may take nothing
  // for ever. The last unfinished line goes into the file when the pipe ends
  // or the drain time passes, before anything still waiting goes on; the
  // standard error gets it as the program left it, without the file's line
  // feed, and one write slice more after the drain time. What it has not
  // taken by then is lost to it, not to the file.
  class Reader {
   public:
    Reader(int read_end, int file, int saved, int link)
        : read_end_(read_end), file_(file), saved_(saved), link_(link) {}

    void Run() {
      while (Step()) {
      }
      // Nothing more is read; what waits gets one write slice.
      reading_ = false;
      KeepLastLine();
      draining_ = true;
      deadline_ = Milliseconds() + kWriteSliceMilliseconds;
      while (Step()) {
      }
    }

   private:
    // One wait, and what it found; false once nothing is left to do, or no
    // time for it.
    bool Step() {
      if (!reading_ && Waiting() == 0) return false;
      const int timeout = Left();
      if (timeout == 0) return false;
      const size_t can_read = ReadSize();
      pollfd watched[3];
      int count = 0, pipe = -1, room = -1, end = -1;
      if (can_read > 0) watched[pipe = count++] = {read_end_, POLLIN, 0};
      if (Waiting() > 0) watched[room = count++] = {saved_, POLLOUT, 0};
      if (!draining_) watched[end = count++] = {link_, POLLIN, 0};
      const int ready = ::poll(watched, static_cast<nfds_t>(count), timeout);
      if (ready < 0) return errno == EINTR;
      if (end >= 0 && watched[end].revents) ProgramHasGone();
      if (pipe >= 0 && watched[pipe].revents) Take(can_read);
      if (room >= 0 && watched[room].revents) PassOn();
      return true;
    }

    // How much the next read may take (0: none): while the program lives
    // and the standard error still gets the lines, only as much as leaves
    // room in the buffer for every line it may end.
    size_t ReadSize() const {
      if (!reading_) return 0;
      if (draining_ || file_only_) return sizeof(chunk_);
      const size_t room = sizeof(waiting_) - Waiting();
      return room > kWholeLine ? std::min(sizeof(chunk_), room - kWholeLine) : 0;
    }

    // One read. Whole lines only, so that none is cut by a line the program
    // writes to its standard error itself; a longer one is cut at kWholeLine.
    void Take(size_t size) {
      const ssize_t got = ::read(read_end_, chunk_, size);
      if (got < 0 && errno == EINTR) return;
      if (got <= 0) {  // no process holds the pipe any more
        reading_ = false;
        ProgramHasGone();
        KeepLastLine();
        return;
      }
      for (ssize_t i = 0; i < got; ++i) {
        line_[held_++] = chunk_[i];
        if (chunk_[i] == '\n' || held_ >= kWholeLine) TakeLine();
      }
    }

    void TakeLine() {
      Queue(line_, held_);  // before the file's line feed is added
      Keep(file_, line_, held_);
      held_ = 0;
    }

    void KeepLastLine() {
      if (held_ > 0) TakeLine();
    }

    // Bytes for the standard error, after those waiting; from the first that
    // do not fit on, none.
    void Queue(const char* data, size_t size) {
      if (file_only_) return;
      if (size > sizeof(waiting_) - Waiting()) {
        file_only_ = true;
        return;
      }
      if (end_ + size > sizeof(waiting_)) {
        std::memmove(waiting_, waiting_ + begin_, Waiting());
        end_ -= begin_;
        begin_ = 0;
      }
      std::memcpy(waiting_ + end_, data, size);
      end_ += size;
    }

    // One write of what waits: up to kWholeLine bytes, ending at a line's end
    // where one is among them. A pipe takes that in one piece, never mixed
    // with a line the program writes there itself, and without waiting once
    // it has reported room (a free page). `saved` stays blocking, as its open
    // file is the terminal's or the shell's too, and fd 2's again after the
    // layer's end; a terminal reports room with a few hundred bytes free, so
    // SIGALRM cuts a write that blocks short. A standard error that fails
    // takes nothing more.
    void PassOn() {
      size_t size = std::min(Waiting(), kWholeLine);
      if (size == kWholeLine) {
        if (const void* last = ::memrchr(waiting_ + begin_, '\n', size))
          size = static_cast<size_t>(static_cast<const char*>(last) - (waiting_ + begin_)) + 1;
      }
      SigalrmEvery(kWriteSliceMilliseconds);
      const ssize_t written = ::write(saved_, waiting_ + begin_, size);
      const int error = errno;
      SigalrmEvery(0);
      if (written < 0 && (error == EINTR || error == EAGAIN)) return;
      if (written <= 0) {
        file_only_ = true;
        begin_ = end_ = 0;
        return;
      }
      begin_ += static_cast<size_t>(written);
      if (begin_ == end_) begin_ = end_ = 0;
    }

    void ProgramHasGone() {
      if (draining_) return;
      draining_ = true;
      deadline_ = Milliseconds() + kDrainMilliseconds;
    }

    // For poll: -1 while the program lives, then what is left of the drain
    // time, 0 once it has passed.
    int Left() const {
      if (!draining_) return -1;
      const int64_t left = deadline_ - Milliseconds();
      return left > 0 ? static_cast<int>(left) : 0;
    }

    size_t Waiting() const { return end_ - begin_; }

    const int read_end_, file_, saved_, link_;
    bool reading_ = true;     // until the pipe has ended or the drain time has passed
    bool draining_ = false;   // the program has gone (or ends the layer)
    int64_t deadline_ = 0;    // the reader's end, once draining
    bool file_only_ = false;  // lines read from now on go into the file alone
    char chunk_[16384];
    char line_[kWholeLine + 1];  // the unfinished line, with room for the file's line feed
    size_t held_ = 0;
    char waiting_[32768];  // for the standard error: [begin_, end_)
    size_t begin_ = 0, end_ = 0;
  };

  // SIGALRM interrupts the reader's calls (with EINTR, as it has no
  // SA_RESTART) and does nothing else. The program's mask, which the fork
  // kept, may block it.
  static void CutShortBySigalrm() {
    struct sigaction interrupt {};
    interrupt.sa_handler = [](int) {};
    sigemptyset(&interrupt.sa_mask);
    ::sigaction(SIGALRM, &interrupt, nullptr);
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    ::sigprocmask(SIG_UNBLOCK, &alarm, nullptr);
  }

  // SIGALRM every `milliseconds` from now on (0: no more). Again and again,
  // so that one that comes before the write it is for has begun leaves that
  // write bounded still.
  static void SigalrmEvery(int milliseconds) {
    itimerval timer{};
    timer.it_value.tv_sec = milliseconds / 1000;
    timer.it_value.tv_usec = (milliseconds % 1000) * 1000;
    timer.it_interval = timer.it_value;
    ::setitimer(ITIMER_REAL, &timer, nullptr);
  }

  // Closes every descriptor but `kept`: the reader holds none of the
  // program's (its X connection, sockets, lock files), and no end of the
  // pipe to write with, so that the pipe ends when the last writer goes.
  static void KeepOnlyDescriptors(std::initializer_list<int> kept) {
    unsigned first = 0;
    for (;;) {
      unsigned next = ~0U;  // the lowest kept descriptor from `first` on
      for (const int fd : kept)
        if (static_cast<unsigned>(fd) >= first && static_cast<unsigned>(fd) < next) next = static_cast<unsigned>(fd);
      if (next > first && ::close_range(first, next - 1, 0) != 0) {
        rlimit open_files{};
        ::getrlimit(RLIMIT_NOFILE, &open_files);
        for (unsigned fd = first; fd < next && fd < open_files.rlim_cur; ++fd) ::close(static_cast<int>(fd));
      }
      if (next == ~0U) return;
      first = next + 1;
    }
  }

  // A line of `size` bytes into the file in one write on its appending
  // descriptor, so that it is never mixed with the layer's own lines, ended
  // by a line feed; empty ones (GLib writes one before each warning) are left
  // out. `line` has room for the line feed.
  static void Keep(int file, char* line, size_t size) {
    if (size == 0 || (size == 1 && line[0] == '\n')) return;
    if (line[size - 1] != '\n') line[size++] = '\n';
    WriteAll(file, line, size);
  }

  const pid_t reader_;
  const int link_, saved_;
  bool taken_ = false;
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
  if (!stderr_pipe_) stderr_pipe_ = StandardErrorPipe::Start(fd_);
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
