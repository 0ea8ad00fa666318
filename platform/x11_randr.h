#pragma once
// A read of the XRandR state of one screen (inside platform/ only): the
// outputs with their CRTCs and modes, freed with the object.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <string>
#include <vector>

#include "platform/x11_work_connection.h"

namespace platform {
namespace x11 {

struct RandrOutput {
  RROutput id = 0;
  std::string name;
  RRCrtc crtc = 0;  // 0 while the output shows nothing
  int x = 0, y = 0, width = 0, height = 0;
  RRMode mode = 0;
  Rotation rotation = RR_Rotate_0;
  std::vector<RRMode> modes;  // in the server's order, preferred first
  std::vector<RRCrtc> crtcs;  // the CRTCs that can drive it
  bool primary = false;
  std::string adapter;
};

class RandrState {
 public:
  // Reads the screen's state afresh from the server.
  explicit RandrState(Connection& connection);
  ~RandrState();
  RandrState(const RandrState&) = delete;
  RandrState& operator=(const RandrState&) = delete;

  bool ok() const { return resources_ != nullptr; }
  XRRScreenResources* resources() const { return resources_; }
  std::vector<RandrOutput>& outputs() { return outputs_; }
  // Size of a mode; false when the screen does not know it.
  bool ModeSize(RRMode mode, int* width, int* height) const;
  // The primary output among the enabled ones (the first when none is
  // marked); null when nothing is enabled.
  RandrOutput* Primary();

 private:
  XRRScreenResources* resources_ = nullptr;
  std::vector<RandrOutput> outputs_;
};

// Sets the screen to width x height pixels, keeping its pixel density.
void SetScreenSize(Connection& connection, int width, int height);

// A RandR 1.5 monitor that no output drives: a virtual monitor (such as
// those of the virtual-display driver), which windows can be placed on and
// whose area of the screen can be read like any other.
struct VirtualMonitor {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;
};
// The screen's virtual monitors in the server's order; none where the
// server lacks RandR 1.5.
std::vector<VirtualMonitor> VirtualMonitors(Display* display, Window root);

}  // namespace x11
}  // namespace platform
