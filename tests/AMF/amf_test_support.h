#pragma once
// The AMF suite's doubles: the scripted run-time library (built beside the
// suite, loaded by absolute path) and a scripted adapter list.
#include <memory>
#include <string>
#include <vector>

#include "fake/fake_amf_control.h"
#include "platform/graphics_adapters.h"

namespace amftest {

// Absolute paths of the fake run time, and of a variant without "AMFInit".
std::string FakeRuntimePath();
std::string FakeRuntimeWithoutInitPath();

// The fake's script and record (the library stays loaded for the whole run).
FakeAmfScript& Script();
FakeAmfRecord& Record();
// Default script, empty record.
void ResetFake();
void EmitTrace(const wchar_t* scope, const wchar_t* message, int32_t level);
// The recorded calls that start with prefix, in order.
std::vector<std::string> CallsStartingWith(const std::string& prefix);
// Index of the first recorded call equal to call, -1 when absent.
int IndexOfCall(const std::string& call);

// Adapters the test lists; devices are made unless the attempt is scripted to fail.
class FakeAdapters : public platform::GraphicsAdapters {
 public:
  struct DeviceRequest {
    int64_t id;
    std::vector<uint32_t> levels;
    uint32_t flags;
  };
  std::vector<platform::GraphicsAdapterInfo> adapters;
  int failingAttempts = 0;  // the first this many CreateDevice calls fail
  bool capsReadable = true;
  uint32_t caps = platform::kCapsHardwareTransform;
  std::vector<DeviceRequest> requests;

  std::vector<platform::GraphicsAdapterInfo> List() override { return adapters; }
  bool Capabilities(const platform::GraphicsAdapterInfo&, uint32_t* out) override {
    if (!capsReadable) return false;
    *out = caps;
    return true;
  }
  std::unique_ptr<platform::GraphicsDevice> CreateDevice(const platform::GraphicsAdapterInfo& adapter,
                                                         const std::vector<uint32_t>& levels, uint32_t flags) override;
};

// An AMD card as the examples describe it.
platform::GraphicsAdapterInfo AmdAdapter(int64_t id = 0x1234);
std::shared_ptr<FakeAdapters> OneAmdAdapter();

}  // namespace amftest
