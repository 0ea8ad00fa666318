// X11 backing of the display layer: XRandR for outputs, modes and changes.
#include <X11/Xatom.h>

#include <algorithm>
#include <cstdlib>

#include "platform/desktop_extension.h"
#include "platform/displays.h"
#include "platform/x11_randr.h"

namespace platform {
namespace x11 {
namespace {

// RandR 1.2 or later is required, since output, CRTC and mode queries depend on it.
bool HaveRandr(Display* display) {
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  return XRRQueryExtension(display, &event_base, &error_base) && XRRQueryVersion(display, &major, &minor) &&
         (major > 1 || (major == 1 && minor >= 2));
}

// Provider names by CRTC (RandR 1.4); empty where the server has none.
std::vector<std::pair<RRCrtc, std::string>> CrtcAdapters(Display* display, Window root, XRRScreenResources* resources) {
  // Every CRTC of each provider is paired with that provider's name. A provider whose info cannot
  // be read is skipped, and without provider resources the list is empty.
  std::vector<std::pair<RRCrtc, std::string>> adapters;
  XRRProviderResources* providers = XRRGetProviderResources(display, root);
  if (providers == nullptr) return adapters;
  for (int p = 0; p < providers->nproviders; ++p) {
    XRRProviderInfo* info = XRRGetProviderInfo(display, resources, providers->providers[p]);
    if (info == nullptr) continue;
    for (int c = 0; c < info->ncrtcs; ++c)
      adapters.emplace_back(info->crtcs[c], std::string(info->name, info->nameLen));
    XRRFreeProviderInfo(info);
  }
  XRRFreeProviderResources(providers);
  return adapters;
}

void AppendVirtualMonitors(Display* display, Window root, std::vector<DisplayInfo>* displays) {
  for (const VirtualMonitor& monitor : VirtualMonitors(display, root)) {
    DisplayInfo info;
    info.name = monitor.name;
    info.x = monitor.x;
    info.y = monitor.y;
    info.width = monitor.width;
    info.height = monitor.height;
    // Monitors recognised as the extension's are tagged with its adapter name; other virtual
    // monitors keep an empty adapter.
    if (IsDesktopExtensionMonitor(info.name)) info.adapter = kDesktopExtensionAdapter;
    displays->push_back(info);
  }
}

}  // namespace

RandrState::RandrState(Connection& connection) {
  Display* display = connection.get();
  // Without a display or usable RandR, resources_ stays null and ok() reports false, with no
  // outputs.
  if (display == nullptr || !HaveRandr(display)) return;
  const Window root = connection.root();
  // What the server knows now; asking it to probe the outputs again can take
  // a long time on real hardware.
  resources_ = XRRGetScreenResourcesCurrent(display, root);
  if (resources_ == nullptr) return;
  const RROutput primary = XRRGetOutputPrimary(display, root);
  const auto adapters = CrtcAdapters(display, root, resources_);
  for (int i = 0; i < resources_->noutput; ++i) {
    XRROutputInfo* info = XRRGetOutputInfo(display, resources_, resources_->outputs[i]);
    if (info == nullptr) continue;
    RandrOutput out;
    out.id = resources_->outputs[i];
    out.name.assign(info->name, static_cast<size_t>(info->nameLen));
    out.modes.assign(info->modes, info->modes + info->nmode);
    out.crtcs.assign(info->crtcs, info->crtcs + info->ncrtc);
    out.primary = out.id == primary;
    // An output counts as shown only when its CRTC has a mode; otherwise crtc stays 0, and
    // Primary, ListOn and SetPrimaryDisplayMode all skip it.
    if (info->crtc != 0) {
      XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources_, info->crtc);
      if (crtc != nullptr) {
        if (crtc->mode != None) {
          out.crtc = info->crtc;
          out.x = crtc->x;
          out.y = crtc->y;
          out.width = static_cast<int>(crtc->width);
          out.height = static_cast<int>(crtc->height);
          out.mode = crtc->mode;
          out.rotation = crtc->rotation;
        }
        XRRFreeCrtcInfo(crtc);
      }
    }
    // If several providers list the same CRTC, the last one in the list names the adapter.
    for (const auto& a : adapters) {
      if (out.crtc != 0 && a.first == out.crtc) out.adapter = a.second;
    }
    outputs_.push_back(out);
    XRRFreeOutputInfo(info);
  }
}

RandrState::~RandrState() {
  if (resources_ != nullptr) XRRFreeScreenResources(resources_);
}

bool RandrState::ModeSize(RRMode mode, int* width, int* height) const {
  if (resources_ == nullptr) return false;
  // Mode ids are looked up linearly in the screen's mode table; the outputs are left untouched
  // when no entry matches.
  for (int i = 0; i < resources_->nmode; ++i) {
    if (resources_->modes[i].id != mode) continue;
    *width = static_cast<int>(resources_->modes[i].width);
    *height = static_cast<int>(resources_->modes[i].height);
    return true;
  }
  return false;
}

RandrOutput* RandrState::Primary() {
  RandrOutput* first = nullptr;
  // Disabled outputs are never chosen, even when marked primary. Otherwise the marked output wins,
  // and failing that the first enabled one in server order.
  for (auto& o : outputs_) {
    if (o.crtc == 0) continue;
    if (o.primary) return &o;
    if (first == nullptr) first = &o;
  }
  return first;
}

void SetScreenSize(Connection& connection, int width, int height) {
  Display* display = connection.get();
  const int screen = DefaultScreen(display);
  const int pixels = std::max(DisplayWidth(display, screen), 1);
  const int pixelsHigh = std::max(DisplayHeight(display, screen), 1);
  int mm = DisplayWidthMM(display, screen), mmHigh = DisplayHeightMM(display, screen);
  // Keep the density the screen has; 96 per inch when it reports none.
  const double perMm = mm > 0 ? static_cast<double>(pixels) / mm : 96.0 / 25.4;
  const double perMmHigh = mmHigh > 0 ? static_cast<double>(pixelsHigh) / mmHigh : 96.0 / 25.4;
  mm = std::max(1, static_cast<int>(width / perMm + 0.5));
  mmHigh = std::max(1, static_cast<int>(height / perMmHigh + 0.5));
  XRRSetScreenSize(display, connection.root(), width, height, mm, mmHigh);
}

std::vector<VirtualMonitor> VirtualMonitors(Display* display, Window root) {
  std::vector<VirtualMonitor> out;
  int major = 0, minor = 0;
  if (!XRRQueryVersion(display, &major, &minor) || (major == 1 && minor < 5)) return out;
  int count = 0;
  // Only active monitors are asked for, since the third argument is False; monitors with no output
  // are the virtual ones kept here.
  XRRMonitorInfo* monitors = XRRGetMonitors(display, root, False, &count);
  for (int i = 0; i < count; ++i) {
    if (monitors[i].noutput != 0) continue;
    char* name = XGetAtomName(display, monitors[i].name);
    if (name == nullptr) continue;
    out.push_back({name, monitors[i].x, monitors[i].y, monitors[i].width, monitors[i].height});
    XFree(name);
  }
  if (monitors) XRRFreeMonitors(monitors);
  return out;
}

}  // namespace x11

