#pragma once
// Owner of one control device of the virtual-display drivers, and the
// synchronous I/O control every driver wrapper goes through.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/vdd_device.h"

// How a device path becomes an open control device: the device layer, or
// whatever a caller puts in its place.
using ALDeviceOpener = std::function<uint32_t(const std::wstring&, std::unique_ptr<platform::VddControlDevice>*)>;

class ALDeviceBase {
 public:
  explicit ALDeviceBase(ALDeviceOpener opener = platform::VddOpen);
  virtual ~ALDeviceBase();
  ALDeviceBase(const ALDeviceBase&) = delete;
  ALDeviceBase& operator=(const ALDeviceBase&) = delete;

  virtual bool Create(const wchar_t* path);
  bool Destroy();
  bool IsOpen() const { return m_hDevice != nullptr; }
  std::wstring StatusTextGet() const { return m_Status; }
  // The open device, for comparing with a removal broadcast; null when closed.
  const platform::VddControlDevice* Handle() const { return m_hDevice.get(); }

 protected:
  // One I/O control. On failure logs "<name> DeviceIoControl failed!
  // GetLastErrorReturned: <error>" and gives false; `error` receives the
  // error number (0 on success), `returned` the bytes written to `out`.
  bool Control(const wchar_t* name, uint32_t code, const void* in, uint32_t inSize, void* out, uint32_t outSize,
               uint32_t* returned = nullptr, uint32_t* error = nullptr, bool logFailure = true);

 private:
  ALDeviceOpener m_Opener;
  std::unique_ptr<platform::VddControlDevice> m_hDevice;
  std::wstring m_DevicePath;
  std::wstring m_Status;
};
