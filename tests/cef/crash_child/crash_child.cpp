// A process that speaks its last words on standard error and crashes, for the
// test of what reaches the log file then:
//   cef_crash_child abort|segv <log file> <write>...
// With a log file it opens it and takes standard error as the layer's start
// does (the program in debug mode), first thing and before any thread runs;
// with "" it does not (the program outside debug mode). Each <write> goes to
// standard error in one write; then abort() or raise(SIGSEGV).
// It links no more of the layer than the log file, so no library of the
// engine's starts a thread before main.
#include <dirent.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "cef/cef_log.h"

namespace {

// Exit codes where it did not get as far as its crash.
enum NoCrash { kUsage = 90, kThreadsRunning = 91, kNotTaken = 92, kNotWritten = 93, kSurvived = 94 };

int ThreadsOfThisProcess() {
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return -1;
  int count = 0;
  while (const dirent* entry = ::readdir(tasks)) count += entry->d_name[0] != '.' ? 1 : 0;
  ::closedir(tasks);
  return count;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3) return kUsage;
  const std::string how = argv[1], log = argv[2];
  if (how != "abort" && how != "segv") return kUsage;
  if (ThreadsOfThisProcess() != 1) return kThreadsRunning;
  std::shared_ptr<cef_internal::LogFile> file;
  if (!log.empty()) {
    file = cef_internal::LogFile::Open(log, LOGSEVERITY_INFO);
    if (!file || !file->TakeStandardError()) return kNotTaken;
  }
  for (int i = 3; i < argc; ++i)
    if (::write(STDERR_FILENO, argv[i], std::strlen(argv[i])) != static_cast<ssize_t>(std::strlen(argv[i])))
      return kNotWritten;
  if (how == "abort") std::abort();
  std::raise(SIGSEGV);
  return kSurvived;
}
