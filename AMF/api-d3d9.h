#pragma once
// The older of the two graphics APIs: lists each AMD card once even where the
// system lists it once per output, and makes a multithreaded device with
// hardware vertex processing where the card offers it.
#include "AMF/api-base.h"

namespace API {

class Direct3D9 : public SystemAPI {
 public:
  explicit Direct3D9(std::shared_ptr<platform::GraphicsAdapters> system);
  std::string GetName() override { return "Direct3D 9"; }
  uint8_t GetType() override { return 1; }
  std::shared_ptr<Instance> CreateInstance(Adapter adapter) override;
};

class Direct3D9Instance : public DeviceInstance {
 public:
  // Device behaviour: no window changes, multithreaded, and hardware or
  // software vertex processing.
  static constexpr uint32_t kHardwareVertexFlags = 0x844;
  static constexpr uint32_t kSoftwareVertexFlags = 0x824;

  Direct3D9Instance(Direct3D9* api, Adapter adapter);
};

}  // namespace API
