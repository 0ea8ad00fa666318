/*
 * Runs a private PulseAudio daemon for one test and reads its routing back through pactl. Start
 * writes a startup script with a null sink and a socket in the TempDir, spawns the daemon, exports
 * PULSE_SERVER so this process and its children reach it, and polls until pactl answers. Stop ends
 * the daemon and removes the variable. Every query runs pactl afresh, and the two routing checks
 * combine DefaultSink, Sinks and StreamSinks.
 */
#include "pulse_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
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
  // With -n no default script loads, so this script alone sets up the server. For example,
  // Start(44100, "s16le") makes a stereo null sink with rate=44100 format=s16le, an anonymous
  // socket at runtime/native, and that sink as the default.
  WriteFile(dir_.File("pulse.pa"), "load-module module-null-sink sink_name=" + std::string(kSink) +
                                       " rate=" + std::to_string(sinkRate) + " format=" + sinkFormat + " channels=2\n" +
                                       "load-module module-native-protocol-unix socket=" + socket +
                                       " auth-anonymous=1\n" + "set-default-sink " + kSink + "\n");
  const std::string log = dir_.File("pulseaudio.log");
  // Started with an argument vector and an environment of its own; a fork
  // of a process that may run threads is avoided.
  std::vector<std::string> env;
  // Prefix test for the variables set below, so each appears once and with its private value; an
  // inherited PULSE_SERVER is dropped and not put back.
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
  std::vector<std::string> args = {"setpriv",
                                   "--pdeathsig",
                                   "KILL",
                                   "pulseaudio",
                                   "--daemonize=no",
                                   "--exit-idle-time=-1",
                                   "-n",
                                   "-F",
                                   config,
                                   "--system=no",
                                   "--realtime=no",
                                   "--high-priority=no",
                                   "--use-pid-file=no",
                                   "--log-target=stderr"};
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard error is the daemon's log (--log-target=stderr), truncated into pulseaudio.log and
  // returned as the error when start-up fails.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // A non-zero rc means no process exists, so pid_ goes back to -1 and Stop has nothing to end.
  const int rc = posix_spawnp(&pid_, "setpriv", &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    pid_ = -1;
    error_ = "pulseaudio could not be started";
    return false;
  }
  // Set before polling, since pactl under RunProcess inherits this process's environment and must
  // reach the new socket.
  setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
  // Each 50 ms round, over up to 20 s, first checks whether the daemon has already exited (then
  // its log is the error), then requires both the socket file and a successful pactl info.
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
  // The daemon still runs here, so Stop kills it and clears PULSE_SERVER.
  Stop();
  return false;
}

void PulseServer::Stop() {
  if (pid_ <= 0) return;
  // setpriv execs pulseaudio, so this pid is the daemon; it gets 5 s after SIGTERM, polled every
  // 20 ms, before SIGKILL and a blocking reap.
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

std::string PulseServer::DefaultSink() const {
  ProcessResult r = RunProcess({"pactl", "get-default-sink"});
  if (r.exit_code != 0) return "";
  // Only the first line is the name; a failed pactl gives empty, which never equals kSink.
  return r.out.substr(0, r.out.find('\n'));
}

namespace {

// The lines of `pactl list short WHAT`, split at tabs.
std::vector<std::vector<std::string>> ShortList(const std::string& what) {
  std::vector<std::vector<std::string>> rows;
  ProcessResult r = RunProcess({"pactl", "list", "short", what});
  if (r.exit_code != 0) return rows;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
    // Rows with fewer than two fields, such as blank lines, are dropped, so callers may index
    // row[0] and row[1].
    if (fields.size() >= 2) rows.push_back(fields);
  }
  return rows;
}

}  // namespace

std::vector<std::string> PulseServer::Sinks() const {
  std::vector<std::string> names;
  for (const auto& row : ShortList("sinks")) names.push_back(row[1]);
  return names;
}

std::map<int, std::string> PulseServer::StreamSinks() const {
  std::map<std::string, std::string> sinkNames;
  // A sink input names its sink by index in field 1, translated through this index-to-name map; an
  // index that is not listed gives an empty name.
  for (const auto& row : ShortList("sinks")) sinkNames[row[0]] = row[1];
  std::map<int, std::string> streams;
  for (const auto& row : ShortList("sink-inputs")) streams[std::stoi(row[0])] = sinkNames[row[1]];
  return streams;
}

bool PulseServer::PlayTone(const std::string& sink, int frequency) const {
  std::vector<std::string> args = {"pactl", "load-module", "module-sine", "frequency=" + std::to_string(frequency)};
  // Without sink= the tone plays on the default sink: PlayTone("", 440) runs pactl load-module
  // module-sine frequency=440.
  if (!sink.empty()) args.push_back("sink=" + sink);
  return RunProcess(args).exit_code == 0;
}

bool PulseServer::SoundDiverted() const {
  const auto streams = StreamSinks();
  // No stream means nothing was diverted, and a null-sink default means it was not; past that, a
  // single stream still on the null sink fails the check.
  if (streams.empty() || DefaultSink() == kSink) return false;
  for (const auto& stream : streams)
    if (stream.second == kSink) return false;
  return true;
}

bool PulseServer::SoundOnOwnSink() const {
  // The sink list must equal {kSink} exactly; with no streams the loop passes, so an idle server
  // as started counts.
  if (DefaultSink() != kSink || Sinks() != std::vector<std::string>{kSink}) return false;
  for (const auto& stream : StreamSinks())
    if (stream.second != kSink) return false;
  return true;
}

std::string PulseServer::Routing() const {
  // For example "default tovana_null; sinks tovana_null; streams 3->tovana_null".
  std::string text = "default " + DefaultSink() + "; sinks";
  for (const std::string& sink : Sinks()) text += " " + sink;
  text += "; streams";
  for (const auto& stream : StreamSinks()) text += " " + std::to_string(stream.first) + "->" + stream.second;
  return text;
}

}  // namespace testsupport