namespace {

std::vector<DisplayInfo> ListOn(x11::Connection& connection) {
  std::vector<DisplayInfo> displays;
  if (!connection) return displays;
  x11::RandrState state(connection);
  // Without RandR, a single display named default is reported, sized to the screen, at the origin,
  // and marked primary.
  if (!state.ok()) {
    // Without XRandR the one screen is the one display.
    Display* display = connection.get();
    DisplayInfo only;
    only.name = "default";
    only.width = DisplayWidth(display, DefaultScreen(display));
    only.height = DisplayHeight(display, DefaultScreen(display));
    only.primary = true;
    displays.push_back(only);
    return displays;
  }
  const x11::RandrOutput* primary = state.Primary();
  for (const auto& o : state.outputs()) {
    if (o.crtc == 0) continue;
    DisplayInfo info;
    info.name = o.name;
    info.x = o.x;
    info.y = o.y;
    info.width = o.width;
    info.height = o.height;
    info.primary = &o == primary;
    info.adapter = o.adapter;
    displays.push_back(info);
  }
  x11::AppendVirtualMonitors(connection.get(), connection.root(), &displays);
  // Exactly one entry ends up primary when the list is non-empty. If no enabled output was found,
  // the first virtual monitor takes the mark.
  if (!displays.empty() &&
      std::none_of(displays.begin(), displays.end(), [](const DisplayInfo& d) { return d.primary; })) {
    displays.front().primary = true;
  }
  return displays;
}

}  // namespace

