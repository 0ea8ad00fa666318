#pragma once
// The user-space model of the two virtual-display drivers (the hook driver
// and the indirect-display driver). It answers the control codes of
// vdd_device.h with their record layouts, keeps each virtual monitor's plug
// state, mode list, EDID, events and frame buffer as the drivers would, and
// hands out event handles, rings and frame addresses that are valid in this
// process.
//
// Where the X server can (RandR 1.5 monitors and a resizable screen), a
// plugged monitor becomes a real monitor to the right of the desktop and
// its frame buffer is read from that area of the screen while the client
// watches it (mapped, or frame events subscribed). Elsewhere the frames are
// whatever `Present` draws.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/vdd_device.h"
#include "platform/vdd_rect.h"

namespace platform {

enum class VddDriver { kHook, kIndirect };

// What the model knows of one plugged monitor.
struct VddMonitorView {
  int32_t adapterIndex = 0;
  int32_t connectorIndex = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t refreshHz = 0;
  uint32_t modeCount = 0;
  size_t edidSize = 0;
  bool onDesktop = false;  // a monitor of the X desktop
  int desktopX = 0;
  int desktopY = 0;
  bool watched = false;    // hook: frame buffer mapped; indirect: frame events subscribed
  bool persisted = false;  // indirect: kept plugged when its client left
  bool videoWall = false;
};

class VddModel {
 public:
  // The process's one model, made on first use.
  static VddModel& Instance();
  VddModel();
  ~VddModel();
  VddModel(const VddModel&) = delete;
  VddModel& operator=(const VddModel&) = delete;

  uint32_t Open(const std::wstring& path, std::unique_ptr<VddControlDevice>* device);
  std::vector<VddDeviceInterface> Interfaces() const;

  std::vector<VddMonitorView> Monitors(VddDriver driver) const;

  // Draws the rectangle of `bgra` (an image of the monitor's size with the
  // given pitch) into the monitor's frame and reports it changed. False when
  // no such monitor is watched.
  bool Present(VddDriver driver, int32_t connector, const uint8_t* bgra, uint32_t pitch, const VddRect& rect);

  // The system shows or hides the monitor: on the hook driver a visibility
  // event for its client; on the indirect display its swap chain is
  // assigned or taken away. False when no such monitor is plugged.
  bool SetVisibility(VddDriver driver, int32_t connector, bool visible);

  // Reads the monitor's area of the desktop into its frame now; false when
  // the monitor is not on the desktop or not watched.
  bool RefreshFromDesktop(VddDriver driver, int32_t connector);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace platform
