// The layer's trace: what CefBeginTracing and CefEndTracing do in each case,
// and the file a trace viewer reads, with the layer's UI, IO and FILE
// threads running (no browser: the events are the threads' tasks and ones
// the test records itself).
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cef/cef_app.h"
#include "cef/cef_task.h"
#include "cef/cef_trace.h"
#include "test_support.h"
#include "tests/cef/trace_file.h"

namespace {

using namespace cef_internal;

int ThisThread() { return static_cast<int>(::syscall(SYS_gettid)); }

bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

class Began : public CefCompletionCallback {
 public:
  void OnComplete() override {
    ++calls;
    on_ui = CefCurrentlyOn(TID_UI);
  }
  int calls = 0;
  bool on_ui = false;
};

class Written : public CefEndTracingCallback {
 public:
  void OnEndTracingComplete(const std::string& path) override {
    paths.push_back(path);
    on_ui = CefCurrentlyOn(TID_UI);
  }
  std::vector<std::string> paths;
  bool on_ui = false;
};

class LayerTrace : public ::testing::Test {
 protected:
  void SetUp() override { StartTaskThreads(); }
  void TearDown() override {
    CefEndTracing(std::string(), nullptr);  // one a failed test left running
    StopTaskThreads();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  // Ends the trace into the file and reads it once the callback has it.
  tracefile::Trace EndInto(const std::string& path) {
    CefRefPtr<Written> written = new Written();
    EXPECT_TRUE(CefEndTracing(path, written));
    EXPECT_TRUE(testsupport::RunMainContextUntil([&] { return !written->paths.empty(); }))
        << "the trace written to " << path;
    EXPECT_EQ(written->paths, std::vector<std::string>{path});
    EXPECT_TRUE(written->on_ui) << "the callback off the UI thread";
    tracefile::Trace trace = tracefile::Read(path);
    EXPECT_EQ(trace.error, "") << testsupport::ReadFile(path);
    return trace;
  }
  std::set<std::string> Names(const tracefile::Trace& trace) {
    std::set<std::string> names;
    for (const tracefile::Event& event : trace.events) names.insert(event.name);
    return names;
  }

  testsupport::TempDir dir_;
};

// Each of the layer's task threads runs its tasks on its own track, named
// by its role; the layer's other threads go by the role they gave, others
// are a "Thread". A second begin is refused and the trace goes on.
TEST_F(LayerTrace, TasksAreOnTheTrackOfTheirThreadNamedByItsRole) {
  CefRefPtr<Began> began = new Began();
  ASSERT_TRUE(CefBeginTracing(std::string(), began));
  ASSERT_TRUE(testsupport::RunMainContextUntil([&] { return began->calls == 1; }));
  EXPECT_TRUE(began->on_ui);

  const struct {
    CefThreadId thread;
    std::string role;
  } threads[] = {{TID_UI, "UI"}, {TID_IO, "IO"}, {TID_FILE, "FILE"}};
  std::mutex mutex;
  std::map<std::string, int> ran_on;  // role -> the thread its task saw
  for (const auto& t : threads) {
    const std::string role = t.role;
    CefPostTask(t.thread, CefCreateClosureTask([&mutex, &ran_on, role] {
                  std::lock_guard<std::mutex> lock(mutex);
                  ran_on[role] = ThisThread();
                }));
  }
  std::thread([] {
    SetTraceThreadRole("Test worker");
    TraceInstant(kTraceMessages, "From a worker");
  }).join();
  std::thread([] { TraceInstant(kTraceMessages, "From a stranger"); }).join();
  ASSERT_TRUE(testsupport::RunMainContextUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return ran_on.size() == 3;
  }));
  EXPECT_FALSE(CefBeginTracing(std::string(), nullptr)) << "a second begin while the trace runs";
  TraceInstant(kTraceMessages, "After the second begin");

