#pragma once
// The virtual-display kit's interfaces: the API object, its video walls, and
// the callback object a caller supplies for each virtual monitor, which the
// kit's monitor threads call.
#include <cstdint>
#include <string>

#include "platform/vdd_device.h"

class Iv3DDKApiVideoWall;

// Served by the caller, one per virtual monitor. The API owns the instance
// from a successful connect until its monitor thread deletes it.
class Iv3DDKApiDisplayMonitorInstance {
 public:
  // The monitor thread deletes the instance when it ends.
  virtual ~Iv3DDKApiDisplayMonitorInstance() = default;
  // Called by the thread just before the deletion.
  virtual void OnTerminate() = 0;
  // True when the monitor became visible or got a swap chain, false when it stopped.
  virtual void OnDisplayStateChanged(bool active) = 0;
  // A new frame: `frame` is its address in this process, `pitch` bytes a row;
  // `dirty` points to left, top, right, bottom; `kind` is the zero-copy bits
  // (0, 2 or 4) on the hook driver and 2 on the indirect display. False makes
  // the thread log a failure; the frame is released in any case.
  virtual bool FrameBufferUpdate(uint32_t width, uint32_t height, uint32_t value1, uint32_t value2, uint64_t frame,
                                 uint32_t pitch, uint64_t zeroCopy, uint32_t zeroCopyExtra, const int32_t* dirty,
                                 uint32_t kind, uint32_t reserved) = 0;
  // Not called by any kit path.
  virtual bool Reserved1(uint32_t a, uint32_t b, uint32_t c) = 0;
  // Not called by any kit path.
  virtual bool Reserved2(uint32_t a) = 0;
  // Ten seconds passed without any event of the monitor.
  virtual void OnTimeout() = 0;
  // 150 ms passed since the last frame update (value 1).
  virtual void OnInactivity(uint32_t value) = 0;
  // The monitor's identity: the key of its remembered connector index and
  // how an earlier connection of the same monitor is found.
  virtual std::wstring MonitorIdentityGet() = 0;
  // Not called by any kit path.
  virtual std::wstring Reserved3() = 0;
  // The plug record and an optional EDID block (null when none); the blocks
  // stay the instance's.
  virtual bool GetMonitorDescription(uint8_t** description, uint32_t* descriptionSize, uint8_t** edid,
                                     uint32_t* edidSize) = 0;
  // Not called by any kit path.
  virtual bool Reserved4(uint32_t a) = 0;
};

class Iv3DDKApi {
 public:
  virtual ~Iv3DDKApi() = default;
  // type 0: hook driver, 1: indirect-display driver.
  virtual bool Initialize(const wchar_t* devicePath, int32_t apiType) = 0;
  virtual void Terminate(int32_t exitMode) = 0;
  virtual bool DisplayMonitorConnect(Iv3DDKApiDisplayMonitorInstance* instance, bool refuseIfPresent) = 0;
  virtual void DisplayMonitorDisconnect(Iv3DDKApiDisplayMonitorInstance* instance, int32_t exitMode) = 0;
  virtual void MonitorUnplugMissingUponPowerResume() = 0;
  virtual void DisplaySettingsClear() = 0;
  virtual Iv3DDKApiDisplayMonitorInstance* DisplayMonitorAssignmentEnumerate(uint32_t index,
                                                                             int32_t* adapterConnectorIndex,
                                                                             uint32_t* monitorId,
                                                                             uint64_t* adapterId) = 0;
  virtual bool DisplayMonitorPluggedEnumerate(uint32_t index, uint32_t* value1, uint32_t* value2, uint64_t* value3) = 0;
  virtual bool PnPNotificationSubscribe(platform::VddNotificationRecipient*, bool) { return false; }
  virtual bool OnPnPNotification(uint32_t, const platform::VddBroadcast*, bool*, bool*) { return false; }
  virtual bool IsLegacyDriverInitializationNeeded() { return false; }
};

class Iv3DDKApi2 : public Iv3DDKApi {
 public:
  virtual Iv3DDKApiVideoWall* VideoWallCreate(int32_t adapterConnectorIndex, uint32_t value) = 0;
  virtual Iv3DDKApiVideoWall* VideoWallFind(int32_t adapterConnectorIndex) = 0;
  virtual Iv3DDKApiVideoWall* VideoWallEnumerate(uint32_t index, int32_t* adapterConnectorIndex, uint32_t* value,
                                                 uint32_t* monitorId, uint64_t* adapterId) = 0;
  virtual void VideoWallDelete(Iv3DDKApiVideoWall* wall) = 0;
  virtual void VideoWallDisconnect(int32_t adapterConnectorIndex) = 0;
};

// Where a monitor of a video wall takes its region of the wall's frame:
// size, offset in the source, rotation in degrees, brightness and contrast
// in percent.
struct ALMonitorPlacement {
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t offsetX = 0;
  int32_t offsetY = 0;
  uint32_t rotation = 0;
  int32_t brightness = 0;
  int32_t contrast = 0;
};

class Iv3DDKApiVideoWall {
 public:
  virtual ~Iv3DDKApiVideoWall() = default;
  virtual bool Connect(uint32_t width, uint32_t height, uint32_t refreshRate, uint32_t* monitorId,
                       uint64_t* adapterId) = 0;
  virtual void Disconnect(int32_t exitMode) = 0;
  virtual bool MonitorAttach(Iv3DDKApiDisplayMonitorInstance* instance, const ALMonitorPlacement& placement,
                             bool refuseIfPresent) = 0;
  virtual bool MonitorDetach(Iv3DDKApiDisplayMonitorInstance* instance) = 0;
  virtual bool HasMonitors() = 0;
  virtual Iv3DDKApiDisplayMonitorInstance* MonitorEnumerate(uint32_t index, bool remove) = 0;
  virtual bool Reconnect(uint32_t width, uint32_t height, uint32_t refreshRate) = 0;
};

// The process's kit object (ALApiHighLevel), made on first use; never null.
Iv3DDKApi* v3DDKApiGet();
