#pragma once
// Graphics adapters and devices on them, for hardware encoders that need a
// device to bind to. The Linux implementation lists the DRM render nodes
// (/sys/class/drm/renderD*) with their PCI identity; a device is the opened
// render node.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// AMD's PCI vendor identifier.
constexpr uint32_t kVendorAmd = 0x1002;

struct GraphicsAdapterInfo {
  // Stable for the adapter while the machine runs: its PCI address
  // (domain << 32 | bus << 16 | device << 8 | function).
  int64_t id = 0;
  uint32_t vendorId = 0;
  uint32_t deviceId = 0;
  uint32_t subSysId = 0;  // subsystem device << 16 | subsystem vendor
  uint32_t revision = 0;
  std::string description;  // driver and PCI address, "amdgpu 0000:03:00.0"
  std::string deviceName;   // the node, "/dev/dri/renderD128"
};

// A device made on an adapter. Native() is what a run time is bound with:
// here a pointer to the render node's open descriptor (an int).
class GraphicsDevice {
 public:
  virtual ~GraphicsDevice() = default;
  virtual void* Native() = 0;
};

class GraphicsAdapters {
 public:
  virtual ~GraphicsAdapters() = default;
  // Every adapter, in the system's order; one entry per output where the
  // system lists outputs separately (such entries share the id).
  virtual std::vector<GraphicsAdapterInfo> List() = 0;
  // Capability bits of the adapter; false when they cannot be read.
  virtual bool Capabilities(const GraphicsAdapterInfo& adapter, uint32_t* caps) = 0;
  // A device on the adapter offering one of featureLevels with the creation
  // flags; null when it cannot be made.
  virtual std::unique_ptr<GraphicsDevice> CreateDevice(const GraphicsAdapterInfo& adapter,
                                                       const std::vector<uint32_t>& featureLevels, uint32_t flags) = 0;
};

// Capability bit: the adapter transforms and lights in hardware.
constexpr uint32_t kCapsHardwareTransform = 0x10000;

// The machine's adapters. Listing reads /sys each time; nothing is opened
// until CreateDevice.
std::shared_ptr<GraphicsAdapters> SystemGraphicsAdapters();

}  // namespace platform
