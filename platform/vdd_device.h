#pragma once
// Control devices of the virtual-display drivers. On Windows these are
// kernel drivers reached by path and I/O control codes; here a user-space
// driver model (vdd_model.h) answers the same codes with the same record
// layouts, so the kit's client code is written once against this layer.
//
// Results are Windows error numbers, since the client logs them and acts on
// some (183: the monitor was already plugged; 259: no more items).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

namespace vdd_error {
constexpr uint32_t kSuccess = 0;
constexpr uint32_t kInvalidFunction = 1;
constexpr uint32_t kFileNotFound = 2;
constexpr uint32_t kAccessDenied = 5;
constexpr uint32_t kInvalidHandle = 6;
constexpr uint32_t kInvalidParameter = 87;
constexpr uint32_t kInsufficientBuffer = 122;
constexpr uint32_t kAlreadyExists = 183;
constexpr uint32_t kNoMoreItems = 259;
constexpr uint32_t kDeviceNotConnected = 1167;
constexpr uint32_t kNotFound = 1168;
}  // namespace vdd_error

// The system's message text of an error number, as the Windows message
// table has it ("The system cannot find the file specified."); "" for a
// number without text.
std::string SystemErrorText(uint32_t error);

// One open control device.
class VddControlDevice {
 public:
  virtual ~VddControlDevice() = default;
  // One synchronous I/O control. `in` and `out` may be null with size 0.
  // Returns 0 or an error number; `*returned` receives the bytes written
  // to `out` (0 on failure).
  virtual uint32_t Ioctl(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize,
                         uint32_t* returned) = 0;
};

// Opens a control device by its path ("\\.\v3DDKHookCtrlextension",
// "\\.\v3DDKIndirectCtrlextension" or a device-interface path of
// VddDeviceInterfaces). Returns 0 and the device, or an error number.
uint32_t VddOpen(const std::wstring& path, std::unique_ptr<VddControlDevice>* device);

// A device interface of the indirect-display driver class.
struct VddDeviceInterface {
  std::wstring symbolicLink;
  uint32_t status = 0;  // device-node status bits; 8: the driver is started
};
std::vector<VddDeviceInterface> VddDeviceInterfaces();

// Device-change notifications, in the numbers of the Windows broadcasts.
constexpr uint32_t kVddDeviceArrival = 0x8000;
constexpr uint32_t kVddDeviceQueryRemove = 0x8001;
constexpr uint32_t kVddDeviceRemoveComplete = 0x8004;
constexpr uint32_t kVddBroadcastInterface = 5;  // names a device interface
constexpr uint32_t kVddBroadcastHandle = 6;     // names an open device

struct VddBroadcast {
  uint32_t deviceType = 0;
  std::wstring interfaceName;                // device interface broadcasts
  const VddControlDevice* device = nullptr;  // handle broadcasts
};

class VddNotificationRecipient {
 public:
  virtual ~VddNotificationRecipient() = default;
  virtual void OnDeviceChange(uint32_t eventType, const VddBroadcast& data) = 0;
};

// Registers a recipient for arrivals and removals of interfaces of the
// driver class (`device` null) or for the removal of one open device.
// Returns a registration id, 0 when the recipient is null (error in *error).
// Recipients hear broadcasts on a thread of the notifications, never on the
// thread that caused them, one at a time and in the order they were sent.
uint64_t VddRegisterNotification(VddNotificationRecipient* recipient, const VddControlDevice* device, uint32_t* error);
// Once it returns the recipient hears nothing more: a broadcast being
// delivered to it is waited for (unless the recipient unregisters from
// inside it). False when there was no such registration.
bool VddUnregisterNotification(uint64_t registration);
// Broadcasts a device change: interface broadcasts reach the registrations
// for the driver class, handle broadcasts those for that device. The driver
// model sends them when its monitors come and go.
void VddBroadcastDeviceChange(uint32_t eventType, const VddBroadcast& data);

// Locally unique ids of the adapters frames can be rendered on; the
// renderer here is the processor, which is one adapter.
std::vector<uint64_t> VddRenderAdapterIds();

}  // namespace platform
