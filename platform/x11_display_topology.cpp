// X11 backing of the display topology: XRandR output placement and enabling.
#include <algorithm>
#include <map>

#include "platform/desktop_extension.h"
#include "platform/display_topology.h"
#include "platform/x11_randr.h"

namespace platform {
namespace {

constexpr int kNoDesktop = 1;
constexpr int kNothingToShow = 2;
constexpr int kNoCrtc = 3;
constexpr int kRejected = 4;

bool IsPanelName(const std::string& name) {
  for (const char* prefix : {"eDP", "LVDS", "DSI"}) {
    if (name.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

struct Placement {
  x11::RandrOutput* output = nullptr;
  RRMode mode = None;
  int x = 0, y = 0, width = 0, height = 0;
};

class X11TopologySwitch : public DisplayTopologySwitch {
 public:
  DisplayTopology Current() override {
    x11::Connection connection;
    if (!connection) return DisplayTopology::kUnknown;
    x11::RandrState state(connection);
    std::vector<x11::RandrOutput*> connected = Connected(state);
    if (connected.empty()) return DisplayTopology::kUnknown;
    const x11::RandrOutput* internal = Internal(connected);
    std::vector<const x11::RandrOutput*> shown;
    for (auto* o : connected) {
      if (o->crtc != 0) shown.push_back(o);
    }
    if (shown.empty()) return DisplayTopology::kUnknown;
    // The desktop reaches onto a virtual monitor of ours (the extension's):
    // extended, as where the virtual display is a real one.
    if (DesktopMonitorsShown()) return DisplayTopology::kExtend;
    if (shown.size() == 1) return shown[0] == internal ? DisplayTopology::kInternal : DisplayTopology::kExternal;
    const bool sameOrigin = std::all_of(shown.begin(), shown.end(), [&](const x11::RandrOutput* o) {
      return o->x == shown[0]->x && o->y == shown[0]->y;
    });
    return sameOrigin ? DisplayTopology::kClone : DisplayTopology::kExtend;
  }

  // The virtual monitors of ours are displays the topology arranges too:
  // extending puts them back on the desktop beside the outputs, every other
  // topology takes them off it (they stay plugged).
  int Apply(DisplayTopology topology) override {
    const bool extend = topology == DisplayTopology::kExtend;
    if (!extend && !DesktopMonitorsHide()) return kRejected;
    const int error = Arrange(topology);
    if (error == 0 && extend && !DesktopMonitorsShow()) return kRejected;
    return error;
  }

 private:
  static int Arrange(DisplayTopology topology) {
    x11::Connection connection;
    if (!connection) return kNoDesktop;
    x11::RandrState state(connection);
    std::vector<x11::RandrOutput*> connected = Connected(state);
    if (connected.empty()) return kNothingToShow;
    x11::RandrOutput* internal = Internal(connected);
    std::vector<x11::RandrOutput*> shown;
    switch (topology) {
      case DisplayTopology::kExtend:
      case DisplayTopology::kClone:
        shown.push_back(internal);
        for (auto* o : connected) {
          if (o != internal) shown.push_back(o);
        }
        break;
      case DisplayTopology::kExternal:
        for (auto* o : connected) {
          if (o != internal) shown.push_back(o);
        }
        break;
      default:
        shown.push_back(internal);
        break;
    }
    if (shown.empty()) return kNothingToShow;
    std::vector<Placement> plan = Place(state, shown, topology == DisplayTopology::kClone);
    return Configure(connection, state, plan);
  }

  // Outputs with a monitor, and outputs the user gave modes to by hand
  // (`xrandr --addmode`), which XRandR lets us drive as well.
  static std::vector<x11::RandrOutput*> Connected(x11::RandrState& state) {
    std::vector<x11::RandrOutput*> connected;
    for (auto& o : state.outputs()) {
      if (!o.modes.empty()) connected.push_back(&o);
    }
    return connected;
  }

  static x11::RandrOutput* Internal(const std::vector<x11::RandrOutput*>& connected) {
    for (auto* o : connected) {
      if (IsPanelName(o->name)) return o;
    }
    return connected.front();
  }

  // Each shown output keeps its mode, or gets its preferred one. Side by
  // side from the left, or all at the origin in the largest size they share
  // when cloned.
  static std::vector<Placement> Place(x11::RandrState& state, const std::vector<x11::RandrOutput*>& shown, bool clone) {
    std::vector<Placement> plan;
    for (auto* o : shown) {
      Placement p;
      p.output = o;
      p.mode = o->mode != None ? o->mode : o->modes.front();
      state.ModeSize(p.mode, &p.width, &p.height);
      plan.push_back(p);
    }
    if (clone) {
      int bestArea = 0;
      for (RRMode candidate : plan.front().output->modes) {
        int w = 0, h = 0;
        if (!state.ModeSize(candidate, &w, &h) || w * h <= bestArea) continue;
        std::vector<RRMode> chosen;
        for (const auto& p : plan) {
          for (RRMode m : p.output->modes) {
            int mw = 0, mh = 0;
            if (state.ModeSize(m, &mw, &mh) && mw == w && mh == h) {
              chosen.push_back(m);
              break;
            }
          }
        }
        if (chosen.size() != plan.size()) continue;
        bestArea = w * h;
        for (size_t i = 0; i < plan.size(); ++i) {
          plan[i].mode = chosen[i];
          plan[i].width = w;
          plan[i].height = h;
        }
      }
      return plan;
    }
    int x = 0;
    for (auto& p : plan) {
      p.x = x;
      x += p.width;
    }
    return plan;
  }

  // Virtual monitors (the extension's, beside the outputs) lie on the
  // screen as well: sized to the outputs alone, the screen would leave them
  // outside it, where nothing can be shown or read.
  static void KeepRoomForVirtualMonitors(Display* display, Window root, int* right, int* bottom) {
    for (const x11::VirtualMonitor& monitor : x11::VirtualMonitors(display, root)) {
      *right = std::max(*right, monitor.x + monitor.width);
      *bottom = std::max(*bottom, monitor.y + monitor.height);
    }
  }

  static int Configure(x11::Connection& connection, x11::RandrState& state, std::vector<Placement>& plan) {
    Display* display = connection.get();
    // A CRTC for each shown output: the one it has, else a free one it can use.
    std::vector<RRCrtc> used;
    for (auto& p : plan) {
      if (p.output->crtc != 0) used.push_back(p.output->crtc);
    }
    std::map<RROutput, RRCrtc> crtcOf;
    for (auto& p : plan) {
      RRCrtc crtc = p.output->crtc;
      for (size_t i = 0; crtc == 0 && i < p.output->crtcs.size(); ++i) {
        RRCrtc c = p.output->crtcs[i];
        bool busy = std::find(used.begin(), used.end(), c) != used.end();
        for (const auto& o : state.outputs()) busy = busy || o.crtc == c;
        if (!busy) crtc = c;
      }
      if (crtc == 0) return kNoCrtc;
      used.push_back(crtc);
      crtcOf[p.output->id] = crtc;
    }
    int right = 1, bottom = 1;
    for (const auto& p : plan) {
      right = std::max(right, p.x + p.width);
      bottom = std::max(bottom, p.y + p.height);
    }
    KeepRoomForVirtualMonitors(display, connection.root(), &right, &bottom);
    int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
    XRRGetScreenSizeRange(display, connection.root(), &minWidth, &minHeight, &maxWidth, &maxHeight);
    if (right > maxWidth || bottom > maxHeight) return kRejected;
    right = std::max(right, minWidth);
    bottom = std::max(bottom, minHeight);

    XGrabServer(display);
    // Everything that shows is switched off first, so no CRTC ever lies
    // outside the screen while it is resized.
    for (const auto& o : state.outputs()) {
      if (o.crtc != 0) {
        XRRSetCrtcConfig(display, state.resources(), o.crtc, CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0);
      }
    }
    x11::SetScreenSize(connection, right, bottom);
    bool ok = true;
    for (auto& p : plan) {
      RROutput id = p.output->id;
      ok = XRRSetCrtcConfig(display, state.resources(), crtcOf[id], CurrentTime, p.x, p.y, p.mode, RR_Rotate_0, &id,
                            1) == RRSetConfigSuccess &&
           ok;
    }
    XRRSetOutputPrimary(display, connection.root(), plan.front().output->id);
    XUngrabServer(display);
    ok = connection.Sync() && ok;
    return ok ? 0 : kRejected;
  }
};

}  // namespace

std::unique_ptr<DisplayTopologySwitch> CreateDisplayTopologySwitch() { return std::make_unique<X11TopologySwitch>(); }

}  // namespace platform