  const tracefile::Trace trace = EndInto(dir_.File("trace.json"));
  for (const auto& t : threads) {
    bool found = false;
    for (const tracefile::Event& task : trace.Named("Task")) {
      if (task.tid != ran_on[t.role]) continue;
      found = true;
      EXPECT_EQ(task.thread, t.role) << "the name of the thread " << task.tid;
      EXPECT_EQ(task.ph, "X");
      EXPECT_EQ(task.cat, "task");
      EXPECT_GE(task.dur, 0);
    }
    EXPECT_TRUE(found) << "no task on the " << t.role << " thread " << ran_on[t.role];
  }
  const struct {
    std::string name, thread;
  } instants[] = {{"From a worker", "Test worker"}, {"From a stranger", "Thread"}, {"After the second begin", "UI"}};
  for (const auto& i : instants) {
    const std::vector<tracefile::Event> found = trace.Named(i.name);
    ASSERT_EQ(found.size(), 1u) << i.name;
    EXPECT_EQ(found[0].ph, "i") << i.name;
    EXPECT_EQ(found[0].thread, i.thread) << i.name;
  }
  EXPECT_EQ(trace.metadata["dropped_events"].asInt64(), 0);
}

TEST_F(LayerTrace, AnEndWithNoTraceRunningIsRefusedAndCallsNothing) {
  const std::string path = dir_.File("trace.json");
  CefRefPtr<Written> written = new Written();
  EXPECT_FALSE(CefEndTracing(path, written)) << "before any trace";
  ASSERT_TRUE(CefBeginTracing(std::string(), nullptr));
  EXPECT_TRUE(CefEndTracing(dir_.File("dropped.json"), nullptr));
  EXPECT_FALSE(CefEndTracing(path, written)) << "after the trace ended";
  ASSERT_TRUE(tracefile::FileThenUiPassed());
  EXPECT_TRUE(written->paths.empty());
  EXPECT_FALSE(Exists(path));
}

// Without a callback the trace is stopped and dropped: nothing is written,
// and the next trace holds nothing of it, not even an event that began in
// it and ended later.
TEST_F(LayerTrace, AnEndWithoutCallbackDropsTheTraceWhateverThePath) {
  for (const std::string& path : {dir_.File("dropped.json"), std::string()}) {
    ASSERT_TRUE(CefBeginTracing(std::string(), nullptr)) << path;
    TraceInstant(kTraceMessages, "Before");
    auto lasting = std::make_unique<TraceScope>(kTraceLoads, "Across the end");
    EXPECT_TRUE(CefEndTracing(path, nullptr)) << path;
    ASSERT_TRUE(tracefile::FileThenUiPassed());
    if (!path.empty()) {
      EXPECT_FALSE(Exists(path));
    }

    ASSERT_TRUE(CefBeginTracing(std::string(), nullptr)) << "the trace did not stop: " << path;
    lasting.reset();
    TraceInstant(kTraceMessages, "After");
    const tracefile::Trace trace = EndInto(dir_.File("next.json"));
    EXPECT_EQ(Names(trace), std::set<std::string>{"After"}) << path;
  }
}

TEST_F(LayerTrace, AFileThatCannotBeWrittenCallsNothingAndIsLogged) {
  for (const std::string& path : {dir_.File("missing/trace.json"), dir_.path()}) {
    testsupport::LogCapture log;
    ASSERT_TRUE(CefBeginTracing(std::string(), nullptr));
    TraceInstant(kTraceMessages, "Lost");
    CefRefPtr<Written> written = new Written();
    EXPECT_TRUE(CefEndTracing(path, written)) << path;
    ASSERT_TRUE(tracefile::FileThenUiPassed());
    EXPECT_TRUE(written->paths.empty()) << path;
    EXPECT_TRUE(log.Contains("[ERROR:trace] The trace could not be written to \"" + path + "\": "))
        << path << ": " << ::testing::PrintToString(log.Lines());
    if (path != dir_.path()) {
      EXPECT_FALSE(Exists(path));
    }
  }
}

