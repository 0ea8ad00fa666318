#include "pulse_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

extern char** environ;

namespace testsupport {

PulseServer::~PulseServer() { Stop(); }

bool PulseServer::Start(int sinkRate, const std::string& sinkFormat) {
  const std::string runtime = dir_.File("runtime");
  const std::string home = dir_.File("home");
  const std::string socket = runtime + "/native";
  RunProcess({"mkdir", "-p", runtime, home});
  WriteFile(dir_.File("pulse.pa"),
            "load-module module-null-sink sink_name=" + std::string(kSink) + " rate=" + std::to_string(sinkRate) +
                " format=" + sinkFormat + " channels=2\n" +
                "load-module module-native-protocol-unix socket=" + socket + " auth-anonymous=1\n" +
                "set-default-sink " + kSink + "\n");
  const std::string log = dir_.File("pulseaudio.log");
  // Started with an argument vector and an environment of its own; a fork
  // of a process that may run threads is avoided.
  std::vector<std::string> env;
  auto replaced = [](const std::string& entry) {
    for (const char* name : {"HOME=", "XDG_RUNTIME_DIR=", "PULSE_RUNTIME_PATH=", "XDG_CONFIG_HOME=", "PULSE_SERVER="})
      if (entry.rfind(name, 0) == 0) return true;
    return false;
  };
  for (char** e = environ; *e; ++e)
    if (!replaced(*e)) env.push_back(*e);
  env.push_back("HOME=" + home);
  env.push_back("XDG_RUNTIME_DIR=" + runtime);
  env.push_back("PULSE_RUNTIME_PATH=" + runtime);
  env.push_back("XDG_CONFIG_HOME=" + home + "/.config");
  const std::string config = dir_.File("pulse.pa");
  // As root the daemon asks for --system; a private per-user instance is what a test needs.
  // setpriv ties the daemon's life to this process, so a test that dies
  // (a sanitizer's abort, a kill) leaves no server behind.
  std::vector<std::string> args = {"setpriv", "--pdeathsig", "KILL", "pulseaudio", "--daemonize=no",
                                   "--exit-idle-time=-1", "-n", "-F", config, "--system=no", "--realtime=no",
                                   "--high-priority=no", "--use-pid-file=no", "--log-target=stderr"};
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int rc = posix_spawnp(&pid_, "setpriv", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    error_ = "pulseaudio could not be started";
    return false;
  }
  setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = ReadFile(log);
      return false;
    }
    if (access(socket.c_str(), F_OK) == 0 && RunProcess({"pactl", "info"}).exit_code == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  error_ = "no answer in time: " + ReadFile(log);
  Stop();
  return false;
}

void PulseServer::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  pid_ = -1;
  unsetenv("PULSE_SERVER");
}

std::string PulseServer::SinkMute() const {
  ProcessResult r = RunProcess({"pactl", "get-sink-mute", kSink});
  if (r.exit_code != 0) return "";
  if (r.out.find("yes") != std::string::npos) return "yes";
  if (r.out.find("no") != std::string::npos) return "no";
  return "";
}

bool PulseServer::SetSinkMute(bool muted) const {
  return RunProcess({"pactl", "set-sink-mute", kSink, muted ? "1" : "0"}).exit_code == 0;
}

}  // namespace testsupport
