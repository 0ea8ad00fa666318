#include "core/Logger.h"

#include <cstdio>
#include <cstring>

#include "platform/debug_output.h"

Logger* Logger::GetInstance() {
  // Created on first use, never freed; the function-local static makes the
  // first creation safe when several threads log at once.
  static Logger* instance = new Logger();
  return instance;
}

void Logger::Write(const char* line) { platform::DebugOutput(line); }

std::string IntToString(int value) {
  char buffer[20];
  std::snprintf(buffer, sizeof buffer, "%d", value);
  return buffer;
}

std::string GetLogFileName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; ++p) {
    if (*p == '/' || *p == '\\') base = p + 1;
  }
  return base;
}

namespace logging {

std::string QualifiedFunctionName(const char* pretty_function) {
  std::string s = pretty_function;
  // Template functions carry " [with T = ...]".
  size_t with = s.find(" [with ");
  if (with != std::string::npos) s.erase(with);

  // Cut the parameter list: match the last ')' back to its '('. A lambda's
  // name ends in '>' and keeps its enclosing function's text.
  size_t close = s.rfind(')');
  if (close != std::string::npos && s.find('>', close) == std::string::npos) {
    int depth = 0;
    for (size_t i = close + 1; i-- > 0;) {
      if (s[i] == ')') {
        ++depth;
      } else if (s[i] == '(') {
        if (--depth == 0) {
          s.erase(i);
          break;
        }
      }
    }
  }

  // Drop the return type and specifiers: the name begins after the last blank
  // outside angle brackets and parentheses.
  int angle = 0;
  int paren = 0;
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '<')
      ++angle;
    else if (c == '>' && angle > 0)
      --angle;
    else if (c == '(')
      ++paren;
    else if (c == ')' && paren > 0)
      --paren;
    else if (c == ' ' && angle == 0 && paren == 0)
      start = i + 1;
  }
  s.erase(0, start);
  // "operator()" style names lose their own parentheses above; put them back.
  if (s.size() >= 8 && s.compare(s.size() - 8, 8, "operator") == 0) s += "()";
  return s;
}

std::string BuildLine(const char* tag, const std::string& message, const std::string& function, const std::string& file,
                      int line) {
  std::ostringstream out;
  out << tag << message << " - [" << function << "] " << file << " (" << IntToString(line) << ")\r\n";
  return out.str();
}

void Emit(const char* tag, const std::string& message, const char* pretty_function, const char* file, int line) {
  std::string text = BuildLine(tag, message, QualifiedFunctionName(pretty_function), GetLogFileName(file), line);
  Logger::GetInstance()->Write(text.c_str());
}

}  // namespace logging
