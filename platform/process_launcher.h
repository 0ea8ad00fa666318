#pragma once
// Starting outside programs, always from an argument vector (never a shell
// command line).
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

using CommandLine = std::vector<std::string>;  // program (looked up on PATH), then its arguments

class ProcessLauncher {
 public:
  virtual ~ProcessLauncher() = default;
  // Runs the commands one after another in the background, each only after
  // the one before exited with status 0. Does not wait for them. False when
  // the list is empty or the first command cannot be started.
  virtual bool StartSequence(const std::vector<CommandLine>& commands) = 0;
};

// posix_spawnp with the program's environment; a detached waiter reaps each
// child and starts the next command.
class SpawnLauncher : public ProcessLauncher {
 public:
  SpawnLauncher();
  bool StartSequence(const std::vector<CommandLine>& commands) override;
  // Blocks until every sequence started through this launcher has ended.
  void WaitIdle();

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
  };
  std::shared_ptr<State> state_;
};

// Starts one command and waits for it: its exit status, or -1 when it could
// not be started or did not exit normally.
int RunAndWait(const CommandLine& command);

// The launcher used by the program.
ProcessLauncher& DefaultProcessLauncher();

}  // namespace platform
