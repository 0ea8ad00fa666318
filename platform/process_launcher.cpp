/*
 * Starts programs with posix_spawnp, passing this process's environment, and reaps them with
 * waitpid. SpawnLauncher runs the first command of a sequence at once and hands the rest to a
 * detached thread. Live sequences are counted in shared state that WaitIdle waits on.
 */
#include "platform/process_launcher.h"

#include <errno.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace platform {
namespace {

pid_t Spawn(const CommandLine& command) {
  if (command.empty() || command[0].empty()) return -1;
  std::vector<char*> argv;
  argv.reserve(command.size() + 1);
  // argv points into the strings of `command`, which outlive the spawn call.
  for (const std::string& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

int Reap(pid_t pid) {
  int status = 0;
  // waitpid is retried when a signal interrupts it; a child killed by a signal gives -1.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int RunAndWait(const CommandLine& command) {
  const pid_t pid = Spawn(command);
  return pid < 0 ? -1 : Reap(pid);
}

SpawnLauncher::SpawnLauncher() : state_(std::make_shared<State>()) {}

bool SpawnLauncher::StartSequence(const std::vector<CommandLine>& commands) {
  if (commands.empty()) return false;
  // Only the first command is started here, so a failure to start it reaches the caller.
  const pid_t first = Spawn(commands[0]);
  if (first < 0) return false;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    ++state_->running;
  }
  // The waiter owns a share of the state, so it may outlive the launcher.
  std::thread([state = state_, commands, first]() {
    int status = Reap(first);
    // Stops at the first command that exits non-zero or cannot be started.
    for (size_t i = 1; i < commands.size() && status == 0; ++i) status = RunAndWait(commands[i]);
    std::lock_guard<std::mutex> lock(state->mutex);
    --state->running;
    state->idle.notify_all();
  }).detach();
  return true;
}

void SpawnLauncher::WaitIdle() {
  std::unique_lock<std::mutex> lock(state_->mutex);
  state_->idle.wait(lock, [this] { return state_->running == 0; });
}

ProcessLauncher& DefaultProcessLauncher() {
  static SpawnLauncher* launcher = new SpawnLauncher();
  return *launcher;
}

}  // namespace platform
