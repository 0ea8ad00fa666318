/*
 * Parses a process's arguments into a program name, switches and plain arguments, turns them back
 * into an argv, and keeps one shared instance behind a mutex. InitFromString splits text into
 * words and passes them to InitFromArgv. InitFromArgv clears all state and sends each token to
 * AddToken, which records switches through AppendSwitchWithValue. That method lower-cases each
 * name and keeps order_ in step with the map, which GetArgv relies on to rebuild the tokens.
 */
#include "cef/cef_command_line.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace {

std::mutex global_command_line_lock;
CefRefPtr<CefCommandLine> global_command_line;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

CefRefPtr<CefCommandLine> CefCommandLine::GetGlobalCommandLine() {
  std::lock_guard<std::mutex> lock(global_command_line_lock);
  return global_command_line;
}

void CefSetGlobalCommandLine(CefRefPtr<CefCommandLine> command_line) {
  std::lock_guard<std::mutex> lock(global_command_line_lock);
  global_command_line = command_line;
}

void CefCommandLine::Reset() {
  program_.clear();
  switches_.clear();
  order_.clear();
  arguments_.clear();
}

void CefCommandLine::AddToken(const std::string& token, bool& switches_done) {
  // A first "--" ends the switches, so later tokens such as "-x", or another "--", become plain
  // arguments.
  if (!switches_done && token == "--") {
    switches_done = true;
    return;
  }
  if (!switches_done && token.size() > 1 && token[0] == '-') {
    // Both "--a=b" and "-a=b" give the name "a" with the value "b"; "--=x" or "-=x" gives an empty
    // name and is kept as an argument.
    const size_t start = token.compare(0, 2, "--") == 0 ? 2 : 1;
    const size_t eq = token.find('=', start);
    const std::string name = token.substr(start, eq == std::string::npos ? std::string::npos : eq - start);
    if (!name.empty()) {
      AppendSwitchWithValue(name, eq == std::string::npos ? std::string() : token.substr(eq + 1));
      return;
    }
  }
  arguments_.push_back(token);
}

void CefCommandLine::InitFromArgv(int argc, const char* const* argv) {
  Reset();
  if (argc <= 0 || !argv) return;
  program_ = argv[0] ? argv[0] : "";
  bool switches_done = false;
  for (int i = 1; i < argc; ++i)
    if (argv[i]) AddToken(argv[i], switches_done);
}

void CefCommandLine::InitFromString(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  // `have` marks a word even when it is empty, so `""` gives an empty word. `a" b"c` gives "a bc",
  // because the quotes are dropped.
  bool quoted = false, have = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
      have = true;
    } else if (!quoted && std::isspace(static_cast<unsigned char>(c))) {
      if (have) words.push_back(word);
      word.clear();
      have = false;
    } else {
      word += c;
      have = true;
    }
  }
  if (have) words.push_back(word);
  std::vector<const char*> argv;
  // The first word becomes the program.
  for (const std::string& w : words) argv.push_back(w.c_str());
  InitFromArgv(static_cast<int>(argv.size()), argv.data());
}

std::vector<std::string> CefCommandLine::GetArgv() const {
  std::vector<std::string> argv{program_};
  for (const std::string& name : order_) {
    // at() relies on every name in order_ being a key of switches_.
    const std::string& value = switches_.at(name);
    // An empty value is written as a bare switch, so "--x=" comes back as "--x".
    argv.push_back(value.empty() ? "--" + name : "--" + name + "=" + value);
  }
  // The "--" makes arguments that begin with '-' parse as arguments again.
  if (!arguments_.empty()) argv.push_back("--");
  argv.insert(argv.end(), arguments_.begin(), arguments_.end());
  return argv;
}

bool CefCommandLine::HasSwitch(const std::string& name) const { return switches_.count(Lower(name)) != 0; }

std::string CefCommandLine::GetSwitchValue(const std::string& name) const {
  auto it = switches_.find(Lower(name));
  return it == switches_.end() ? std::string() : it->second;
}

void CefCommandLine::AppendSwitchWithValue(const std::string& name, const std::string& value) {
  const std::string key = Lower(name);
  // A repeated name keeps its first position but takes the last value.
  if (!switches_.count(key)) order_.push_back(key);
  switches_[key] = value;
}
