// What a process writes to standard error right before a fatal signal (as
// libstdc++'s terminate handler, glibc's assert and its heap checks do before
// they abort) while the log file has taken standard error: it reaches both
// the standard error the process was given and the log file, whole, and the
// process ends as it would have without the log file. The crashing process
// is crash_child/crash_child.cpp, a program of its own that takes standard
// error first thing, before any thread runs, as the program does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "wait_for.h"

// Where a sanitizer writes its reports (present only in checked builds).
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));

namespace {

constexpr int kRunsEach = 20;

struct Crash {
  const char* name;                 // the test's
  std::vector<std::string> writes;  // the last words, in the writes they are made in
  int signal;                       // SIGABRT: by abort()
};

const Crash kCrashes[] = {
    {"InOneWriteThenAbort", {"last words in one write\n"}, SIGABRT},
    {"InTwoWritesThenAbort", {"last words in ", "two writes\n"}, SIGABRT},
    {"InOneWriteThenSigsegv", {"last words before a segmentation fault\n"}, SIGSEGV},
    {"WithoutTheirLineFeedThenAbort", {"last words without a line feed"}, SIGABRT},
};

void PrintTo(const Crash& crash, std::ostream* os) { *os << crash.name; }

struct Ending {
  int status = 0;       // as waitpid gives it
  std::string stderr_;  // all that reached the child's standard error
  bool read_to_end = false;
};

// Starts the crashing child, told `how` ("abort", "segv", "ordered" or
// "held"), with `standard_error` as its standard error and, unless it is -1,
// `standard_input` as its standard input, in `folder`, with a core dump limit
// of `core_limit` (0: as it is); with a `log` in debug mode. Its process id,
// or -1.
pid_t SpawnCrash(const std::string& how, const std::vector<std::string>& writes, const std::string& log,
                 const std::string& folder, rlim_t core_limit, int standard_error, int standard_input = -1) {
  std::vector<std::string> args;
  if (core_limit != 0) args = {"prlimit", "--core=" + std::to_string(core_limit) + ":"};
  args.insert(args.end(), {TOVANA_CRASH_CHILD, how, log});
  args.insert(args.end(), writes.begin(), writes.end());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, standard_error, STDERR_FILENO);
  if (standard_input >= 0) posix_spawn_file_actions_adddup2(&actions, standard_input, STDIN_FILENO);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Milliseconds left until `deadline`, at least 0.
int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Reads `fd` until every holder of its pipe has closed it (true) or
// `deadline` has passed (false), appending to `text`.
bool ReadToEnd(int fd, std::chrono::steady_clock::time_point deadline, std::string& text) {
  for (;;) {
    const int left = MillisecondsLeft(deadline);
    if (left == 0) return false;
    pollfd watched = {fd, POLLIN, 0};
    if (::poll(&watched, 1, left) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got <= 0) return got == 0;
    text.append(buffer, static_cast<size_t>(got));
  }
}

// Runs the crashing child with a pipe of ours as its standard error, as
// SpawnCrash does. Returns once every holder of the pipe has closed it, at
// most a minute after the start.
Ending RunCrash(const Crash& crash, const std::string& log, const std::string& folder, rlim_t core_limit) {
  Ending ending;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return ending;
  const pid_t pid =
      SpawnCrash(crash.signal == SIGABRT ? "abort" : "segv", crash.writes, log, folder, core_limit, out[1]);
  ::close(out[1]);
  if (pid > 0)
    ending.read_to_end = ReadToEnd(out[0], std::chrono::steady_clock::now() + std::chrono::minutes(1), ending.stderr_);
  ::close(out[0]);
  if (pid > 0) {
    if (!ending.read_to_end) ::kill(pid, SIGKILL);
    ::waitpid(pid, &ending.status, 0);
  }
  return ending;
}

// How often `line` is a whole line of `text`.
int TimesAsLine(const std::string& text, const std::string& line) {
  std::istringstream lines(text);
  int count = 0;
  for (std::string each; std::getline(lines, each);) count += each == line ? 1 : 0;
  return count;
}

std::string Described(int status) {
  if (WIFSIGNALED(status))
    return std::string("signal ") + strsignal(WTERMSIG(status)) + (WCOREDUMP(status) ? ", core dumped" : "");
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  return "status " + std::to_string(status);
}

// In debug mode the last words before each kind of crash reach the child's
// standard error and the log file, whole, every time; the child ends exactly
// as the same child outside debug mode ends: by the signal, with a core dump
// where the system makes one, in a plain build, and as the sanitizers end it
// in theirs. One test a kind of crash, so that they run side by side.
class LastWords : public ::testing::TestWithParam<Crash> {};

TEST_P(LastWords, ReachTheLogFileAndStandardErrorWholeBeforeACrash) {
  const Crash& crash = GetParam();
  // Small core dumps in the test's folder where the system writes them into
  // the crashing process's folder; otherwise the limit stays as it is, so
  // that a dump handler of the system's gets no more than it would. (The
  // sanitizers turn core dumps off as their processes start.)
  const bool sanitized = __sanitizer_set_report_fd != nullptr;
  std::string pattern = testsupport::ReadFile("/proc/sys/kernel/core_pattern");
  pattern = pattern.substr(0, pattern.find('\n'));
  rlimit core{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &core), 0);
  const bool dumps =
      !sanitized && !pattern.empty() && pattern.find_first_of("|/") == std::string::npos && core.rlim_max >= 65536;
  const rlim_t core_limit = dumps ? 65536 : 0;
  testsupport::TempDir dir;
  const std::string log = dir.File("debug.log");
  std::string words;
  for (const std::string& part : crash.writes) words += part;
  if (words.back() == '\n') words.pop_back();
  // Outside debug mode, where nothing takes standard error.
  const Ending outside = RunCrash(crash, "", dir.path(), core_limit);
  ASSERT_TRUE(outside.read_to_end) << "no child, or its standard error still open after a minute";
  if (!sanitized) {
    ASSERT_TRUE(WIFSIGNALED(outside.status) && WTERMSIG(outside.status) == crash.signal &&
                (!dumps || WCOREDUMP(outside.status)))
        << Described(outside.status) << "\n"
        << outside.stderr_;
  }
  EXPECT_EQ(TimesAsLine(outside.stderr_, words), 1) << outside.stderr_;
  for (int run = 0; run < kRunsEach; ++run) {
    std::filesystem::remove(log);
    const Ending debug = RunCrash(crash, log, dir.path(), core_limit);
    const std::string in_file = testsupport::ReadFile(log);
    ASSERT_TRUE(debug.read_to_end) << "no child, or its standard error still open after a minute";
    EXPECT_EQ(debug.status, outside.status) << "run " << run << ": " << Described(debug.status) << " in debug mode, "
                                            << Described(outside.status) << " outside it";
    // (A sanitizer's own line about the signal may come after it.)
    EXPECT_EQ(TimesAsLine(in_file, words), 1) << "run " << run << "\n" << in_file;
    EXPECT_EQ(TimesAsLine(debug.stderr_, words), 1) << "run " << run << "\n" << debug.stderr_;
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(LayerSettings, LastWords, ::testing::ValuesIn(kCrashes),
                         [](const ::testing::TestParamInfo<Crash>& info) { return std::string(info.param.name); });

// The standard error the child was given takes no more bytes (a terminal
// paused with Ctrl-S, a pipe into a stopped pager, a launcher that does not
// read) when it writes its last, unfinished line and aborts: the reader still
// ends by itself soon after the child, so that it holds that standard error
// no longer, and the log file has the line. That standard error got the
// stream's beginning, in whole lines, whatever it took.
struct FullStandardError {
  const char* name;                 // the test's
  int pipe_size;                    // of the child's standard error, in bytes
  std::vector<std::string> writes;  // the child's, the last one its last words
  // The last words come only once the reader has taken the earlier writes
  // and waits for the standard error to take them; otherwise they may come
  // in the same read.
  bool ordered;
};

void PrintTo(const FullStandardError& full, std::ostream* os) { *os << full.name; }

// A pipe of `pipe_size` bytes with one page of it filled: the reader finds
// it full, or with room for less than it has to pass on, so that a write
// after POLLOUT blocks.
const FullStandardError kFullStandardErrors[] = {
    {"Full", 4096, {"last words without a line feed"}, false},
    {"RoomForLessThanAWrite",
     8192,
     {std::string(3000, 'a') + "\n" + std::string(3000, 'b') + "\n", "last words without a line feed"},
     true},
};

class LastWordsToAFullStandardError : public ::testing::TestWithParam<FullStandardError> {};

TEST_P(LastWordsToAFullStandardError, ReachTheLogFileAndTheReaderEndsSoonAfterTheChild) {
  const FullStandardError& full = GetParam();
  testsupport::TempDir dir;
  const std::string log = dir.File("debug.log");
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  // Filled by a blocking write: on a non-blocking descriptor the reader's
  // writes would fail at once rather than wait for room.
  ASSERT_EQ(::fcntl(out[1], F_SETPIPE_SZ, full.pipe_size), full.pipe_size);
  const std::string fill(4096, 'x');
  ASSERT_EQ(::write(out[1], fill.data(), fill.size()), static_cast<ssize_t>(fill.size()));
  const pid_t pid = SpawnCrash(full.ordered ? "ordered" : "abort", full.writes, log, dir.path(), 0, out[1]);
  ::close(out[1]);
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << Described(status);
  // Every writer gone: the child and its reader. (POLLIN stays set while the
  // pipe is full.)
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  bool hung_up = false;
  for (int left; !hung_up && (left = MillisecondsLeft(deadline)) > 0;) {
    pollfd watched = {out[0], 0, 0};
    hung_up = ::poll(&watched, 1, left) > 0 && (watched.revents & POLLHUP);
  }
  EXPECT_TRUE(hung_up) << "the reader still held the child's standard error 10 s after the child had ended";
  // Taking what waits lets a reader still stuck in its write go on and end.
  std::string passed;
  EXPECT_TRUE(ReadToEnd(out[0], std::chrono::steady_clock::now() + std::chrono::seconds(10), passed));
  ::close(out[0]);
  const std::string in_file = testsupport::ReadFile(log);
  EXPECT_EQ(TimesAsLine(in_file, full.writes.back()), 1)
      << in_file.size() << " bytes, ending: " << in_file.substr(in_file.size() - std::min<size_t>(in_file.size(), 200));
  std::string stream = fill;
  for (const std::string& part : full.writes) stream += part;
  EXPECT_TRUE(stream.compare(0, passed.size(), passed) == 0 && (passed == fill || passed.back() == '\n'))
      << "not the stream's beginning in whole lines: " << passed.size() - fill.size() << " bytes after the fill";
}

INSTANTIATE_TEST_SUITE_P(LayerSettings, LastWordsToAFullStandardError, ::testing::ValuesIn(kFullStandardErrors),
                         [](const ::testing::TestParamInfo<FullStandardError>& info) {
                           return std::string(info.param.name);
                         });

// While the program lives, a standard error slower than the program gets
// every byte in order, and so does the log file: the reader reads no more
// than it can hold for that standard error, and the program waits for it as
// it would without the log file. The child's standard error first takes
// nothing (a pipe already full) while the child writes far more than the
// reader and the pipe between them can hold, until that pipe is full (the
// reader has stopped reading, as it must for want of room) or the child has
// ended (as it could only if the reader read on regardless); then it takes
// everything at once. The child writes its last words once the reader has
// read everything before them, so that only they and what the reader holds
// have to go on after the child's end.
TEST(LayerSettings, AStandardErrorSlowerThanTheProgramGetsEveryByteInOrder) {
  testsupport::TempDir dir;
  const std::string log = dir.File("debug.log");
  std::vector<std::string> writes(3);
  int number = 0;
  for (std::string& write : writes)
    while (write.size() < 100000) write += "line " + std::to_string(++number) + " " + std::string(80, '.') + "\n";
  writes.push_back("last words after a slow standard error\n");
  std::string stream;
  for (const std::string& write : writes) stream += write;
  constexpr int kPipeSize = 1 << 20;  // room for the whole stream
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(::fcntl(out[1], F_SETPIPE_SZ, kPipeSize), kPipeSize);
  const std::string fill(kPipeSize, 'x');
  ASSERT_EQ(::write(out[1], fill.data(), fill.size()), static_cast<ssize_t>(fill.size()));
  const pid_t pid = SpawnCrash("ordered", writes, log, dir.path(), 0, out[1]);
  ::close(out[1]);
  ASSERT_GT(pid, 0);
  // Until the pipe the child writes into (its fd 2, once the log file has
  // taken it and some lines have reached the file) is full, or the child has
  // ended, as it can only when the reader read on. A pipe is full when every
  // page of it is in use: then it holds more than a page less than its size.
  const auto ended = [pid] {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
  };
  const std::string child_stderr = "/proc/" + std::to_string(pid) + "/fd/2";
  const auto full = [&] {
    if (!std::filesystem::exists(log) || std::filesystem::file_size(log) == 0) return false;
    const int fd = ::open(child_stderr.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    int waiting = 0;
    const bool got = ::ioctl(fd, FIONREAD, &waiting) == 0;
    const int size = ::fcntl(fd, F_GETPIPE_SZ);
    ::close(fd);
    return got && waiting > size - static_cast<int>(::sysconf(_SC_PAGESIZE));
  };
  ASSERT_TRUE(testsupport::WaitFor([&] { return ended() || full(); }, testsupport::kEventLimit));
  std::string passed;
  for (std::string taken; passed.size() < fill.size(); passed += taken) {
    taken.assign(fill.size() - passed.size(), '\0');
    const ssize_t got = ::read(out[0], taken.data(), taken.size());
    ASSERT_GT(got, 0);
    taken.resize(static_cast<size_t>(got));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << Described(status);
  passed.clear();
  EXPECT_TRUE(ReadToEnd(out[0], std::chrono::steady_clock::now() + testsupport::kEventLimit, passed));
  ::close(out[0]);
  EXPECT_TRUE(passed == stream) << passed.size() << " of " << stream.size() << " bytes, the first "
                                << std::mismatch(passed.begin(), passed.end(), stream.begin(), stream.end()).first -
                                       passed.begin()
                                << " as written";
  EXPECT_NE(testsupport::ReadFile(log).find(stream), std::string::npos) << "not every line in the log file, in order";
}

// A process the child started holds its standard error (the pipe the log
// file took) past the drain time, as a process the engine started may
// outlive the program: the reader gets no end of the pipe and ends at the
// drain time, and the last words, a whole line, have reached both the log
// file and the standard error the child was given, which is read. The
// holder holds it until the test ends its standard input, after the reader
// has gone.
TEST(LayerSettings, LastWordsBesideAProcessHoldingStandardErrorReachBoth) {
  testsupport::TempDir dir;
  const std::string log = dir.File("debug.log");
  const std::string words = "last words while another process holds standard error";
  int out[2], hold[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
  const pid_t pid = SpawnCrash("held", {words + "\n"}, log, dir.path(), 0, out[1], hold[0]);
  ::close(out[1]);
  ::close(hold[0]);
  ASSERT_GT(pid, 0);
  std::string passed;
  const bool read_to_end = ReadToEnd(out[0], std::chrono::steady_clock::now() + testsupport::kEventLimit, passed);
  ::close(out[0]);
  int status = 0;
  if (!read_to_end) ::kill(pid, SIGKILL);
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(hold[1]);  // the holder ends
  EXPECT_TRUE(read_to_end) << "the reader still held the child's standard error after a minute";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << Described(status);
  EXPECT_EQ(TimesAsLine(testsupport::ReadFile(log), words), 1) << testsupport::ReadFile(log);
  EXPECT_EQ(TimesAsLine(passed, words), 1) << passed;
}

}  // namespace
