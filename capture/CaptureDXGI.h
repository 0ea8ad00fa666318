#pragma once
// The desktop-duplication capture source: binds the helper library
// (libDesktopDuplication.so) by absolute path, holds one duplication handle
// for the primary display or the extension display and asks for one frame
// per round into a 64 MiB buffer of its own. Library messages go to our log;
// one that contains "Failed" marks the round failed for the capture thread's
// count.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/screen_grabber.h"

// The helper's entry points, bound by name; all null while not loaded.
struct DesktopDuplicationApi {
  using LogFunction = void (*)(const wchar_t*);
  intptr_t (*Init)(void* user, int named, int width, int height, LogFunction log, int outputKind) = nullptr;
  void (*Uninit)(intptr_t handle) = nullptr;
  int (*DuplicateDesktop)(intptr_t handle, uint8_t* buffer, int capacity, int* pitchPixels, int* ignored,
                          uint8_t* reinit, int cursorShare, uint8_t* cursorFlag) = nullptr;
  void* module = nullptr;

  // 0 when loaded and all three bound (at once when already so); -1
  // otherwise, and then nothing is held, so the next Load tries again.
  int Load(const std::string& path);
  void Unload();
};

class CaptureDXGI {
 public:
  static constexpr int kBufferBytes = 64 * 1024 * 1024;

  // The helper beside the running executable.
  CaptureDXGI();
  // The helper at an absolute path.
  explicit CaptureDXGI(std::string libraryPath);
  ~CaptureDXGI();
  CaptureDXGI(const CaptureDXGI&) = delete;
  CaptureDXGI& operator=(const CaptureDXGI&) = delete;

  // Binds the helper and allocates the buffer; no handle is made yet.
  bool DXGI_Init(uintptr_t userValue);
  // Makes the handle again for the primary display (named: the extension
  // display, found once and then remembered by name) at its current size;
  // true when there is one.
  bool DXGI_ReInit(bool namedDisplay, int outputKind);
  // One grab. Only when a new frame arrived (ok) are the outputs written:
  // the buffer, its pitch in bytes, kind 1 (4-byte pixels) and top row
  // first. timeout: nothing new; reinit: the helper asked for a new handle,
  // which was made (or tried); error: no handle to grab with.
  platform::GrabOutcome capture_one_frame_dxgi(const uint8_t** source, int* pitch, int* kind, bool* bottomUp,
                                               uint8_t* cursorFlag);
  // Releases the handle, the library and the buffer.
  bool DXGI_Uninit();
  bool NamedDisplay() const;

  // The library's log callback: the message to our log at warning level,
  // and the failure mark when it contains "Failed".
  static void LogFunction(const wchar_t* message);
  // Reads and clears the failure mark (the capture thread, once a round).
  static bool TakeFailureMark();

 private:
  std::string m_path;
  mutable std::mutex m_lock;  // around every use of the handle
  DesktopDuplicationApi m_api;
  intptr_t m_handle = 0;
  uintptr_t m_user = 0;
  std::unique_ptr<uint8_t[]> m_buffer;
  bool m_named = false;
  int m_outputKind = 0;
  std::wstring m_extensionName;  // empty until first found

  void ExtensionDisplaySize(int* width, int* height);
};
