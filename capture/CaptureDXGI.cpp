/*
 * Loads the duplication helper with dlopen and binds its three entry points, then keeps one
 * duplication handle and a 64 MiB frame buffer behind m_lock. The order of calls is DXGI_Init
 * (library and buffer, handle 0), then DXGI_ReInit (makes the handle), then capture_one_frame_dxgi
 * once per round, then DXGI_Uninit. When a grab reports that the helper wants a new handle, the
 * grab calls DXGI_ReInit itself. The library's log callback sets a process-wide flag that
 * TakeFailureMark reads and clears.
 */
#include "capture/CaptureDXGI.h"

#include <dlfcn.h>

#include <atomic>
#include <new>

#include "capture/DisplayUtil.h"
#include "core/Logger.h"
#include "core/string_util.h"
#include "platform/displays.h"
#include "platform/machine_info.h"
#include "platform/x11_extension_claim.h"
#include "receiver/RemoteControl.h"

namespace {

// Written on whatever thread the library logs from, read by the capture thread.
std::atomic<bool> g_duplicationFailed{false};

// With no slash in the executable path this returns an empty string, which Load refuses. For
// example, "/opt/app/bin/tool" gives "/opt/app/bin/libDesktopDuplication.so".
std::string HelperBesideExecutable() {
  std::string exe = platform::ExecutablePath();
  size_t slash = exe.rfind('/');
  if (slash == std::string::npos) return {};
  return exe.substr(0, slash + 1) + "libDesktopDuplication.so";
}

}  // namespace

int DesktopDuplicationApi::Load(const std::string& path) {
  // An already loaded module counts as success whatever path is passed.
  if (module != nullptr) return 0;
  // Only an absolute path: never the library search path.
  if (path.empty() || path[0] != '/') return -1;
  module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) return -1;
  Init = reinterpret_cast<decltype(Init)>(dlsym(module, "Init"));
  Uninit = reinterpret_cast<decltype(Uninit)>(dlsym(module, "Uninit"));
  DuplicateDesktop = reinterpret_cast<decltype(DuplicateDesktop)>(dlsym(module, "DuplicateDesktop"));
  // A partly bound library is released, so no stale pointers survive to the next Load.
  if (Init == nullptr || Uninit == nullptr || DuplicateDesktop == nullptr) {
    Unload();
    return -1;
  }
  return 0;
}

void DesktopDuplicationApi::Unload() {
  Init = nullptr;
  Uninit = nullptr;
  DuplicateDesktop = nullptr;
  if (module != nullptr) dlclose(module);
  module = nullptr;
}

CaptureDXGI::CaptureDXGI() : CaptureDXGI(HelperBesideExecutable()) {}

CaptureDXGI::CaptureDXGI(std::string libraryPath) : m_path(std::move(libraryPath)) {}

CaptureDXGI::~CaptureDXGI() { DXGI_Uninit(); }

bool CaptureDXGI::DXGI_Init(uintptr_t userValue) {
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_api.Load(m_path) != 0) return false;
  // The buffer survives repeated Init calls; nothrow turns an allocation failure into a false
  // return instead of an exception.
  if (!m_buffer) m_buffer.reset(new (std::nothrow) uint8_t[kBufferBytes]);
  if (!m_buffer) {
    LOG_ERROR("mlloc fail!");
    return false;
  }
  m_user = userValue;
  // Grabs return error until DXGI_ReInit makes a handle.
  m_handle = 0;
  return true;
}

bool CaptureDXGI::DXGI_ReInit(bool namedDisplay, int outputKind) {
  // The sizes are read before the lock is taken, because ExtensionDisplaySize locks m_lock itself
  // and std::mutex is not recursive.
  int width = 0, height = 0;
  platform::PrimaryDisplaySize(&width, &height);
  if (namedDisplay) ExtensionDisplaySize(&width, &height);
  bool ok = false;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    m_named = namedDisplay;
    m_outputKind = outputKind;
    if (m_api.module == nullptr) return false;
    // The helper uses Xlib's extensions on connections of its own: it runs
    // inside the claims the platform layer's own connections take.
    {
      platform::X11CloseGuard guard;
      // The old handle is released before the new one is made.
      m_api.Uninit(m_handle);
    }
    platform::X11ExtensionClaim claim;
    m_handle = m_api.Init(reinterpret_cast<void*>(m_user), namedDisplay ? 1 : 0, width, height,
                          &CaptureDXGI::LogFunction, outputKind);
    // An Init result of 0 leaves m_handle at 0, so later grabs return error.
    ok = m_handle != 0;
  }
  LOG_INFO("Reinit dxgi");
  return ok;
}

