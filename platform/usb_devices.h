#pragma once
// The USB devices of the machine as udev knows them: the ones present now,
// and devices arriving and leaving, heard on a GLib main context.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// One USB device (udev's "usb_device"; its interfaces are not devices here).
struct UsbDevice {
  std::string devpath;     // udev's device path, "/devices/pci0000:00/.../1-2"
  std::string vendor_id;   // four hexadecimal digits as the device reports them, "0525"
  std::string product_id;  // "a4a2"
  // The kernel's id text of the device, "vendor/product/release" in
  // hexadecimal without leading zeros ("525/a4a2/100"); udev carries it in
  // every event, a removal's included.
  std::string product_path;
  // What the device itself reports as its name on the bus (its product
  // string, the `product` attribute); empty when it reports none.
  std::string description;
};

class UsbDevices {
 public:
  enum class Change { kArrived, kRemoved };
  using Listener = std::function<void(Change change, const UsbDevice& device)>;

  virtual ~UsbDevices() = default;
  // The devices present now in udev's order; empty when udev cannot be read.
  virtual std::vector<UsbDevice> Present() = 0;
  // Starts hearing devices arrive and leave on the calling thread's default
  // GLib main context, where the listener runs. False when udev's monitor
  // cannot be opened. A second call replaces the listener.
  virtual bool Watch(Listener listener) = 0;
};

// udev's view. Opens nothing until first asked.
std::unique_ptr<UsbDevices> OpenUsbDevices();

}  // namespace platform
