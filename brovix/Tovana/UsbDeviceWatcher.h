#pragma once
// Notices the product's wired adapter (a USB network function) being
// plugged in or pulled out, and tells the main window.
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/usb_devices.h"

// Told on the UI thread; both do nothing unless overridden.
class IUSBEventHandler {
 public:
  virtual ~IUSBEventHandler() = default;
  // The wired adapter is present after a device arrived.
  virtual void OnUSBDeviceArrival() {}
  // The wired adapter was removed and no adapter is present any more.
  virtual void OnUSBDeviceRemoved() {}
};

// Lives on the UI thread (the main window owns it); every call and every
// listener call happens there. A USB arrival starts up to five searches of
// the present devices, `retry_period` apart, each after the last on the GLib
// main context, so the UI thread never waits between them.
class UsbDeviceWatcher {
 public:
  static constexpr int kTries = 5;
  static constexpr std::chrono::milliseconds kRetryPeriod{1000};

  explicit UsbDeviceWatcher(std::unique_ptr<platform::UsbDevices> devices = platform::OpenUsbDevices(),
                            std::chrono::milliseconds retry_period = kRetryPeriod);
  // Drops the searches still to come.
  ~UsbDeviceWatcher();
  UsbDeviceWatcher(const UsbDeviceWatcher&) = delete;
  UsbDeviceWatcher& operator=(const UsbDeviceWatcher&) = delete;

  // Appends a listener (not owned; told in the order added) and starts
  // hearing USB devices on the calling thread's main context; true when the
  // devices are heard.
  bool Register(IUSBEventHandler* listener);

  // One device arrived or left.
  void OnDeviceChange(platform::UsbDevices::Change change, const platform::UsbDevice& device);

  // True when a present device has the adapter's ids and its description
  // contains the adapter's, both compared in upper case.
  bool FindWiredAdapter();

  // True when the kernel's id text of a device ("vendor/product/release",
  // hexadecimal, as udev reports PRODUCT) names the adapter's vendor and
  // product, in either case and with or without leading zeros.
  static bool IsWiredAdapterPath(const std::string& path);

  // Searches started by arrivals and not yet finished.
  size_t searches_pending() const { return pending_.size(); }

 private:
  struct Search;
  static int OnRetry(void* search);
  static void ForgetSearch(void* search);
  void NotifyArrival();

  std::unique_ptr<platform::UsbDevices> devices_;
  std::chrono::milliseconds retry_period_;
  bool watching_ = false;
  std::vector<IUSBEventHandler*> listeners_;
  std::vector<Search*> pending_;  // searches waiting for their next try
};