// The extension display is looked up once and then known by its name for
// the life of the source, so the helper duplicates the display that was
// found even when another appears; a name that no longer answers leaves the
// primary display's size.
void CaptureDXGI::ExtensionDisplaySize(int* width, int* height) {
  std::wstring name;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    name = m_extensionName;
  }
  if (name.empty()) {
    wchar_t found[32] = {};
    if (DisplayUtil::FindExtensionDisplay(found)) name = found;
    std::lock_guard<std::mutex> lock(m_lock);
    // The name is checked again under the lock, so the first name stored wins. A search that finds
    // nothing stores an empty name, and the next call searches again.
    if (m_extensionName.empty()) m_extensionName = name;
    name = m_extensionName;
  }
  int x = 0, y = 0;
  DisplayUtil::GetDisplayRect(name.c_str(), width, height, &x, &y);
}

platform::GrabOutcome CaptureDXGI::capture_one_frame_dxgi(const uint8_t** source, int* pitch, int* kind, bool* bottomUp,
                                                          uint8_t* cursorFlag) {
  bool named = false;
  int outputKind = 0;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_handle == 0 || !m_buffer) return platform::GrabOutcome::error;
    // Cursor sharing is read on every grab, so toggling it takes effect on the next frame.
    int cursorShare = (g_remoteControl != nullptr && g_remoteControl->IsCursorShareOn()) ? 1 : 0;
    uint8_t reinit = 0;
    int pitchPixels = 0, ignored = 0;
    platform::X11ExtensionClaim claim;
    if (m_api.DuplicateDesktop(m_handle, m_buffer.get(), kBufferBytes, &pitchPixels, &ignored, &reinit, cursorShare,
                               cursorFlag)) {
      *source = m_buffer.get();
      *pitch = pitchPixels * 4;
      *kind = 1;
      *bottomUp = false;
      return platform::GrabOutcome::ok;
    }
    // A failed grab that does not ask for a new handle is treated as "nothing new".
    if (reinit == 0) return platform::GrabOutcome::timeout;
    // The mode is copied under the lock so that DXGI_ReInit, which locks m_lock itself, can run
    // after the lock is released.
    named = m_named;
    outputKind = m_outputKind;
  }
  LOG_INFO("initialize dxgi");
  DXGI_ReInit(named, outputKind);
  return platform::GrabOutcome::reinit;
}

bool CaptureDXGI::DXGI_Uninit() {
  std::lock_guard<std::mutex> lock(m_lock);
  m_buffer.reset();
  // The buffer is freed first; the helper is called only when it is bound and a handle exists.
  if (m_api.Uninit != nullptr && m_handle != 0) {
    platform::X11CloseGuard guard;
    m_api.Uninit(m_handle);
  }
  m_handle = 0;
  // After this, DXGI_ReInit returns false until DXGI_Init loads the library again.
  m_api.Unload();
  return true;
}

bool CaptureDXGI::NamedDisplay() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_named;
}

void CaptureDXGI::LogFunction(const wchar_t* message) {
  if (message == nullptr) return;
  std::wstring text(message);
  TOVANA_LOG_AS("[JL_WARN]", "log_function", WideToUtf8(text));
  // The exchange in TakeFailureMark reads and clears the flag in one step, so a mark set in
  // between is not lost.
  if (text.find(L"Failed") != std::wstring::npos) g_duplicationFailed = true;
}

bool CaptureDXGI::TakeFailureMark() { return g_duplicationFailed.exchange(false); }
