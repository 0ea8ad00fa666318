/*
 * Picks the graphics APIs the system version allows and holds what they share: the registry builds
 * Direct3D 11 before Direct3D 9, each device instance first finds its adapter again among the
 * system's AMD adapters, and adapter texts go through one bounded buffer.
 */
#include "AMF/api-base.h"

#include <cstdarg>
#include <cstdio>
#include <exception>
#include <stdexcept>

#include "AMF/api-d3d11.h"
#include "AMF/api-d3d9.h"
#include "core/Logger.h"

namespace API {

namespace {

bool IsWindows8OrLater(WindowsVersion version) {
  switch (version) {
    case kWindows8:
    case kWindows81:
    case kWindows10:
    case kWindows10Rs1:
      return true;
    default:
      return false;
  }
}

// Windows 8 and later fall to the default branch and pass there; an unlisted version gets neither
// API.
bool IsWindowsXPOrLater(WindowsVersion version) {
  switch (version) {
    case kWindowsXP:
    case kWindowsServer2003:
    case kWindowsVista:
    case kWindows7:
      return true;
    default:
      return IsWindows8OrLater(version);
  }
}

}  // namespace

void Registry::InitializeAPIs(WindowsVersion version, const std::shared_ptr<platform::GraphicsAdapters>& adapters) {
  if (IsWindows8OrLater(version)) {
    try {
      m_apis.push_back(std::make_shared<Direct3D11>(adapters));
    } catch (const std::exception&) {
      TOVANA_LOG_AS("[JL_WARN]", "API::InitializeAPIs", "Direct3D 11 not supported.");
    }
  }
  if (IsWindowsXPOrLater(version)) {
    try {
      m_apis.push_back(std::make_shared<Direct3D9>(adapters));
    } catch (const std::exception&) {
      TOVANA_LOG_AS("[JL_WARN]", "API::InitializeAPIs", "Direct3D 9 not supported.");
    }
  }
}

std::shared_ptr<IAPI> Registry::GetAPIByIndex(size_t index) const {
  if (index >= m_apis.size()) throw std::runtime_error("Invalid API Index");
  return m_apis[index];
}

DeviceInstance::DeviceInstance(platform::GraphicsAdapters& system, Adapter adapter) : m_adapter(std::move(adapter)) {
  for (const platform::GraphicsAdapterInfo& info : system.List()) {
    // Both vendor and id must match; m_found keeps the system's entry for the derived constructors
    // to create the device on.
    if (info.vendorId == platform::kVendorAmd && info.id == m_adapter.id) {
      m_found = info;
      return;
    }
  }
  throw std::invalid_argument("adapter");
}

std::string FormatAdapterText(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  // vsnprintf writes at most 1023 characters plus a terminator, so the string built below never
  // reads past the buffer.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

}  // namespace API
