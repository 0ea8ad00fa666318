#pragma once
// The newer graphics API: lists each AMD adapter once and makes a device by
// trying feature levels 11.1 and 11.0 with video support, then with fewer
// creation flags, then 11.0 alone the same way.
#include <array>

#include "AMF/api-base.h"

namespace API {

class Direct3D11 : public SystemAPI {
 public:
  explicit Direct3D11(std::shared_ptr<platform::GraphicsAdapters> system);
  std::string GetName() override { return "Direct3D 11"; }
  uint8_t GetType() override { return 2; }
  std::shared_ptr<Instance> CreateInstance(Adapter adapter) override;
};

class Direct3D11Instance : public DeviceInstance {
 public:
  static constexpr uint32_t kLevel11_1 = 0xb100;
  static constexpr uint32_t kLevel11_0 = 0xb000;
  static constexpr uint32_t kVideoSupport = 0x800;
  static constexpr uint32_t kBgraSupport = 0x20;
  struct Attempt {
    bool offer11_1;  // 11.1 then 11.0, or 11.0 alone
    uint32_t flags;
  };
  // The device creation attempts, in order; the first that succeeds is kept.
  static constexpr std::array<Attempt, 6> kAttempts = {{{true, kVideoSupport | kBgraSupport},
                                                        {true, kBgraSupport},
                                                        {true, 0},
                                                        {false, kVideoSupport | kBgraSupport},
                                                        {false, kBgraSupport},
                                                        {false, 0}}};

  Direct3D11Instance(Direct3D11* api, Adapter adapter);
};

}  // namespace API
