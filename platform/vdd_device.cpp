#include "platform/vdd_device.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/vdd_model.h"

namespace platform {

std::string SystemErrorText(uint32_t error) {
  switch (error) {
    case vdd_error::kSuccess:
      return "The operation completed successfully.";
    case vdd_error::kInvalidFunction:
      return "Incorrect function.";
    case vdd_error::kFileNotFound:
      return "The system cannot find the file specified.";
    case vdd_error::kAccessDenied:
      return "Access is denied.";
    case vdd_error::kInvalidHandle:
      return "The handle is invalid.";
    case vdd_error::kInvalidParameter:
      return "The parameter is incorrect.";
    case vdd_error::kInsufficientBuffer:
      return "The data area passed to a system call is too small.";
    case vdd_error::kAlreadyExists:
      return "Cannot create a file when that file already exists.";
    case vdd_error::kNoMoreItems:
      return "No more data is available.";
    case vdd_error::kDeviceNotConnected:
      return "The device is not connected.";
    case vdd_error::kNotFound:
      return "Element not found.";
    default:
      return "";
  }
}

uint32_t VddOpen(const std::wstring& path, std::unique_ptr<VddControlDevice>* device) {
  return VddModel::Instance().Open(path, device);
}

std::vector<VddDeviceInterface> VddDeviceInterfaces() { return VddModel::Instance().Interfaces(); }

namespace {

// The registrations and the thread that delivers broadcasts to them, as the
// system's device notifications reach a recipient on a thread of their own:
// a recipient that takes a lock its sender holds (the kit's API lock around
// a plug, say) is served once the sender let go, instead of deadlocking.
class Notifications {
 public:
  ~Notifications() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  uint64_t Register(VddNotificationRecipient* recipient, const VddControlDevice* device) {
    std::lock_guard<std::mutex> guard(lock_);
    const uint64_t id = next_++;
    entries_[id] = {recipient, device};
    return id;
  }

  bool Unregister(uint64_t id) {
    std::unique_lock<std::mutex> guard(lock_);
    const bool erased = entries_.erase(id) == 1;
    if (std::this_thread::get_id() != thread_.get_id()) {
      changed_.wait(guard, [&] { return delivering_ != id; });
    }
    return erased;
  }

  void Send(uint32_t eventType, const VddBroadcast& data) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (stopping_) return;
      queue_.emplace_back(eventType, data);
      // Made on the first broadcast: nothing runs before something is sent.
      if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    }
    changed_.notify_all();
  }

 private:
  struct Entry {
    VddNotificationRecipient* recipient = nullptr;
    const VddControlDevice* device = nullptr;  // null: interfaces of the driver class
  };

  static bool Concerns(const Entry& entry, const VddBroadcast& data) {
    if (data.deviceType == kVddBroadcastInterface) return entry.device == nullptr;
    return data.deviceType == kVddBroadcastHandle && entry.device != nullptr && entry.device == data.device;
  }

  void Run() {
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
      changed_.wait(guard, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      const std::pair<uint32_t, VddBroadcast> broadcast = queue_.front();
      queue_.pop_front();
      std::vector<uint64_t> ids;
      for (const auto& e : entries_) {
        if (Concerns(e.second, broadcast.second)) ids.push_back(e.first);
      }
      // Each recipient is called without the lock, and only while it is
      // still registered; an unregistration waits until its call is over.
      for (uint64_t id : ids) {
        auto it = entries_.find(id);
        if (it == entries_.end()) continue;
        VddNotificationRecipient* recipient = it->second.recipient;
        delivering_ = id;
        guard.unlock();
        recipient->OnDeviceChange(broadcast.first, broadcast.second);
        guard.lock();
        delivering_ = 0;
        changed_.notify_all();
      }
    }
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::map<uint64_t, Entry> entries_;
  uint64_t next_ = 1;
  std::deque<std::pair<uint32_t, VddBroadcast>> queue_;
  uint64_t delivering_ = 0;  // the registration being called; 0: none
  bool stopping_ = false;
  std::thread thread_;
};

Notifications& TheNotifications() {
  static Notifications notifications;
  return notifications;
}

}  // namespace

uint64_t VddRegisterNotification(VddNotificationRecipient* recipient, const VddControlDevice* device, uint32_t* error) {
  if (!recipient) {
    if (error) *error = vdd_error::kInvalidHandle;
    return 0;
  }
  const uint64_t id = TheNotifications().Register(recipient, device);
  if (error) *error = vdd_error::kSuccess;
  return id;
}

bool VddUnregisterNotification(uint64_t registration) { return TheNotifications().Unregister(registration); }

void VddBroadcastDeviceChange(uint32_t eventType, const VddBroadcast& data) {
  TheNotifications().Send(eventType, data);
}

}  // namespace platform
