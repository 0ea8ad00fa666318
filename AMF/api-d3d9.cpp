/*
 * Lists each AMD adapter once for Direct3D 9 and makes a device on it, choosing vertex processing
 * from the adapter's capabilities.
 */
#include "AMF/api-d3d9.h"

#include <algorithm>

#include "core/Logger.h"

namespace API {

Direct3D9::Direct3D9(std::shared_ptr<platform::GraphicsAdapters> system) : SystemAPI(std::move(system)) {
  std::vector<int64_t> seen;
  for (const platform::GraphicsAdapterInfo& info : m_system->List()) {
    if (info.vendorId != platform::kVendorAmd) continue;
    // A card with several outputs is listed once per output: keep the first.
    if (std::find(seen.begin(), seen.end(), info.id) != seen.end()) continue;
    // Only the first entry for an id gets here, so its device name is the one the text shows.
    seen.push_back(info.id);
    Adapter adapter;
    adapter.id = info.id;
    adapter.text =
        FormatAdapterText("%s [%s] (VEN_%04x/DEV_%04x/SUB_%04x/REV_%04x)", info.description.c_str(),
                          info.deviceName.c_str(), info.vendorId, info.deviceId, info.subSysId, info.revision);
    m_adapters.push_back(adapter);
  }
}

std::shared_ptr<Instance> Direct3D9::CreateInstance(Adapter adapter) {
  return std::make_shared<Direct3D9Instance>(this, adapter);
}

Direct3D9Instance::Direct3D9Instance(Direct3D9* api, Adapter adapter)
    : DeviceInstance(api->System(), std::move(adapter)) {
  platform::GraphicsAdapters& system = api->System();
  uint32_t caps = 0;
  if (!system.Capabilities(m_found, &caps)) {
    LOG_ERROR("Unable to query capabilities for D3D9 adapter");
    // A failed query counts as no capabilities, which picks the software vertex flags below.
    caps = 0;
  }
  const uint32_t flags = (caps & platform::kCapsHardwareTransform) ? kHardwareVertexFlags : kSoftwareVertexFlags;
  // No feature levels are passed; a null device is logged and leaves GetContext returning null.
  m_device = system.CreateDevice(m_found, {}, flags);
  if (!m_device) LOG_ERROR("Unable to create D3D9 device");
}

}  // namespace API
