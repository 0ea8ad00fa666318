/*
 * Checks the output of the LOG_* macros, which testsupport::LogCapture collects while it exists,
 * and the helpers that build each line: function-name trimming, file base name and integer text. A
 * line is made of the level tag, the message, " - ", the bracketed qualified function, the file
 * base name and the call's line number in parentheses, and it ends in CR LF. The last test checks
 * that concurrent writers neither split nor mix lines.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/Logger.h"
#include "test_support.h"

namespace {

struct Widget {
  static void Report(int n) { LOG_INFO("size=" << n); }
  void Multi() const { LOG_WARN("first\r\nsecond"); }
};

}  // namespace

TEST(Logger, LineShapeFromCallSite) {
  testsupport::LogCapture capture;
  int line = __LINE__ - 8;  // the LOG_INFO line in Widget::Report
  Widget::Report(-42);
  Widget().Multi();
  LOG_ERROR("");
  int empty_line = __LINE__ - 1;

  auto lines = capture.Lines();
  // The test expects three entries even though Multi's message contains a CR LF, so each captured
  // entry is one whole record.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0],
            "[JL_INFO]size=-42 - [{anonymous}::Widget::Report] logger_test.cpp (" + std::to_string(line) + ")\r\n");
  EXPECT_EQ(lines[1].rfind("[JL_WARN]first\r\nsecond - [{anonymous}::Widget::Multi] logger_test.cpp (", 0), 0u)
      << lines[1];
  EXPECT_EQ(lines[1].substr(lines[1].size() - 3), ")\r\n");
  // An empty message still yields the tag followed directly by " - [".
  EXPECT_EQ(lines[2].rfind("[JL_ERROR] - [", 0), 0u) << lines[2];
  EXPECT_NE(lines[2].find("logger_test.cpp (" + std::to_string(empty_line) + ")\r\n"), std::string::npos);
}

// The return type, "static", "virtual", the parameter list, a trailing const and a "[with ...]"
// note are all dropped. Namespaces, classes and "operator()" are kept.
TEST(Logger, QualifiedFunctionNames) {
  struct Case {
    const char* pretty;
    const char* name;
  } cases[] = {
      {"void SysInfo::IsVistaOrLastVersion()", "SysInfo::IsVistaOrLastVersion"},
      {"static Logger* Logger::GetInstance()", "Logger::GetInstance"},
      {"bool client::IvraHandler::OnQuery(CefRefPtr<CefBrowser>, int64_t)", "client::IvraHandler::OnQuery"},
      {"RemoteControl::RemoteControl()", "RemoteControl::RemoteControl"},
      {"virtual void a::B::C(int) const", "a::B::C"},
      {"std::vector<unsigned char> WinAESPKCS7(const unsigned char*, int)", "WinAESPKCS7"},
      {"void f(T) [with T = int]", "f"},
      {"bool Foo::operator()(int)", "Foo::operator()"},
      {"int main()", "main"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(logging::QualifiedFunctionName(c.pretty), c.name) << c.pretty;
  }
}

TEST(Logger, FileBaseNameAndDecimal) {
  EXPECT_EQ(GetLogFileName("C:\\src\\core\\Sysinfo.cpp"), "Sysinfo.cpp");
  EXPECT_EQ(GetLogFileName("/work/core/sub/x.cpp"), "x.cpp");
  EXPECT_EQ(GetLogFileName("plain.cpp"), "plain.cpp");
  EXPECT_EQ(IntToString(0), "0");
  EXPECT_EQ(IntToString(1000000), "1000000");
  // INT_MIN is spelled -2147483647 - 1 because the literal 2147483648 does not fit an int.
  EXPECT_EQ(IntToString(-2147483647 - 1), "-2147483648");
}

TEST(Logger, LinesFromManyThreadsStayWhole) {
  testsupport::LogCapture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) LOG_TRACE("thread " << t << " line " << i);
    });
  }
  for (auto& th : threads) th.join();
  auto lines = capture.Lines();
  // 8 threads times 200 records gives 1600. Each record must start with the trace tag and end in
  // CR LF, so none was cut into or merged with another.
  ASSERT_EQ(lines.size(), 1600u);
  for (const auto& l : lines) {
    ASSERT_EQ(l.rfind("[JL_TRACE]thread ", 0), 0u);
    ASSERT_EQ(l.substr(l.size() - 2), "\r\n");
  }
}