// The categories choose what is recorded; none of the layer's records
// nothing, and the trace still runs.
TEST_F(LayerTrace, CategoriesChooseTheEventsRecorded) {
  const std::set<std::string> all = {"Task", "Load", "Request decision", "Process message sent"};
  const struct {
    std::string categories;
    std::set<std::string> recorded;
  } cases[] = {
      {"", all}, {"*", all}, {"load", {"Load"}}, {" task , message", {"Task", "Process message sent"}}, {"gpu", {}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(CefBeginTracing(c.categories, nullptr)) << c.categories;
    bool ran = false;
    CefPostTask(TID_UI, CefCreateClosureTask([&ran] { ran = true; }));
    ASSERT_TRUE(testsupport::RunMainContextUntil([&] { return ran; }));
    TraceEnd(kTraceLoads, "Load", TraceStart(kTraceLoads));
    TraceInstant(kTraceRequests, "Request decision");
    TraceInstant(kTraceMessages, "Process message sent");
    EXPECT_EQ(Names(EndInto(dir_.File("trace.json"))), c.recorded) << "categories \"" << c.categories << "\"";
  }
}

// The trace keeps kTraceCapacity events: the oldest go first, and the
// file's metadata counts them.
TEST_F(LayerTrace, PastItsBoundTheOldestEventsGoAndAreCounted) {
  constexpr int64_t kExtra = 5;
  ASSERT_TRUE(CefBeginTracing("message", nullptr));
  for (int64_t n = 0; n < static_cast<int64_t>(kTraceCapacity) + kExtra; ++n)
    TraceInstant(kTraceMessages, "Numbered", {"n", n});
  const tracefile::Trace trace = EndInto(dir_.File("trace.json"));
  ASSERT_EQ(trace.events.size(), kTraceCapacity);
  EXPECT_EQ(trace.events.front().args["n"].asInt64(), kExtra);
  EXPECT_EQ(trace.events.back().args["n"].asInt64(), static_cast<int64_t>(kTraceCapacity) + kExtra - 1);
  EXPECT_EQ(trace.metadata["dropped_events"].asInt64(), kExtra);
  EXPECT_EQ(trace.metadata["event_capacity"].asUInt64(), kTraceCapacity);
}

// Any text reaches the file as valid JSON; an address loses its query and
// fragment; long text keeps its first kTraceMaxText bytes, whole characters.
TEST_F(LayerTrace, ArgumentsReachTheFileWhateverTheirBytes) {
  // A cut after kTraceMaxText bytes would split its last character.
  std::string accents = "a";
  for (int i = 0; i < 200; ++i) accents += "\xC3\xA9";  // é, two bytes
  const std::string long_text(400, 'x');
  const struct {
    TraceArg arg;
    Json::Value shown;
  } cases[] = {
      {TraceArg("value", "quote \" backslash \\ newline \n tab \t bell \x07"),
       "quote \" backslash \\ newline \n tab \t bell \x07"},
      {TraceArg("value", "bad \xFF byte"), "bad \xEF\xBF\xBD byte"},
      {TraceUrl("value", "http://tests/page.html?token=secret#part"), "http://tests/page.html"},
      {TraceArg("value", long_text), long_text.substr(0, kTraceMaxText)},
      {TraceArg("value", accents), accents.substr(0, kTraceMaxText - 1)},
      {TraceArg("value", int64_t{-7}), Json::Int64(-7)},
  };
  ASSERT_TRUE(CefBeginTracing(std::string(), nullptr));
  for (const auto& c : cases) TraceInstant(kTraceMessages, "Argument", c.arg);
  const std::vector<tracefile::Event> found = EndInto(dir_.File("trace.json")).Named("Argument");
  ASSERT_EQ(found.size(), std::size(cases));
  for (size_t i = 0; i < found.size(); ++i)
    EXPECT_EQ(found[i].args["value"], cases[i].shown) << i << ": " << found[i].args.toStyledString();
}

}  // namespace