std::vector<DisplayInfo> ListDisplays() {
  x11::Connection connection;
  return ListOn(connection);
}

// The reader's connection hears the screen's RandR changes: the displays
// are read again only after one, so a round of reads costs no trip to the
// server while nothing changes.
struct DisplayReader::Server {
  // A kept connection holds no claim of its own; List takes a claim around each use instead.
  x11::Connection connection{x11::Connection::Use::kKept};
  bool listening = false;
  bool current = false;
  std::vector<DisplayInfo> displays;
};

DisplayReader::DisplayReader() = default;
DisplayReader::~DisplayReader() = default;

std::vector<DisplayInfo> DisplayReader::List() {
  X11ExtensionClaim claim;
  if (!server_) server_ = std::make_unique<Server>();
  Server& server = *server_;
  Display* display = server.connection.get();
  if (display == nullptr) {
    server_.reset();
    return {};
  }
  // Screen, CRTC and output changes are selected once per connection. The flag is set even when
  // RandR is absent, so the query is not repeated.
  if (!server.listening) {
    int eventBase = 0, errorBase = 0;
    if (XRRQueryExtension(display, &eventBase, &errorBase)) {
      XRRSelectInput(
          display, server.connection.root(),
          RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask | RROutputPropertyNotifyMask);
    }
    server.listening = true;
  }
  // Whatever the server sent since the last read means the picture changed.
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    // Each event updates Xlib's cached screen size, so DisplayWidth and DisplayHeight on this
    // connection stay current. Every event marks the cached list stale.
    XRRUpdateConfiguration(&event);
    server.current = false;
  }
  // A server that went away is read again through a new connection next time.
  if (server.connection.lost()) {
    server_.reset();
    return {};
  }
  if (!server.current) {
    server.displays = ListOn(server.connection);
    // An empty result is never cached, so it is not marked current.
    server.current = !server.displays.empty();
  }
  std::vector<DisplayInfo> displays = server.displays;
  // A connection that gave nothing is given up: the next read opens anew.
  if (displays.empty()) server_.reset();
  return displays;
}

bool PrimaryDisplay(DisplayInfo* out) {
  for (const auto& d : ListDisplays()) {
    if (!d.primary) continue;
    *out = d;
    return true;
  }
  return false;
}

bool PrimaryDisplaySize(int* width, int* height) {
  DisplayInfo primary;
  if (!PrimaryDisplay(&primary)) return false;
  *width = primary.width;
  *height = primary.height;
  return true;
}

std::vector<DisplaySize> PrimaryDisplayModes() {
  std::vector<DisplaySize> sizes;
  x11::Connection connection;
  if (!connection) return sizes;
  x11::RandrState state(connection);
  const x11::RandrOutput* primary = state.Primary();
  if (primary == nullptr) return sizes;
  for (RRMode mode : primary->modes) {
    DisplaySize size;
    if (state.ModeSize(mode, &size.width, &size.height)) sizes.push_back(size);
  }
  return sizes;
}

