#pragma once
// The product's object for extension casting, where the desktop is extended
// onto a virtual monitor: its listeners and the flags the display look-ups
// read. The operations that drive the virtual-display kit come with the
// kit's client.
#include <atomic>
#include <mutex>
#include <vector>

#include "capture/CaptureCodes.h"

class IExtensionKitListener {
 public:
  // The extension display can be used now.
  virtual void OnExtensionReady() = 0;
  // The extension display went away.
  virtual void OnExtensionClosed() = 0;

 protected:
  ~IExtensionKitListener() = default;
};

class ExtensionKit {
 public:
  // The process-wide object, made on first use with no listeners and every
  // flag false; it lives until the process ends.
  static ExtensionKit* GetInstance();

  ExtensionKit() = default;
  ExtensionKit(const ExtensionKit&) = delete;
  ExtensionKit& operator=(const ExtensionKit&) = delete;

  // Appends at the end; the same listener twice is called twice.
  void AddListener(IExtensionKitListener* listener);
  // The listeners in the order they were added.
  std::vector<IExtensionKitListener*> Listeners() const;
  // True once the kit is initialised. Read by the capture thread and the
  // display look-ups while the UI thread changes it.
  bool IsInitialized() const { return m_initialized.load(); }

  // The control channel's cursor-sharing flag as the extension handler saw
  // it when it asked for the extension display.
  void SetCursorShare(bool on) { m_cursorShare = on; }
  bool GetCursorShare() const { return m_cursorShare.load(); }

 private:
  WindowHandle m_window = 0;
  mutable std::mutex m_listenersMutex;
  std::vector<IExtensionKitListener*> m_listeners;
  std::atomic<bool> m_hookMode{false};
  std::atomic<bool> m_initialized{false};
  std::atomic<bool> m_cursorShare{false};
};
