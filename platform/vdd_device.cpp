#include "platform/vdd_device.h"

#include <map>
#include <mutex>

#include "platform/vdd_model.h"

namespace platform {

std::string SystemErrorText(uint32_t error) {
  switch (error) {
    case vdd_error::kSuccess: return "The operation completed successfully.";
    case vdd_error::kInvalidFunction: return "Incorrect function.";
    case vdd_error::kFileNotFound: return "The system cannot find the file specified.";
    case vdd_error::kAccessDenied: return "Access is denied.";
    case vdd_error::kInvalidHandle: return "The handle is invalid.";
    case vdd_error::kInvalidParameter: return "The parameter is incorrect.";
    case vdd_error::kInsufficientBuffer: return "The data area passed to a system call is too small.";
    case vdd_error::kAlreadyExists: return "Cannot create a file when that file already exists.";
    case vdd_error::kNoMoreItems: return "No more data is available.";
    case vdd_error::kDeviceNotConnected: return "The device is not connected.";
    case vdd_error::kNotFound: return "Element not found.";
    default: return "";
  }
}

uint32_t VddOpen(const std::wstring& path, std::unique_ptr<VddControlDevice>* device) {
  return VddModel::Instance().Open(path, device);
}

std::vector<VddDeviceInterface> VddDeviceInterfaces() { return VddModel::Instance().Interfaces(); }

namespace {

struct Registrations {
  std::mutex lock;
  std::map<uint64_t, std::pair<VddNotificationRecipient*, const VddControlDevice*>> entries;
  uint64_t next = 1;
};

Registrations& TheRegistrations() {
  static Registrations r;
  return r;
}

}  // namespace

// The model's drivers stay installed for the life of the process, so no
// arrival or removal is ever broadcast; registrations are kept so that the
// client's subscribe and unsubscribe keep their meaning.
uint64_t VddRegisterNotification(VddNotificationRecipient* recipient, const VddControlDevice* device,
                                 uint32_t* error) {
  if (!recipient) {
    if (error) *error = vdd_error::kInvalidHandle;
    return 0;
  }
  Registrations& r = TheRegistrations();
  std::lock_guard<std::mutex> guard(r.lock);
  const uint64_t id = r.next++;
  r.entries[id] = {recipient, device};
  if (error) *error = vdd_error::kSuccess;
  return id;
}

bool VddUnregisterNotification(uint64_t registration) {
  Registrations& r = TheRegistrations();
  std::lock_guard<std::mutex> guard(r.lock);
  return r.entries.erase(registration) == 1;
}

}  // namespace platform
