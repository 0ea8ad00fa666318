// USB devices through libudev: an enumeration of the "usb" subsystem for
// the present devices, and a udev monitor whose socket is a GLib source.
#include <glib-unix.h>
#include <glib.h>
#include <libudev.h>

#include "platform/usb_devices.h"

namespace platform {
namespace {

// Whole USB devices only: every interface of a device is in the "usb"
// subsystem too and would repeat its arrival.
constexpr char kSubsystem[] = "usb";
constexpr char kDeviceType[] = "usb_device";

std::string Text(const char* value) { return value ? value : ""; }

// A value read from the device's attributes while it is present, else from
// the properties udev keeps for it (the only source once it is removed).
std::string AttributeOrProperty(udev_device* device, const char* attribute, const char* property) {
  if (const char* value = udev_device_get_sysattr_value(device, attribute)) return value;
  return Text(udev_device_get_property_value(device, property));
}

UsbDevice Describe(udev_device* device) {
  UsbDevice usb;
  usb.devpath = Text(udev_device_get_devpath(device));
  usb.vendor_id = AttributeOrProperty(device, "idVendor", "ID_VENDOR_ID");
  usb.product_id = AttributeOrProperty(device, "idProduct", "ID_MODEL_ID");
  usb.product_path = Text(udev_device_get_property_value(device, "PRODUCT"));
  // The device's own product string, as the bus reported it. Not udev's
  // ID_MODEL_FROM_DATABASE (the id database's name for the ids, whatever
  // the device says) nor ID_MODEL (the same string with blanks and slashes
  // made underscores).
  usb.description = Text(udev_device_get_sysattr_value(device, "product"));
  return usb;
}

class UdevUsbDevices : public UsbDevices {
 public:
  ~UdevUsbDevices() override {
    StopWatching();
    if (udev_) udev_unref(udev_);
  }

  std::vector<UsbDevice> Present() override {
    std::vector<UsbDevice> devices;
    if (!Open()) return devices;
    udev_enumerate* enumerate = udev_enumerate_new(udev_);
    if (!enumerate) return devices;
    udev_enumerate_add_match_subsystem(enumerate, kSubsystem);
    udev_enumerate_add_match_property(enumerate, "DEVTYPE", kDeviceType);
    if (udev_enumerate_scan_devices(enumerate) >= 0) {
      udev_list_entry* entry;
      udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate)) {
        // A device that left between the scan and this read is skipped.
        udev_device* device = udev_device_new_from_syspath(udev_, udev_list_entry_get_name(entry));
        if (!device) continue;
        devices.push_back(Describe(device));
        udev_device_unref(device);
      }
    }
    udev_enumerate_unref(enumerate);
    return devices;
  }

  bool Watch(Listener listener) override {
    StopWatching();
    if (!Open()) return false;
    // Events after udev has processed them, so its properties are complete.
    monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
    if (!monitor_ || udev_monitor_filter_add_match_subsystem_devtype(monitor_, kSubsystem, kDeviceType) < 0 ||
        udev_monitor_enable_receiving(monitor_) < 0) {
      StopWatching();
      return false;
    }
    listener_ = std::move(listener);
    source_ = g_unix_fd_source_new(udev_monitor_get_fd(monitor_), static_cast<GIOCondition>(G_IO_IN));
    g_source_set_callback(source_, G_SOURCE_FUNC(&UdevUsbDevices::OnReadable), this, nullptr);
    g_source_attach(source_, g_main_context_get_thread_default());
    return true;
  }

 private:
  bool Open() {
    if (!udev_) udev_ = udev_new();
    return udev_ != nullptr;
  }

  void StopWatching() {
    if (source_) {
      // Destroyed with the source: no callback comes after this.
      g_source_destroy(source_);
      g_source_unref(source_);
      source_ = nullptr;
    }
    if (monitor_) {
      udev_monitor_unref(monitor_);
      monitor_ = nullptr;
    }
    listener_ = nullptr;
  }

  static gboolean OnReadable(gint, GIOCondition, gpointer data) {
    auto* self = static_cast<UdevUsbDevices*>(data);
    // One event per wake-up; the source fires again while more are queued.
    udev_device* device = udev_monitor_receive_device(self->monitor_);
    if (!device) return G_SOURCE_CONTINUE;
    const std::string action = Text(udev_device_get_action(device));
    const UsbDevice usb = Describe(device);
    udev_device_unref(device);
    // "bind", "unbind" and "change" say nothing about presence.
    Listener listener = self->listener_;
    if (action == "add" && listener) listener(Change::kArrived, usb);
    if (action == "remove" && listener) listener(Change::kRemoved, usb);
    return G_SOURCE_CONTINUE;
  }

  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  GSource* source_ = nullptr;
  Listener listener_;
};

}  // namespace

std::unique_ptr<UsbDevices> OpenUsbDevices() { return std::make_unique<UdevUsbDevices>(); }

}  // namespace platform
