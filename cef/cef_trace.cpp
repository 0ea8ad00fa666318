/*
 * Records trace events into a ring of fixed capacity under one mutex, then writes them out as
 * Trace Event Format JSON. CefBeginTracing resets the ring and publishes the category mask.
 * RecordTraceEvent, reached through the header's inline checks, checks the state again under the
 * lock and either appends an event or overwrites the oldest one. CefEndTracing clears the mask,
 * rotates the ring so the oldest event comes first and moves it into a shared Trace. On the FILE
 * thread, WriteTrace renders that Trace with TraceJson, writes the file and posts the callback to
 * the UI thread.
 */
#include "cef/cef_trace.h"

#include <glib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "cef/cef_app.h"
#include "cef/cef_task.h"
#include "platform/atomic_file.h"
#include "platform/debug_output.h"

namespace cef_internal {

// Only Begin and End write this, under trace_mutex. Tracing reads it without the lock, so a stale
// value only costs a call that RecordTraceEvent then rejects, or one missed event.
std::atomic<uint32_t> trace_categories{0};

namespace {

struct CategoryName {
  TraceCategory category;
  const char* name;
};
constexpr CategoryName kCategoryNames[] = {
    {kTraceTasks, "task"}, {kTraceLoads, "load"}, {kTraceRequests, "request"}, {kTraceMessages, "message"}};
// Used both for "*" and for a category string that names nothing.
constexpr uint32_t kAllCategories = kTraceTasks | kTraceLoads | kTraceRequests | kTraceMessages;

struct TraceEvent {
  struct Arg {
    const char* key = nullptr;
    bool is_number = false;
    int64_t number = 0;
    std::string text;
  };
  const char* name = nullptr;
  const char* role = nullptr;  // the thread's, when the event was recorded
  TraceCategory category = kTraceTasks;
  char phase = 'i';
  int tid = 0;
  int64_t ts = 0, dur = 0;
  // A slot whose key is null is no argument and is left out of the JSON.
  Arg args[2];
};

struct Trace {
  std::vector<TraceEvent> events;  // oldest first
  uint64_t dropped = 0;
};

// The running trace. The ring fills up to kTraceCapacity; after that each
// new event takes the oldest one's place.
std::mutex trace_mutex;
bool trace_running = false;
// A TraceScope opened during an earlier trace and closed in this one starts before trace_begin, so
// it is discarded.
int64_t trace_begin = 0;  // events that began before it belong to no trace
std::vector<TraceEvent> trace_ring;
// Stays 0 while the ring is filling.
size_t trace_next = 0;  // the oldest event once the ring is full
uint64_t trace_dropped = 0;

thread_local const char* thread_role = nullptr;

int ThreadId() {
  // gettid is called once per thread and the result cached.
  thread_local const int tid = static_cast<int>(::syscall(SYS_gettid));
  return tid;
}

const char* ThreadRole() {
  // The three named threads take precedence over any role set with SetTraceThreadRole.
  if (CefCurrentlyOn(TID_UI)) return "UI";
  if (CefCurrentlyOn(TID_IO)) return "IO";
  if (CefCurrentlyOn(TID_FILE)) return "FILE";
  return thread_role ? thread_role : "Thread";
}

uint32_t ParseCategories(const std::string& categories) {
  uint32_t mask = 0;
  bool named = false;
  gchar** names = g_strsplit(categories.c_str(), ",", -1);
  for (gchar** name = names; *name; ++name) {
    g_strstrip(*name);
    if (!**name) continue;
    named = true;
    if (std::strcmp(*name, "*") == 0) mask |= kAllCategories;
    for (const CategoryName& known : kCategoryNames)
      if (std::strcmp(*name, known.name) == 0) mask |= known.category;
  }
  g_strfreev(names);
  // " load , request" gives kTraceLoads|kTraceRequests. An unknown name adds nothing, so "foo"
  // alone gives 0 and records nothing, while "" or " , " gives every category.
  return named ? mask : kAllCategories;
}

const char* CategoryText(TraceCategory category) {
  for (const CategoryName& known : kCategoryNames)
    if (known.category == category) return known.name;
  return "";
}

void Keep(TraceEvent::Arg& kept, const TraceArg& arg) {
  kept.key = arg.key;
  kept.is_number = arg.kind == TraceArg::kNumber;
  kept.number = arg.number;
  std::string_view text = arg.text;
  if (arg.kind == TraceArg::kUrl) text = text.substr(0, text.find_first_of("?#"));
  if (text.size() > kTraceMaxText) {
    size_t cut = kTraceMaxText;
    // Not inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut);
  }
  // Copied, because the caller's view need not outlive the call.
  kept.text.assign(text.data(), text.size());
}

// The JSON string of the text, whatever its bytes: invalid UTF-8 becomes
// U+FFFD, control characters are escaped.
void AppendJsonString(std::string& out, const std::string& text) {
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  out += '"';
  for (const char* p = valid; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  g_free(valid);
}

// The trace in the Trace Event Format's object form: a thread_name
// metadata event for each thread that recorded, then the events.
std::string TraceJson(const Trace& trace) {
  const std::string pid = std::to_string(::getpid());
  std::vector<std::pair<int, const char*>> threads;
  for (const TraceEvent& event : trace.events) {
    // Threads are listed in the order they first appear.
    auto known = std::find_if(threads.begin(), threads.end(), [&](const auto& t) { return t.first == event.tid; });
    if (known == threads.end())
      threads.emplace_back(event.tid, event.role);
    else
      known->second = event.role;  // a number the system gave again names the latest thread
  }
  std::string out = "{\"traceEvents\":[";
  bool first = true;
  auto begin_event = [&] {
    if (!first) out += ',';
    first = false;
    out += "\n{";
  };
  if (const char* program = g_get_prgname()) {
    begin_event();
    out += "\"name\":\"process_name\",\"ph\":\"M\",\"pid\":" + pid + ",\"tid\":0,\"args\":{\"name\":";
    AppendJsonString(out, program);
    out += "}}";
  }
  for (const auto& [tid, role] : threads) {
    begin_event();
    out += "\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":" + pid + ",\"tid\":" + std::to_string(tid) +
           ",\"args\":{\"name\":";
    AppendJsonString(out, role);
    out += "}}";
  }
  for (const TraceEvent& event : trace.events) {
    begin_event();
    out += "\"name\":";
    AppendJsonString(out, event.name);
    out += ",\"cat\":\"" + std::string(CategoryText(event.category)) + "\",\"ph\":\"" + event.phase +
           "\",\"ts\":" + std::to_string(event.ts);
    if (event.phase == 'X') out += ",\"dur\":" + std::to_string(event.dur);
    // Scopes an instant to its thread in the viewer.
    if (event.phase == 'i') out += ",\"s\":\"t\"";
    out += ",\"pid\":" + pid + ",\"tid\":" + std::to_string(event.tid);
    bool any = false;
    for (const TraceEvent::Arg& arg : event.args) {
      if (!arg.key) continue;
      // The args object is opened only by the first present argument.
      out += any ? "," : ",\"args\":{";
      any = true;
      AppendJsonString(out, arg.key);
      out += ':';
      if (arg.is_number)
        out += std::to_string(arg.number);
      else
        AppendJsonString(out, arg.text);
    }
    if (any) out += '}';
    out += '}';
  }
  out += "\n],\"displayTimeUnit\":\"ms\",\"metadata\":{\"event_capacity\":" + std::to_string(kTraceCapacity) +
         ",\"dropped_events\":" + std::to_string(trace.dropped) + "}}\n";
  return out;
}

// A path of our own in the temporary folder, for an end that names none.
std::string TemporaryTracePath() {
  gchar* name = nullptr;
  // Creates the file and returns its name; the descriptor is closed because the write goes by
  // path.
  const int fd = g_file_open_tmp("tovana-trace-XXXXXX.json", &name, nullptr);
  if (fd < 0) return std::string();
  ::close(fd);
  std::string path = name;
  g_free(name);
  return path;
}

void LogNotWritten(const std::string& path, const std::string& why) {
  platform::DebugOutput("[ERROR:trace] The trace could not be written to \"" + path + "\": " + why + "\n");
}

// On the FILE thread: the file, then the callback on the UI thread; a file
// that cannot be written is only logged.
void WriteTrace(const Trace& trace, std::string path, CefRefPtr<CefEndTracingCallback> callback) {
  if (path.empty() && (path = TemporaryTracePath()).empty()) return LogNotWritten(path, "no temporary file");
  // A trace holds the addresses of the pages: the user's alone.
  if (!platform::ReplaceFileAtomically(path, TraceJson(trace), 0600)) return LogNotWritten(path, std::strerror(errno));
  // The callback is captured by value and so stays alive until the UI thread runs it. It is
  // dropped if the UI thread is closed.
  CefPostTask(TID_UI, CefCreateClosureTask([callback, path] { callback->OnEndTracingComplete(path); }));
}

}  // namespace

int64_t TraceNow() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SetTraceThreadRole(const char* role) { thread_role = role; }

void RecordTraceEvent(TraceCategory category, char phase, const char* name, int64_t start, const TraceArg& a,
                      const TraceArg& b) {
  // The clock, tid and role are read before taking the lock, so waiting on the mutex adds nothing
  // to the duration.
  const int64_t now = TraceNow();
  const int tid = ThreadId();
  const char* role = ThreadRole();
  std::lock_guard<std::mutex> lock(trace_mutex);
  // The trace may have ended, or another begun, since the caller looked.
  if (!trace_running || !(trace_categories.load(std::memory_order_relaxed) & category)) return;
  // An instant passes -1, so its ts is now and its dur 0.
  if (start < 0) start = now;
  if (start < trace_begin) return;
  TraceEvent* event = nullptr;
  if (trace_ring.size() < kTraceCapacity) {
    event = &trace_ring.emplace_back();
  } else {
    event = &trace_ring[trace_next];
    trace_next = (trace_next + 1) % kTraceCapacity;
    ++trace_dropped;
  }
  event->name = name;
  event->role = role;
  event->category = category;
  event->phase = phase;
  event->tid = tid;
  event->ts = start;
  event->dur = now - start;
  Keep(event->args[0], a);
  Keep(event->args[1], b);
}

}  // namespace cef_internal

using namespace cef_internal;

bool CefBeginTracing(const std::string& categories, CefRefPtr<CefCompletionCallback> callback) {
  {
    std::lock_guard<std::mutex> lock(trace_mutex);
    // Only one trace runs at a time; a second Begin fails without changing anything.
    if (trace_running) return false;
    trace_running = true;
    trace_begin = TraceNow();
    trace_ring.clear();
    trace_next = 0;
    trace_dropped = 0;
    trace_categories.store(ParseCategories(categories), std::memory_order_relaxed);
  }
  // Completion is reported on the UI thread, not the caller's.
  if (callback) CefPostTask(TID_UI, CefCreateClosureTask([callback] { callback->OnComplete(); }));
  return true;
}

bool CefEndTracing(const std::string& tracing_file, CefRefPtr<CefEndTracingCallback> callback) {
  // Shared so the copyable closure carries the events without copying them.
  auto trace = std::make_shared<Trace>();
  {
    std::lock_guard<std::mutex> lock(trace_mutex);
    if (!trace_running) return false;
    trace_running = false;
    trace_categories.store(0, std::memory_order_relaxed);
    // Once the ring is full, trace_next is the oldest slot. With 4 slots and next at 1,
    // [e4,e1,e2,e3] becomes [e1,e2,e3,e4]; while the ring is filling, next is 0 and nothing moves.
    std::rotate(trace_ring.begin(), trace_ring.begin() + static_cast<std::ptrdiff_t>(trace_next), trace_ring.end());
    // The swap leaves trace_ring empty for the next trace.
    trace->events.swap(trace_ring);
    trace->dropped = trace_dropped;
    trace_next = 0;
  }
  // Without a callback nobody wants the file.
  if (!callback) return true;
  // If the FILE thread is not running, the trace has still ended and its events are let go with
  // the closure.
  if (!CefPostTask(TID_FILE, CefCreateClosureTask(
                                 [trace, tracing_file, callback] { WriteTrace(*trace, tracing_file, callback); }))) {
    LogNotWritten(tracing_file, "the layer is not running");
    return false;
  }
  return true;
}
