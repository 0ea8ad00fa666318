#pragma once
// A trace file of CefEndTracing read as a trace viewer reads it (the Trace
// Event Format's object form), and a wait that lets the layer's FILE and UI
// threads run what they were given before it.
#include <glib.h>
#include <json/json.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cef/cef_task.h"
#include "gtk_test_util.h"
#include "test_support.h"

namespace tracefile {

struct Event {
  std::string name, cat, ph, thread;  // `thread` from the thread_name events
  int64_t tid = 0, ts = 0, dur = 0;
  Json::Value args;
};

struct Trace {
  std::string error;          // why the file is not a trace; "" when it is one
  std::vector<Event> events;  // every event but the metadata ones
  std::map<int64_t, std::string> threads;
  Json::Value metadata;
  // The events of that name.
  std::vector<Event> Named(const std::string& name) const {
    std::vector<Event> found;
    for (const Event& event : events)
      if (event.name == name) found.push_back(event);
    return found;
  }
};

inline Trace Read(const std::string& path) {
  Trace trace;
  // Python's reader is as strict as a viewer's JSON.parse (no raw control
  // characters, UTF-8 only), which jsoncpp's is not.
  const testsupport::ProcessResult strict = testsupport::RunProcess(
      {"python3", "-c", "import json, sys; json.load(open(sys.argv[1], encoding='utf-8'))", path});
  if (strict.exit_code != 0) {
    trace.error = "not strict JSON: " + strict.err;
    return trace;
  }
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::istringstream in(testsupport::ReadFile(path));
  std::string errors;
  if (!Json::parseFromStream(builder, in, &root, &errors)) {
    trace.error = "not JSON: " + errors;
    return trace;
  }
  if (!root.isObject() || !root["traceEvents"].isArray()) {
    trace.error = "no traceEvents array";
    return trace;
  }
  trace.metadata = root["metadata"];
  for (const Json::Value& value : root["traceEvents"]) {
    if (!value["name"].isString() || !value["ph"].isString() || !value["pid"].isInt64() || !value["tid"].isInt64()) {
      trace.error = "an event without name, phase, process or thread: " + value.toStyledString();
      return trace;
    }
    if (value["pid"].asInt64() != ::getpid()) {
      trace.error = "an event of another process: " + value.toStyledString();
      return trace;
    }
    if (value["ph"].asString() == "M") {
      if (value["name"].asString() == "thread_name")
        trace.threads[value["tid"].asInt64()] = value["args"]["name"].asString();
      continue;
    }
    if (!value["ts"].isInt64() || (value["ph"].asString() == "X" && !value["dur"].isInt64())) {
      trace.error = "an event without its times: " + value.toStyledString();
      return trace;
    }
    Event event;
    event.name = value["name"].asString();
    event.cat = value["cat"].asString();
    event.ph = value["ph"].asString();
    event.tid = value["tid"].asInt64();
    event.ts = value["ts"].asInt64();
    event.dur = value["dur"].asInt64();
    event.args = value["args"];
    trace.events.push_back(event);
  }
  for (Event& event : trace.events) event.thread = trace.threads[event.tid];
  return trace;
}

// Runs the default main context until a task handed to the FILE thread and
// from there to the UI thread has run, so that what either was given before
// has run too; false when that took longer than a generous limit.
inline bool FileThenUiPassed() {
  auto done = std::make_shared<std::atomic<bool>>(false);
  CefPostTask(TID_FILE,
              CefCreateClosureTask([done] { CefPostTask(TID_UI, CefCreateClosureTask([done] { *done = true; })); }));
  return testsupport::RunMainContextUntil([done] { return done->load(); });
}

}  // namespace tracefile
