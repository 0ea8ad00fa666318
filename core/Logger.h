#pragma once
// One line shape for the whole program:
//   <tag><message> - [<qualified function>] <file base name> (<line>)\r\n
// built on the caller's stack and written in one call through the sink.
#include <sstream>
#include <string>

class Logger {
 public:
  static Logger* GetInstance();
  // Writes a finished line unchanged, in one call.
  void Write(const char* line);
};

// Decimal text of a value (minus sign for negatives, no grouping).
std::string IntToString(int value);

// Base name of a compile-time source path: the text after the last '/' or
// '\\'. The default argument names the file of the call site.
std::string GetLogFileName(const char* path = __builtin_FILE());

namespace logging {

// "void ns::Class::Method(int) const" -> "ns::Class::Method".
std::string QualifiedFunctionName(const char* pretty_function);

std::string BuildLine(const char* tag, const std::string& message, const std::string& function, const std::string& file,
                      int line);

// Builds and writes one line.
void Emit(const char* tag, const std::string& message, const char* pretty_function, const char* file, int line);

}  // namespace logging

// The level macros take a stream expression: LOG_INFO("size=" << n).
#define TOVANA_LOG_AT(tag, expr)                                                             \
  do {                                                                                       \
    std::ostringstream tovana_log_stream_;                                                   \
    tovana_log_stream_ << expr;                                                              \
    ::logging::Emit(tag, tovana_log_stream_.str(), __PRETTY_FUNCTION__, __FILE__, __LINE__); \
  } while (0)

// For sites whose method name is fixed text rather than the enclosing function.
#define TOVANA_LOG_AS(tag, function_name, expr)                                                                  \
  do {                                                                                                           \
    std::ostringstream tovana_log_stream_;                                                                       \
    tovana_log_stream_ << expr;                                                                                  \
    ::Logger::GetInstance()->Write(                                                                              \
        ::logging::BuildLine(tag, tovana_log_stream_.str(), function_name, ::GetLogFileName(__FILE__), __LINE__) \
            .c_str());                                                                                           \
  } while (0)

#define LOG_INFO(expr) TOVANA_LOG_AT("[JL_INFO]", expr)
#define LOG_WARN(expr) TOVANA_LOG_AT("[JL_WARN]", expr)
#define LOG_ERROR(expr) TOVANA_LOG_AT("[JL_ERROR]", expr)
#define LOG_TRACE(expr) TOVANA_LOG_AT("[JL_TRACE]", expr)
