#pragma once
// The graphics APIs a hardware encoder can bind its run-time context to: each
// lists the AMD adapters it sees and makes a device on one of them. The
// registry holds one object per API the system offers, Direct3D 11 first;
// the encoder takes the first API and its first adapter.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Sysinfo.h"
#include "platform/graphics_adapters.h"

namespace API {

struct Adapter {
  int64_t id = 0;  // the adapter's locally unique identifier, the same in every API
  std::string text = "Invalid Device";
};

// A device made for an adapter; destroying it releases the device.
struct Instance {
  virtual ~Instance() = default;
  virtual Adapter GetAdapter() = 0;
  // The device's native handle, null when no device could be made.
  virtual void* GetContext() = 0;
};

class IAPI {
 public:
  virtual ~IAPI() = default;
  virtual std::string GetName() = 0;
  // 1 Direct3D 9, 2 Direct3D 11.
  virtual uint8_t GetType() = 0;
  // The AMD adapters, in the order found.
  virtual std::vector<Adapter> EnumerateAdapters() = 0;
  // Throws std::invalid_argument("adapter") when the adapter is gone.
  virtual std::shared_ptr<Instance> CreateInstance(Adapter adapter) = 0;
};

// An API over the system's adapter list: keeps the AMD adapters it listed at
// construction (the list does not follow later changes).
class SystemAPI : public IAPI {
 public:
  std::vector<Adapter> EnumerateAdapters() override { return m_adapters; }
  platform::GraphicsAdapters& System() { return *m_system; }

 protected:
  explicit SystemAPI(std::shared_ptr<platform::GraphicsAdapters> system) : m_system(std::move(system)) {}
  std::shared_ptr<platform::GraphicsAdapters> m_system;
  std::vector<Adapter> m_adapters;
};

// A device on one adapter; destroying it closes the device.
class DeviceInstance : public Instance {
 public:
  Adapter GetAdapter() override { return m_adapter; }
  void* GetContext() override { return m_device ? m_device->Native() : nullptr; }

 protected:
  // Finds the adapter among the system's AMD adapters now; throws
  // std::invalid_argument("adapter") when it is gone.
  DeviceInstance(platform::GraphicsAdapters& system, Adapter adapter);
  platform::GraphicsAdapterInfo m_found;
  Adapter m_adapter;
  std::unique_ptr<platform::GraphicsDevice> m_device;
};

class Registry {
 public:
  // Appends Direct3D 11 when the system version is Windows 8 or later, then
  // Direct3D 9 when it is Windows XP or later; an API whose construction
  // throws is logged as not supported and left out.
  void InitializeAPIs(WindowsVersion version, const std::shared_ptr<platform::GraphicsAdapters>& adapters);
  // Throws std::runtime_error("Invalid API Index") past the end.
  std::shared_ptr<IAPI> GetAPIByIndex(size_t index) const;
  size_t CountAPIs() const { return m_apis.size(); }

 private:
  std::vector<std::shared_ptr<IAPI>> m_apis;
};

// Formats into a buffer of 1024 bytes, as the adapter texts are made: cut at 1023.
std::string FormatAdapterText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace API
