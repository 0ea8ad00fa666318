/*
 * Keeps one process-wide table from handle values to shared objects, guarded by one mutex. Each
 * HandleFor* call stores its object under a fresh value. The *FromHandle lookups return a copy of
 * the stored pointer, so the object outlives a later close. CloseKernelHandle drops only the
 * table's reference.
 */
#include "platform/kernel_handles.h"

#include <unordered_map>

namespace platform {
namespace {

struct Entry {
  std::shared_ptr<Event> event;
  std::shared_ptr<SharedImage> image;
  std::shared_ptr<LocalMutex> mutex;
};

struct Table {
  std::mutex mutex;
  std::unordered_map<KernelHandle, Entry> entries;
  // Handle values step by four from 0x100 and stay below 2^31, so they fit
  // the 32-bit handle fields of the records unchanged.
  uint32_t next = 0x100;
};

Table& TheTable() {
  static Table table;
  return table;
}

KernelHandle Insert(Entry entry) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  for (;;) {
    KernelHandle h = t.next;
    // Values go 0x100, 0x104, ... up to 0x7FFFFFF0, then wrap to 0x100; the loop skips any value
    // still in the table.
    t.next = t.next >= 0x7FFFFFF0u ? 0x100 : t.next + 4;
    if (t.entries.emplace(h, entry).second) return h;
  }
}

Entry Find(KernelHandle handle) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  auto it = t.entries.find(handle);
  // An unknown handle gives an empty Entry, so every lookup of it returns null.
  return it == t.entries.end() ? Entry() : it->second;
}

}  // namespace

KernelHandle HandleForEvent(std::shared_ptr<Event> event) {
  // A null pointer gets no entry and gives kNullHandle.
  return event ? Insert({std::move(event), nullptr, nullptr}) : kNullHandle;
}
KernelHandle HandleForImage(std::shared_ptr<SharedImage> image) {
  return image ? Insert({nullptr, std::move(image), nullptr}) : kNullHandle;
}
KernelHandle HandleForMutex(std::shared_ptr<LocalMutex> mutex) {
  return mutex ? Insert({nullptr, nullptr, std::move(mutex)}) : kNullHandle;
}
std::shared_ptr<Event> EventFromHandle(KernelHandle handle) { return Find(handle).event; }
std::shared_ptr<SharedImage> ImageFromHandle(KernelHandle handle) { return Find(handle).image; }
std::shared_ptr<LocalMutex> MutexFromHandle(KernelHandle handle) { return Find(handle).mutex; }

bool CloseKernelHandle(KernelHandle handle) {
  Table& t = TheTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.entries.erase(handle) == 1;
}

}  // namespace platform
