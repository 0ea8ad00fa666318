/*
 * Lists graphics adapters by scanning /sys/class/drm for render nodes (renderD*) and reading each
 * one's PCI identifiers from sysfs, and opens a render node as a device that owns its file
 * descriptor. List skips any node whose vendor, device or PCI slot cannot be read. Capabilities
 * only checks read and write access to the node. CreateDevice opens the node, and the device
 * closes it when destroyed.
 */
#include "platform/graphics_adapters.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

const char kDrmClass[] = "/sys/class/drm";

// Reads the first word of a sysfs file as hex. strtoul in base 16 accepts the "0x" prefix, so
// "0x10de" gives 0x10de. False on a missing or empty file, or when no hex digit starts the word.
bool ReadHex(const std::string& path, uint32_t* value) {
  std::ifstream in(path);
  std::string text;
  if (!(in >> text)) return false;
  char* end = nullptr;
  unsigned long v = std::strtoul(text.c_str(), &end, 16);
  if (end == text.c_str()) return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

std::string UeventValue(const std::string& path, const std::string& key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    // The "=" is part of the match, so a key that merely starts with `key` is not taken. Returns
    // "" when no line matches or the file cannot be opened.
    if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
  }
  return "";
}

// "0000:03:00.0" -> domain << 32 | bus << 16 | device << 8 | function.
bool ParsePciSlot(const std::string& slot, int64_t* id) {
  unsigned domain = 0, bus = 0, device = 0, function = 0;
  // For "0000:03:00.0": domain 0, bus 3, device 0, function 0, so the id is 3 << 16 = 0x30000.
  if (std::sscanf(slot.c_str(), "%x:%x:%x.%x", &domain, &bus, &device, &function) != 4) return false;
  *id = static_cast<int64_t>(domain) << 32 | static_cast<int64_t>(bus) << 16 | static_cast<int64_t>(device) << 8 |
        static_cast<int64_t>(function);
  return true;
}

class RenderNodeDevice : public GraphicsDevice {
 public:
  explicit RenderNodeDevice(int fd) : fd_(fd) {}
  ~RenderNodeDevice() override { close(fd_); }
  // Points at the descriptor member itself, so the pointer is valid only while the device lives.
  void* Native() override { return &fd_; }

 private:
  int fd_;
};

class DrmAdapters : public GraphicsAdapters {
 public:
  std::vector<GraphicsAdapterInfo> List() override {
    std::vector<std::string> nodes;
    if (DIR* dir = opendir(kDrmClass)) {
      while (dirent* entry = readdir(dir)) {
        if (std::string(entry->d_name).rfind("renderD", 0) == 0) nodes.push_back(entry->d_name);
      }
      closedir(dir);
    }
    // Sorting gives a fixed order across calls, e.g. renderD128 before renderD129.
    std::sort(nodes.begin(), nodes.end());
    std::vector<GraphicsAdapterInfo> adapters;
    for (const std::string& node : nodes) {
      const std::string device = std::string(kDrmClass) + "/" + node + "/device/";
      GraphicsAdapterInfo info;
      uint32_t subVendor = 0, subDevice = 0;
      if (!ReadHex(device + "vendor", &info.vendorId) || !ReadHex(device + "device", &info.deviceId)) continue;
      if (!ParsePciSlot(UeventValue(device + "uevent", "PCI_SLOT_NAME"), &info.id)) continue;
      // The subsystem IDs and revision are optional and stay 0 when unreadable.
      ReadHex(device + "subsystem_vendor", &subVendor);
      ReadHex(device + "subsystem_device", &subDevice);
      // Subsystem device in the high half, vendor in the low: device 0x8694 with vendor 0x1043
      // gives 0x86941043.
      info.subSysId = subDevice << 16 | subVendor;
      ReadHex(device + "revision", &info.revision);
      // For example "amdgpu 0000:03:00.0"; without a DRIVER line the description starts with a
      // space.
      info.description =
          UeventValue(device + "uevent", "DRIVER") + " " + UeventValue(device + "uevent", "PCI_SLOT_NAME");
      info.deviceName = "/dev/dri/" + node;
      adapters.push_back(info);
    }
    return adapters;
  }

  bool Capabilities(const GraphicsAdapterInfo& adapter, uint32_t* caps) override {
    // A render node of a listed adapter draws in hardware.
    if (access(adapter.deviceName.c_str(), R_OK | W_OK) != 0) return false;
    *caps = kCapsHardwareTransform;
    return true;
  }

  std::unique_ptr<GraphicsDevice> CreateDevice(const GraphicsAdapterInfo& adapter, const std::vector<uint32_t>&,
                                               uint32_t) override {
    // A render node has no feature levels or creation flags: it opens or it does not.
    int fd = open(adapter.deviceName.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<RenderNodeDevice>(fd);
  }
};

}  // namespace

std::shared_ptr<GraphicsAdapters> SystemGraphicsAdapters() { return std::make_shared<DrmAdapters>(); }

}  // namespace platform
