/*
 * Starts the program under test as a child inside the private network namespace that
 * InPrivateNetwork made, refusing otherwise. It gets a display of its own (Xvfb, or Xorg's dummy
 * driver sized with xrandr), private config, cache, home and runtime folders, no reachable system
 * bus, and stdout and stderr sent to a log file. Running reaps the child without blocking. Log,
 * CountInLog, LineWith and WaitForLog read that file after notes of setup failures. Stop sends
 * SIGTERM and Wait polls until the child ends or kills it at the deadline. The destructor kills a
 * child not yet reaped, stops the peer and drops the display.
 */
#include "program_in_netns.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <thread>

// The current environment, copied as the base of the child's.
extern char** environ;

namespace testsupport {
namespace {

// Set by InPrivateNetwork in the namespace it runs the test in.
const char kMarker[] = "TOVANA_TEST_PRIVATE_NETNS";

// The environment with `changes` ("NAME=value") put in, later ones winning.
std::vector<std::string> Environment(const std::vector<std::string>& changes) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (const std::string& change : changes) {
    // The name keeps its "=", so "PATH=" removes "PATH=..." but not "PATHX=...".
    const std::string name = change.substr(0, change.find('=') + 1);
    env.erase(std::remove_if(env.begin(), env.end(), [&](const std::string& e) { return e.rfind(name, 0) == 0; }),
              env.end());
    env.push_back(change);
  }
  return env;
}

// The pointers point into `texts`, which must outlive them unchanged; the trailing null ends the
// list as execve needs.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// Desktop sizes the dummy driver's own mode list lacks (it ends at
// 2048 x 1536), as CVT reduced-blanking timings of 60 Hz: "" for others.
std::string DummyOnlyMode(const std::string& size) {
  if (size == "3840x2160") return "533.25 3840 3888 3920 4000 2160 2163 2168 2222 +hsync -vsync";
  return std::string();
}

}  // namespace

NamespaceDisplay::NamespaceDisplay(int width, int height, bool dummy_driver) {
  // Without a session bus of its own GIO would launch one tied to this
  // display, and end the process when the display goes.
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 0);
  setenv("NO_AT_BRIDGE", "1", 0);
  if (dummy_driver) {
    xorg_ = std::make_unique<XorgDummyDisplay>();
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // A new mode is made only for sizes the dummy driver lacks; other sizes go straight to being
    // selected below.
    if (xorg_->ok() && !DummyOnlyMode(size).empty()) {
      std::vector<std::string> new_mode = {"xrandr", "--newmode", size};
      std::istringstream timing(DummyOnlyMode(size));
      // The timing words are passed to xrandr --newmode as they stand.
      for (std::string word; timing >> word;) new_mode.push_back(word);
      RunProcess(new_mode);
      RunProcess({"xrandr", "--addmode", "DUMMY0", size});
    }
    // The name is set only when xrandr accepted the size; otherwise it stays empty.
    if (xorg_->ok() && RunProcess({"xrandr", "--output", "DUMMY0", "--mode", size, "--fb", size}).exit_code == 0) {
      xorg_name_ = xorg_->name();
    }
    return;
  }
  display_ = std::make_unique<XvfbDisplay>(width, height);
}

NamespaceDisplay::~NamespaceDisplay() = default;

ProgramInNetns::ProgramInNetns() = default;

