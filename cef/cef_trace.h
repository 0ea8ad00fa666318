#pragma once
// The layer's trace recorder, behind CefBeginTracing and CefEndTracing
// (cef_app.h): between them the layer notes its own events, each with its
// thread and time, and the end writes them as a trace viewer's JSON file
// ({"traceEvents":[...]}, times in microseconds).
//
// A recording site costs one atomic load while no trace runs: no lock, no
// allocation, no clock. While one runs, at most kTraceCapacity events are
// kept; past that the oldest go first and the file's metadata counts them.
// An argument's text keeps its first kTraceMaxText bytes, and an address
// loses its query and fragment (they may carry a page's credentials).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace cef_internal {

// The kinds of event, which CefBeginTracing's categories name ("task",
// "load", "request", "message").
enum TraceCategory : uint32_t {
  kTraceTasks = 1u << 0,     // each UI, IO and FILE task, as it runs
  kTraceLoads = 1u << 1,     // each page load, from its start to its end
  kTraceRequests = 1u << 2,  // each request decision and relay answer
  kTraceMessages = 1u << 3,  // each process message sent or received
};

inline constexpr size_t kTraceCapacity = 32768;
inline constexpr size_t kTraceMaxText = 256;

// The categories the running trace records; 0 while none runs.
extern std::atomic<uint32_t> trace_categories;

inline bool Tracing(TraceCategory category) {
  return (trace_categories.load(std::memory_order_relaxed) & category) != 0;
}

// One named argument: text, an address (kept without query and fragment)
// or a number. A null key is no argument.
struct TraceArg {
  enum Kind : uint8_t { kText, kUrl, kNumber };
  TraceArg() = default;
  TraceArg(const char* k, std::string_view v, Kind how = kText) : key(k), text(v), kind(how) {}
  TraceArg(const char* k, int64_t n) : key(k), number(n), kind(kNumber) {}
  const char* key = nullptr;
  std::string_view text;
  int64_t number = 0;
  Kind kind = kText;
};
inline TraceArg TraceUrl(const char* key, std::string_view url) { return TraceArg(key, url, TraceArg::kUrl); }

// Microseconds on the trace's clock (monotonic).
int64_t TraceNow();
// The thread's role in the trace ("Proxy connection"), for a thread of the
// layer's other than UI, IO and FILE, which are named as such. Set once at
// the thread's start; `role` lives as long as the program.
void SetTraceThreadRole(const char* role);

// Records an event of the running trace: `phase` 'X' lasts from `start` to
// now, 'i' is now. Names and keys live as long as the program.
void RecordTraceEvent(TraceCategory category, char phase, const char* name, int64_t start, const TraceArg& a,
                      const TraceArg& b);

// An instant ('i'): a message, a decision.
inline void TraceInstant(TraceCategory category, const char* name, const TraceArg& a = {}, const TraceArg& b = {}) {
  if (Tracing(category)) RecordTraceEvent(category, 'i', name, -1, a, b);
}
// The start of a lasting event, -1 when its category is not recorded.
inline int64_t TraceStart(TraceCategory category) { return Tracing(category) ? TraceNow() : -1; }
// A lasting event ('X') from `start` (TraceStart's) to now; nothing for -1.
inline void TraceEnd(TraceCategory category, const char* name, int64_t start, const TraceArg& a = {},
                     const TraceArg& b = {}) {
  if (start >= 0 && Tracing(category)) RecordTraceEvent(category, 'X', name, start, a, b);
}

// A lasting event over the scope's life.
class TraceScope {
 public:
  TraceScope(TraceCategory category, const char* name)
      : category_(category), name_(name), start_(TraceStart(category)) {}
  ~TraceScope() { TraceEnd(category_, name_, start_); }
  TraceScope(const TraceScope&) = delete;
  TraceScope& operator=(const TraceScope&) = delete;

 private:
  const TraceCategory category_;
  const char* const name_;
  const int64_t start_;
};

}  // namespace cef_internal
