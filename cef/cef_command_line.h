#pragma once
// The process's command line: switches ("--name" or "--name=value", names
// compared in lower case) and the other, non-switch arguments in order.
#include <map>
#include <string>
#include <vector>

#include "cef/cef_ref.h"

class CefCommandLine : public CefBaseRefCounted {
 public:
  static CefRefPtr<CefCommandLine> CreateCommandLine() { return new CefCommandLine(); }
  // The command line CefInitialize was given; null before.
  static CefRefPtr<CefCommandLine> GetGlobalCommandLine();

  void InitFromArgv(int argc, const char* const* argv);
  // Splits on white space; double quotes group words.
  void InitFromString(const std::string& text);
  void Reset();

  std::string GetProgram() const { return program_; }
  std::vector<std::string> GetArgv() const;
  bool HasSwitches() const { return !switches_.empty(); }
  bool HasSwitch(const std::string& name) const;
  std::string GetSwitchValue(const std::string& name) const;
  void AppendSwitch(const std::string& name) { AppendSwitchWithValue(name, ""); }
  void AppendSwitchWithValue(const std::string& name, const std::string& value);
  bool HasArguments() const { return !arguments_.empty(); }
  void GetArguments(std::vector<std::string>& arguments) const { arguments = arguments_; }
  void AppendArgument(const std::string& argument) { arguments_.push_back(argument); }

 private:
  friend void CefSetGlobalCommandLine(CefRefPtr<CefCommandLine>);
  void AddToken(const std::string& token, bool& switches_done);

  std::string program_;
  std::map<std::string, std::string> switches_;
  std::vector<std::string> order_;  // switch names in the order given
  std::vector<std::string> arguments_;
};

void CefSetGlobalCommandLine(CefRefPtr<CefCommandLine> command_line);