ProgramInNetns::~ProgramInNetns() {
  // Killing only an unreaped child keeps the signal from reaching a process that reused its
  // number.
  if (pid_ > 0 && !reaped_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
  peer_.Stop();
  display_.reset();
}

bool ProgramInNetns::Start(const Options& options) {
  // Without the marker the program would run on the machine's own network.
  if (std::getenv(kMarker) == nullptr) {
    notes_ += "not inside a private network namespace (InPrivateNetwork first)\n";
    return false;
  }
  display_ = std::make_unique<NamespaceDisplay>(options.width, options.height, options.dummy_driver);
  if (!display_->ok()) {
    notes_ += options.dummy_driver ? "Xorg did not start\n" : "Xvfb did not start\n";
    return false;
  }
  if (!options.peer.empty() && !peer_.Start(options.peer, options.peer_ready)) {
    notes_ += "the peer did not come up\n";
    return false;
  }
  std::filesystem::create_directories(config_home());
  std::filesystem::create_directories(cache_home());
  std::filesystem::create_directories(home());
  // The parent already exists, so create_directory suffices; owner-only access is what
  // XDG_RUNTIME_DIR requires.
  std::filesystem::create_directory(runtime_dir());
  std::filesystem::permissions(runtime_dir(), std::filesystem::perms::owner_all);
  std::string program = options.program;
  if (program.empty()) {
    const char* build = std::getenv("TOVANA_BINARY_DIR");
    program = std::string(build ? build : ".") + "/Tovana";
  }
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), options.args.begin(), options.args.end());
  // No bus of the machine's: the program runs without logind and without a
  // desktop session unless the test hands it its own.
  const std::string no_bus = "unix:path=" + dir_.File("no-bus");
  std::vector<std::string> changes = {
      "DISPLAY=" + display_->name(),
      "XDG_CONFIG_HOME=" + config_home(),
      "XDG_CACHE_HOME=" + cache_home(),
      "XDG_RUNTIME_DIR=" + runtime_dir(),
      "HOME=" + home(),
      "DBUS_SYSTEM_BUS_ADDRESS=" + no_bus,
      "DBUS_SESSION_BUS_ADDRESS=disabled:",
      "LSAN_OPTIONS=suppressions=" + SourceDir() + "/tests/lsan.supp",
  };
  // Added after the defaults, so the later-wins rule of Environment lets a test replace any of
  // them.
  changes.insert(changes.end(), options.env.begin(), options.env.end());
  std::vector<std::string> env = Environment(changes);
  // Built before fork, so the child only makes system calls between fork and execve.
  std::vector<char*> args = Pointers(argv), envp = Pointers(env);
  const std::string log = log_path();
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // It dies with the test, in a process group of its own.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before prctl took effect; then the death signal would never come.
    if (getppid() != parent) _exit(127);
    setpgid(0, 0);
    // Truncated on each start; dup2's copies do not carry O_CLOEXEC, so 1 and 2 stay open across
    // execve.
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) _exit(127);
    dup2(fd, 1);
    dup2(fd, 2);
    // Descriptors the test wants missing when the program starts.
    for (const int closed : options.closed) close(closed);
    execve(args[0], args.data(), envp.data());
    // Reached only when execve failed; Wait then reports 127.
    _exit(127);
  }
  if (pid_ < 0) {
    notes_ += "fork failed\n";
    return false;
  }
  return true;
}

bool ProgramInNetns::Running() {
  if (pid_ <= 0 || reaped_) return false;
  // Once reaped, status_ holds how the child ended and no further waitpid is made on it.
  if (waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

// The log file is read only once a child was forked; setup notes come first.
std::string ProgramInNetns::Log() const { return notes_ + (pid_ > 0 ? ReadFile(log_path()) : std::string()); }

int ProgramInNetns::CountInLog(const std::string& text) const {
  std::istringstream lines(Log());
  int count = 0;
  for (std::string line; std::getline(lines, line);)
    if (line.find(text) != std::string::npos) ++count;
  return count;
}

std::string ProgramInNetns::LineWith(const std::string& text) const {
  std::istringstream lines(Log());
  for (std::string line; std::getline(lines, line);)
    if (line.find(text) != std::string::npos) return line;
  return std::string();
}

bool ProgramInNetns::WaitForLog(const std::string& marker, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Read the log once more after the program ended: its last lines count.
    const bool running = Running();
    if (CountInLog(marker) > 0) return true;
    if (!running || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

int ProgramInNetns::Stop(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  // SIGTERM goes only to a live child; Wait then reaps it or kills it at the deadline.
  if (Running()) kill(pid_, SIGTERM);
  return Wait(timeout);
}

int ProgramInNetns::Wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (Running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      notes_ += "the program did not end; killed\n";
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
      reaped_ = true;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // The exit code, or -1 when a signal ended the program.
  return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

}  // namespace testsupport
