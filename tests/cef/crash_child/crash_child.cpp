// A process that speaks its last words on standard error and crashes, for the
// test of what reaches the log file then:
//   cef_crash_child abort|segv|ordered|held <log file> <write>...
// With a log file it opens it and takes standard error as the layer's start
// does (the program in debug mode), first thing and before any thread runs;
// with "" it does not (the program outside debug mode). Each <write> goes to
// standard error in one write; then abort() or raise(SIGSEGV).
//   ordered: before its last write, waits until the pipe that is its standard
//            error has been read empty (the reader has taken every earlier
//            write), then aborts after it.
//   held:    first starts a process that holds its standard error until its
//            standard input ends (cat, to /dev/null), then aborts after the
//            writes.
// It links no more of the layer than the log file, so no library of the
// engine's starts a thread before main.
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "cef/cef_log.h"
#include "wait_for.h"

namespace {

// Exit codes where it did not get as far as its crash.
enum NoCrash {
  kUsage = 90,
  kThreadsRunning = 91,
  kNotTaken = 92,
  kNotWritten = 93,
  kSurvived = 94,
  kNeverReadEmpty = 95,  // ordered: the earlier writes still waited in the pipe after the suites' limit
  kNotHeld = 96,         // held: the holding process could not be started
};

int ThreadsOfThisProcess() {
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(tasks)) count += entry->d_name[0] != '.' ? 1 : 0;
  ::closedir(tasks);
  return count;
}

bool WriteWhole(const char* text) {
  const size_t size = std::strlen(text);
  return ::write(STDERR_FILENO, text, size) == static_cast<ssize_t>(size);
}

// True once nothing waits in the pipe that fd 2 is, false when bytes still
// wait there after the suites' limit for what must come.
bool ReadEmpty() {
  const auto deadline = std::chrono::steady_clock::now() + testsupport::kEventLimit;
  for (;;) {
    int waiting = 0;
    if (::ioctl(STDERR_FILENO, FIONREAD, &waiting) != 0) return false;
    if (waiting == 0) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// cat, its standard output /dev/null: it holds fds 0 and 2 as they are
// until its standard input ends.
bool StartHolder() {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  char cat[] = "cat";
  char* argv[] = {cat, nullptr};
  pid_t pid = -1;
  const bool started = posix_spawnp(&pid, cat, &actions, nullptr, argv, environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  return started;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3) return kUsage;
  const std::string how = argv[1], log = argv[2];
  if (how != "abort" && how != "segv" && how != "ordered" && how != "held") return kUsage;
  if (ThreadsOfThisProcess() != 1) return kThreadsRunning;
  std::shared_ptr<cef_internal::LogFile> file;
  if (!log.empty()) {
    file = cef_internal::LogFile::Open(log, LOGSEVERITY_INFO);
    if (!file || !file->TakeStandardError()) return kNotTaken;
  }
  if (how == "held" && !StartHolder()) return kNotHeld;
  for (int i = 3; i < argc; ++i) {
    if (how == "ordered" && i == argc - 1 && !ReadEmpty()) return kNeverReadEmpty;
    if (!WriteWhole(argv[i])) return kNotWritten;
  }
  if (how != "segv") std::abort();
  std::raise(SIGSEGV);
  return kSurvived;
}
