#pragma once
// What the control engine, the device table and the JSON-RPC peer ask of the
// subsystems built above them: the session hub, capture, the screen-share
// service and the information reporter. Those implement these interfaces and
// the program's start-up function hands them to the engine; until then (and in
// an engine built on its own) every link is empty and the callers do nothing
// with it.
#include <cstdint>
#include <string>
#include <vector>

namespace platform {
struct PointerState;
}

// The session hub, as the control channel needs it.
class IDisplayHubLink {
 public:
  // The capture modes GetCaptureMode reports.
  enum CaptureModeCode : int { kStopped = 0, kMirror = 1, kExtension = 2, kMedia = 3, kWindow = 4 };

  // Starts the display link towards a receiver (host byte order).
  virtual void ConnectDisplay(uint32_t address) = 0;
  virtual void SetWiredMode(bool wired) = 0;
  // Desktop pixels to pixels of the encoded picture (toStream true) or back.
  virtual void MapCursorPosition(int& x, int& y, bool toStream) = 0;
  // False when the request could not be sent.
  virtual bool RequestStreaming(int splitCount, int position) = 0;
  virtual void SetFrameRate30() = 0;
  // The size of the last captured frame.
  virtual void GetFrameSize(int* width, int* height) = 0;
  // The display transmitter's record encryption: its switch and its key.
  virtual void SetTransmitEncryption(bool on) = 0;
  virtual void SetTransmitKey(const std::vector<unsigned char>& key) = 0;
  // The capture mode; kStopped while there is no capture.
  virtual int GetCaptureMode() = 0;

 protected:
  ~IDisplayHubLink() = default;
};

// Capture's side of pointer sharing.
class IPointerCaptureLink {
 public:
  // Whether capture reports a visible mouse pointer.
  virtual bool IsPointerVisible() = 0;
  // The desktop position of the virtual extension display; outputs untouched
  // when there is none.
  virtual void ExtensionDisplayOrigin(int* x, int* y) = 0;
  // The pointer drawn at width x height as base64 of a PNG ("" when it cannot
  // be drawn); x and y become the picture's top-left corner on the desktop.
  virtual std::string PointerPicture(const platform::PointerState& pointer, int* x, int* y, int width, int height,
                                     unsigned sizeFactor, float scale) = 0;

 protected:
  ~IPointerCaptureLink() = default;
};

// The screen-share service (DNS-SD browsed receivers).
class IScreenShareLink {
 public:
  // 0 when the link to the browsed receiver of that name was made.
  virtual int ConnectToDevice(const std::string& name) = 0;
  // Starts the browse for screen-share receivers unless it runs (the engine
  // asks when it starts using the network).
  virtual void StartBrowse() = 0;
  virtual void StopBrowse() = 0;
  virtual void ClearBrowseCallback() = 0;

 protected:
  ~IScreenShareLink() = default;
};

// What the information reporter is told about the connected receiver.
struct ReceiverFacts {
  std::string deviceId;
  std::string baseUrl;  // the receiver's web root, ending in '/'
  std::string firmwareVersion;
  std::string modelWord;
};

// The information reporter: application information and subtitle uploads to
// the connected receiver.
class IInfoReporterLink {
 public:
  // The uploads one stop ends: the application information, posted on the
  // control engine's tracked threads, or the subtitles, posted from a media
  // listener's call on the media looper.
  enum class Uploads { kAppInfo, kSubtitles };

  virtual void SetCloudBaseUrl(const std::string& url) = 0;
  virtual void SetReceiver(const ReceiverFacts& receiver) = 0;
  virtual void SetReceiverBaseUrl(const std::string& url) = 0;
  // Thread body: posts the application information to the receiver.
  virtual void UploadThread() = 0;
  virtual void UploadSubtitle(const std::wstring& path) = 0;
  // For a stop that waits for the threads making such uploads: ends those of
  // the kind under way at once (one still building what it posts among
  // them), and every one that begins until the matching ResumeUploads, so
  // that a receiver that reads the post and never answers holds no join.
  // Waits for nothing. Stops nest: each is resumed once.
  virtual void StopUploads(Uploads kind) = 0;
  virtual void ResumeUploads(Uploads kind) = 0;

 protected:
  ~IInfoReporterLink() = default;
};

// The links the start-up function hands to the control engine.
struct EngineLinks {
  IDisplayHubLink* hub = nullptr;
  IPointerCaptureLink* pointer = nullptr;
  IScreenShareLink* screenShare = nullptr;
  IInfoReporterLink* reporter = nullptr;
};