int SetPrimaryDisplayMode(int width, int height, int x, int y) {
  // Negative positions and non-positive sizes are refused before any connection is opened.
  if (width <= 0 || height <= 0 || x < 0 || y < 0) return kDisplayChangeBadMode;
  x11::Connection connection;
  if (!connection) return kDisplayChangeFailed;
  x11::RandrState state(connection);
  x11::RandrOutput* primary = state.Primary();
  if (primary == nullptr) return kDisplayChangeFailed;
  // The current mode when it has the size, else the first of that size.
  RRMode mode = None;
  int w = 0, h = 0;
  if (state.ModeSize(primary->mode, &w, &h) && w == width && h == height) mode = primary->mode;
  for (size_t i = 0; mode == None && i < primary->modes.size(); ++i) {
    if (state.ModeSize(primary->modes[i], &w, &h) && w == width && h == height) mode = primary->modes[i];
  }
  if (mode == None) return kDisplayChangeBadMode;
  // The desktop must hold every display, the changed one included.
  int right = x + width, bottom = y + height;
  for (const auto& o : state.outputs()) {
    if (o.crtc == 0 || &o == primary) continue;
    right = std::max(right, o.x + o.width);
    bottom = std::max(bottom, o.y + o.height);
  }
  Display* display = connection.get();
  int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
  XRRGetScreenSizeRange(display, connection.root(), &minWidth, &minHeight, &maxWidth, &maxHeight);
  // A required screen larger than the server's maximum fails before anything changes; a smaller
  // one is raised to the minimum.
  if (right > maxWidth || bottom > maxHeight) return kDisplayChangeFailed;
  right = std::max(right, minWidth);
  bottom = std::max(bottom, minHeight);
  const int screen = DefaultScreen(display);
  XGrabServer(display);
  // Grow first so the display fits at every step; shrink at the end.
  const int nowWidth = DisplayWidth(display, screen), nowHeight = DisplayHeight(display, screen);
  // Under the server grab, the screen first grows to the larger of its present and required sizes,
  // so the moved CRTC always lies within it.
  if (right > nowWidth || bottom > nowHeight) {
    x11::SetScreenSize(connection, std::max(right, nowWidth), std::max(bottom, nowHeight));
  }
  RROutput output = primary->id;
  Status status = XRRSetCrtcConfig(display, state.resources(), primary->crtc, CurrentTime, x, y, mode,
                                   primary->rotation, &output, 1);
  // The screen is set to its final size, possibly shrinking it, only once the CRTC change has
  // succeeded.
  if (status == RRSetConfigSuccess) x11::SetScreenSize(connection, right, bottom);
  XUngrabServer(display);
  // Sync folds any X error from the grab, resizes or CRTC call into the result.
  const bool clean = connection.Sync();
  return status == RRSetConfigSuccess && clean ? kDisplayChangeSuccessful : kDisplayChangeFailed;
}

DisplayInfo DisplayWorkArea(const DisplayInfo& display) {
  DisplayInfo area = display;
  x11::Connection connection;
  if (!connection) return area;
  Display* dpy = connection.get();
  Atom workArea = XInternAtom(dpy, "_NET_WORKAREA", True);
  if (workArea == None) return area;
  long desktop = 0;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  Atom current = XInternAtom(dpy, "_NET_CURRENT_DESKTOP", True);
  // _NET_CURRENT_DESKTOP picks which four-word entry of _NET_WORKAREA applies. When it is missing
  // or malformed, desktop 0 is used.
  if (current != None && XGetWindowProperty(dpy, connection.root(), current, 0, 1, False, XA_CARDINAL, &type, &format,
                                            &count, &after, &data) == Success) {
    if (data != nullptr && format == 32 && count == 1) desktop = reinterpret_cast<long*>(data)[0];
    if (data != nullptr) XFree(data);
    data = nullptr;
  }
  if (XGetWindowProperty(dpy, connection.root(), workArea, 0, 1024, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) != Success) {
    return area;
  }
  // Four words a desktop: x, y, width, height of the usable part.
  if (data != nullptr && format == 32 && desktop >= 0 && count >= static_cast<unsigned long>(desktop + 1) * 4) {
    const long* words = reinterpret_cast<long*>(data) + desktop * 4;
    // The work area is intersected with the display. For a display at x 1920, width 1920, and a
    // work area of 0..3840 wide, the result is 1920..3840; an empty intersection leaves the
    // display rectangle unchanged.
    const long left = std::max<long>(words[0], display.x), top = std::max<long>(words[1], display.y);
    const long right = std::min<long>(words[0] + words[2], display.x + display.width);
    const long bottom = std::min<long>(words[1] + words[3], display.y + display.height);
    if (right > left && bottom > top) {
      area.x = static_cast<int>(left);
      area.y = static_cast<int>(top);
      area.width = static_cast<int>(right - left);
      area.height = static_cast<int>(bottom - top);
    }
  }
  if (data != nullptr) XFree(data);
  return area;
}

float DesktopDpiScale() {
  x11::Connection connection;
  if (!connection) return 1.0f;
  const char* value = XGetDefault(connection.get(), "Xft", "dpi");
  float dpi = value != nullptr ? static_cast<float>(std::atof(value)) : 0.0f;
  // The scale is Xft.dpi divided by 96, so 144 gives 1.5. A missing, unparsable or non-positive
  // value gives 1.
  return dpi > 0.0f ? dpi / 96.0f : 1.0f;
}

}  // namespace platform
