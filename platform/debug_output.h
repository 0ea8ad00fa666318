#pragma once
// Where finished log lines go: standard error, one write per line. Tests may
// install a sink that receives the lines instead.
#include <functional>
#include <string>

namespace platform {

using DebugSink = std::function<void(const std::string& line)>;

// Writes one finished line, unchanged, in a single call.
void DebugOutput(const std::string& line);

// Replaces the sink; an empty function restores standard error. Returns the
// previous sink.
DebugSink SetDebugSink(DebugSink sink);

}  // namespace platform
