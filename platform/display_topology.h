#pragma once
// How the displays share the desktop: one picture extended across them, the
// same picture on all, only the external ones, or only the built-in one.
#include <memory>

namespace platform {

// The numbers are the Windows topology identifiers the casting modes use.
enum class DisplayTopology : int {
  kUnknown = -1,
  kInternal = 1,
  kClone = 2,
  kExtend = 4,
  kExternal = 8,
};

class DisplayTopologySwitch {
 public:
  virtual ~DisplayTopologySwitch() = default;
  // The topology in force; kUnknown when it cannot be read.
  virtual DisplayTopology Current() = 0;
  // Rearranges the connected displays; 0 when the change was made, else a
  // nonzero error code.
  virtual int Apply(DisplayTopology topology) = 0;
};

// XRandR on the running X server. The built-in display is the output named
// as a laptop panel (eDP, LVDS, DSI), else the first connected output.
// Opens nothing until asked.
std::unique_ptr<DisplayTopologySwitch> CreateDisplayTopologySwitch();

}  // namespace platform
