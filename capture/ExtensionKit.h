#pragma once
// The product's object for extension casting, where the desktop is extended
// onto a virtual monitor of the virtual-display kit: it chooses the kit's
// driver by the Windows version code, plugs one virtual monitor with seven
// video modes, and tells its listeners when the extension display can be
// used. The display look-ups read its initialised flag.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "capture/CaptureCodes.h"
#include "capture/vdkit/Iv3DDKApi.h"

class IExtensionKitListener {
 public:
  // The extension display can be used now.
  virtual void OnExtensionReady() = 0;
  // The extension display went away.
  virtual void OnExtensionClosed() = 0;

 protected:
  ~IExtensionKitListener() = default;
};

// The product's virtual monitor as the kit sees it: its identity, its modes,
// and callbacks that take the kit's frames and ignore them (capture reads the
// extension display from the desktop instead).
class SampleDisplayInstance : public Iv3DDKApiDisplayMonitorInstance {
 public:
  static constexpr const wchar_t* kIdentity = L"{CE4D2BD2-B9AD-43BE-B498-F3B601B92D5E}";
  static constexpr uint32_t kDescriptionSize = 132;

  void OnTerminate() override {}
  void OnDisplayStateChanged(bool) override {}
  bool FrameBufferUpdate(uint32_t, uint32_t, uint32_t, uint32_t, uint64_t, uint32_t, uint64_t, uint32_t, const int32_t*,
                         uint32_t, uint32_t) override {
    return true;
  }
  bool Reserved1(uint32_t, uint32_t, uint32_t) override { return true; }
  bool Reserved2(uint32_t) override { return true; }
  void OnTimeout() override {}
  void OnInactivity(uint32_t) override {}
  std::wstring MonitorIdentityGet() override { return kIdentity; }
  std::wstring Reserved3() override { return std::wstring(); }
  // The plug record: 132 bytes, seven modes at 60 Hz. The EDID outputs are
  // left alone: no EDID goes with this monitor.
  bool GetMonitorDescription(uint8_t** description, uint32_t* descriptionSize, uint8_t** edid,
                             uint32_t* edidSize) override;
  bool Reserved4(uint32_t) override { return false; }

 private:
  std::vector<uint8_t> m_Description;
};

class ExtensionKit {
 public:
  // The process-wide object, made on first use with no listeners and every
  // flag false; never destroyed, so nothing of the kit runs among the static
  // destructors: whoever initialises it ends it with Uninitial.
  static ExtensionKit* GetInstance();

  // `api`: the kit to drive; null for the process's kit (v3DDKApiGet).
  explicit ExtensionKit(Iv3DDKApi* api = nullptr) : m_injectedApi(api) {}
  // A kit still initialised is ended (its monitor unplugged, its threads joined).
  ~ExtensionKit();
  ExtensionKit(const ExtensionKit&) = delete;
  ExtensionKit& operator=(const ExtensionKit&) = delete;

  // Appends at the end; the same listener twice is called twice.
  void AddListener(IExtensionKitListener* listener);
  // Removes every entry of the listener; one that goes away calls it first.
  void RemoveListener(IExtensionKitListener* listener);
  // The listeners in the order they were added.
  std::vector<IExtensionKitListener*> Listeners() const;
  // True once the kit is initialised. Read by the capture thread and the
  // display look-ups while the UI thread changes it.
  bool IsInitialized() const { return m_initialized.load(); }

  // The control channel's cursor-sharing flag as the extension handler saw
  // it when it asked for the extension display.
  void SetCursorShare(bool on) { m_cursorShare = on; }
  bool GetCursorShare() const { return m_cursorShare.load(); }

  // Chooses and opens the kit's driver by the Windows version code: 6 and
  // lower use no kit and only tell the listeners; 7 to 9 the hook driver;
  // 10 the indirect-display driver.
  bool Initial(WindowHandle window);
  void Uninitial();
  // Plugs the virtual monitor (unplugging an earlier one first). A plug the
  // kit refuses is logged and still answers true.
  bool Connect();
  void Disconnect();
  // Uninitial, then forgets the listeners.
  void ReleaseInstance();
  bool HookMode() const { return m_hookMode.load(); }

 private:
  void NotifyReady();
  // Hands the held monitor back to the kit (or frees a refused one); with
  // m_kitMutex held.
  void ReleaseMonitor();

  Iv3DDKApi* const m_injectedApi;
  WindowHandle m_window = 0;
  mutable std::mutex m_listenersMutex;
  std::vector<IExtensionKitListener*> m_listeners;
  // The kit in use and the monitor plugged last, changed by Initial,
  // Connect, Disconnect and Uninitial.
  std::mutex m_kitMutex;
  Iv3DDKApi* m_api = nullptr;
  SampleDisplayInstance* m_monitorInstance = nullptr;
  bool m_monitorPlugged = false;
  std::atomic<bool> m_hookMode{false};
  std::atomic<bool> m_initialized{false};
  std::atomic<bool> m_cursorShare{false};
};

// Writes one wide line when bit 0 of level is set: "SMPL [pid:tid]:" and the
// formatted text.
void SampleDebugPrint(uint32_t level, const wchar_t* format, ...);
