/*
 * Lists the system's AMD adapters for Direct3D 11 and makes a device on one by walking the
 * creation attempts until one succeeds.
 */
#include "AMF/api-d3d11.h"

#include "core/Logger.h"

namespace API {

Direct3D11::Direct3D11(std::shared_ptr<platform::GraphicsAdapters> system) : SystemAPI(std::move(system)) {
  for (const platform::GraphicsAdapterInfo& info : m_system->List()) {
    if (info.vendorId != platform::kVendorAmd) continue;
    Adapter adapter;
    adapter.id = info.id;
    // The hex ids are zero-padded to at least four digits.
    adapter.text = FormatAdapterText("%s (VEN_%04x/DEV_%04x/SUB_%04x/REV_%04x)", info.description.c_str(),
                                     info.vendorId, info.deviceId, info.subSysId, info.revision);
    m_adapters.push_back(adapter);
  }
}

std::shared_ptr<Instance> Direct3D11::CreateInstance(Adapter adapter) {
  return std::make_shared<Direct3D11Instance>(this, adapter);
}

Direct3D11Instance::Direct3D11Instance(Direct3D11* api, Adapter adapter)
    : DeviceInstance(api->System(), std::move(adapter)) {
  platform::GraphicsAdapters& system = api->System();
  for (const Attempt& attempt : kAttempts) {
    std::vector<uint32_t> levels;
    // The first attempt offers {11.1, 11.0} with video and BGRA support; the fourth offers {11.0}
    // alone with the same flags.
    if (attempt.offer11_1) levels.push_back(kLevel11_1);
    levels.push_back(kLevel11_0);
    m_device = system.CreateDevice(m_found, levels, attempt.flags);
    if (m_device) return;
    LOG_ERROR("Unable to create D3D11 device");
  }
  // When all six attempts fail, m_device stays null and GetContext returns null.
  LOG_ERROR("Unable to create D3D11 device");
}

}  // namespace API
