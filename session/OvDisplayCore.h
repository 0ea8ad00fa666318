#pragma once
// The session hub: one per process, made by the start-up function
// (app::StartEngines); until then g_displayCore is null and every caller tests
// it. The control engine reaches it through IDisplayHubLink.
#include <atomic>
#include <cstdint>

#include "receiver/EngineLinks.h"
#include "session/OvDisplayTransmitter.h"

class ICaptureControl;

class OvDisplayCore final : public IDisplayHubLink {
 public:
  // Opens nothing and starts no thread.
  OvDisplayCore() = default;
  OvDisplayCore(const OvDisplayCore&) = delete;
  OvDisplayCore& operator=(const OvDisplayCore&) = delete;

  // Starts the display link towards a receiver (host byte order).
  void ConnectDisplay(uint32_t address) override;
  // Wired-adapter receiver or not.
  void SetWiredMode(bool wired) override;
  // Moves a point between desktop pixels and pixels of the encoded picture
  // (toStream true: towards the picture). Unchanged while no encoder runs or
  // the sizes are equal.
  void MapCursorPosition(int& x, int& y, bool toStream) override;
  // Asks the receiver to show this computer in window `position` of a split
  // screen of `splitCount` windows.
  void RequestStreaming(int splitCount, int position) override;
  // Capture and encoding at 30 frames per second, for a receiver that cannot
  // keep up with more.
  void SetFrameRate30() override;
  void GetFrameSize(int* width, int* height) override;
  void SetTransmitEncryption(bool on) override { m_transmitter.SetEncryption(on); }
  void SetTransmitKey(const std::vector<unsigned char>& key) override { m_transmitter.SetKey(key); }
  // The capture controller's mode; 0 without one.
  int GetCaptureMode() override;

  // The size of the last frame from capture.
  int m_frameWidth = 1024;
  int m_frameHeight = 768;
  // The capture controller; may be null.
  ICaptureControl* m_capture = nullptr;
  bool m_allowRemoteMirror = false;
  // The active encoder's picture size; 0 while no encoder runs.
  std::atomic<int> m_encoderWidth{0};
  std::atomic<int> m_encoderHeight{0};
  std::atomic<bool> m_wiredMode{false};
  std::atomic<bool> m_keepTopology{false};
  std::atomic<bool> m_captureSettingsChanged{false};
  std::atomic<uint32_t> m_receiverAddress{0};
  // Frames per second asked of capture; 0 while the capture's own rate holds.
  std::atomic<int> m_frameRate{0};
  OvDisplayTransmitter m_transmitter;
};

extern OvDisplayCore* g_displayCore;
