#include "capture/ExtensionKit.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cwchar>

#include "core/Logger.h"
#include "core/Sysinfo.h"
#include "core/string_util.h"
#include "platform/byte_order.h"
#include "platform/debug_output.h"

namespace {

// From this code on the kit is used; from the last one its indirect-display
// driver.
constexpr int kLastVersionWithoutKit = 6;
constexpr int kFirstVersionWithIndirectDisplay = 10;

const wchar_t kHookDevicePath[] = L"\\\\.\\v3DDKHookCtrlextension";
const wchar_t kIndirectDevicePath[] = L"\\\\.\\v3DDKIndirectCtrlextension";

struct Mode {
  uint32_t width, height;
};
constexpr Mode kModes[] = {{1280, 720},  {1024, 768},  {1280, 800}, {1280, 1024},
                           {1600, 1200}, {1920, 1080}, {1920, 1200}};
constexpr uint32_t kRefreshHz = 60;

}  // namespace

bool SampleDisplayInstance::GetMonitorDescription(uint8_t** description, uint32_t* descriptionSize, uint8_t**,
                                                  uint32_t*) {
  // Kept by the instance: the kit needs it only for the plug call.
  m_Description.assign(kDescriptionSize, 0);
  uint8_t* p = m_Description.data();
  platform::StoreLE32(p + 16, uint32_t(sizeof kModes / sizeof kModes[0]));
  for (size_t k = 0; k < sizeof kModes / sizeof kModes[0]; ++k) {
    uint8_t* mode = p + 20 + 16 * k;
    platform::StoreLE32(mode, kModes[k].width);
    platform::StoreLE32(mode + 4, kModes[k].height);
    platform::StoreLE32(mode + 12, kRefreshHz);
  }
  *description = p;
  *descriptionSize = kDescriptionSize;
  return true;
}

ExtensionKit* ExtensionKit::GetInstance() {
  // Never destroyed: at exit the kit's objects and the driver model may be
  // gone before a static of this one, and its monitor thread would run on in
  // them. The main page's listener ends the kit (Uninitial) while the
  // program still stands.
  static ExtensionKit* instance = new ExtensionKit();
  return instance;
}

ExtensionKit::~ExtensionKit() {
  if (m_initialized.load()) Uninitial();
}

void ExtensionKit::AddListener(IExtensionKitListener* listener) {
  std::lock_guard<std::mutex> lock(m_listenersMutex);
  m_listeners.push_back(listener);
}

void ExtensionKit::RemoveListener(IExtensionKitListener* listener) {
  std::lock_guard<std::mutex> lock(m_listenersMutex);
  m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
}

std::vector<IExtensionKitListener*> ExtensionKit::Listeners() const {
  std::lock_guard<std::mutex> lock(m_listenersMutex);
  return m_listeners;
}

void ExtensionKit::NotifyReady() {
  // A copy of the list, walked without any lock held.
  for (IExtensionKitListener* listener : Listeners()) listener->OnExtensionReady();
}

bool ExtensionKit::Initial(WindowHandle window) {
  const int version = SysInfo::GetWindowsVersion();
  if (version <= kLastVersionWithoutKit || m_initialized.load()) {
    NotifyReady();
    return true;
  }
  std::lock_guard<std::mutex> lock(m_kitMutex);
  m_initialized = false;
  m_window = window;
  m_api = m_injectedApi ? m_injectedApi : v3DDKApiGet();
  if (!m_api) {
    LOG_ERROR("ExtensionKit::Initial failed! v3DDKApiGet");
    return false;
  }
  m_hookMode = version < kFirstVersionWithIndirectDisplay;
  const bool indirect = version == kFirstVersionWithIndirectDisplay;
  if (!m_api->Initialize(indirect ? kIndirectDevicePath : kHookDevicePath, indirect ? 1 : 0)) {
    LOG_ERROR("ExtensionKit::Initial failed! pApiHighLevel->Initialize");
    return false;
  }
  m_initialized = true;
  return true;
}

bool ExtensionKit::Connect() {
  std::lock_guard<std::mutex> lock(m_kitMutex);
  if (!m_api) return false;
  if (m_initialized.load() && m_monitorInstance) ReleaseMonitor();
  m_monitorInstance = new SampleDisplayInstance();
  m_monitorPlugged = m_api->DisplayMonitorConnect(m_monitorInstance, false);
  if (!m_monitorPlugged) LOG_WARN("m_pApiHighLevel->DisplayPlug failed!");
  return true;
}

void ExtensionKit::ReleaseMonitor() {
  if (m_monitorPlugged) {
    // The kit unplugs the monitor and deletes its instance.
    m_api->DisplayMonitorDisconnect(m_monitorInstance, 0);
  } else {
    // A refused plug left the instance with us.
    delete m_monitorInstance;
  }
  m_monitorInstance = nullptr;
  m_monitorPlugged = false;
}

void ExtensionKit::Disconnect() {
  std::lock_guard<std::mutex> lock(m_kitMutex);
  if (!m_api || !m_monitorInstance) return;
  ReleaseMonitor();
}

void ExtensionKit::Uninitial() {
  if (SysInfo::GetWindowsVersion() <= kLastVersionWithoutKit) return;
  std::lock_guard<std::mutex> lock(m_kitMutex);
  if (m_api) {
    if (m_initialized.load() && m_monitorInstance) ReleaseMonitor();
    m_api->Terminate(0);
  }
  m_api = nullptr;
  m_initialized = false;
}

void ExtensionKit::ReleaseInstance() {
  Uninitial();
  std::lock_guard<std::mutex> lock(m_listenersMutex);
  m_listeners.clear();
}

void SampleDebugPrint(uint32_t level, const wchar_t* format, ...) {
  if ((level & 1) == 0) return;
  wchar_t text[4096];
  const int prefix = std::swprintf(text, 4096, L"SMPL [%04d:%04d]:", int(getpid()), int(syscall(SYS_gettid)));
  va_list args;
  va_start(args, format);
  std::vswprintf(text + prefix, size_t(4096 - prefix), format, args);
  va_end(args);
  platform::DebugOutput(WideToUtf8(text));
}
