/*
 * Simulates the hook and indirect-display drivers in user space. ModelDevice receives each I/O
 * control, checks its buffers and hands it to State::Hook or State::Indirect, which parse
 * little-endian records under one mutex and keep plugged monitors in maps keyed by connector.
 * Plugged monitors are placed on the desktop. A refresher thread, started by the first map or
 * frame subscription, polls watched monitors about every 100 ms: it reads the desktop outside the
 * lock and pushes only changed rows into the hook frame buffer or the indirect surface. Clients
 * learn of changes through rings whose addresses they are given, through events set on each
 * update, and through device-change broadcasts for indirect plugs and unplugs.
 */
#include "platform/vdd_model.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <cwctype>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/byte_order.h"
#include "platform/desktop_extension.h"
#include "platform/event.h"
#include "platform/kernel_handles.h"

namespace platform {
namespace {

// Control codes: device type 0x22, out-direct method, read access.
constexpr uint32_t kPlug = 0x224082;
constexpr uint32_t kUnplug = 0x224086;
constexpr uint32_t kEdidSet = 0x22408a;
constexpr uint32_t kHookEventsSubscribe = 0x224142;
constexpr uint32_t kHookEventsUnsubscribe = 0x224146;
constexpr uint32_t kHookMap = 0x22414a;
constexpr uint32_t kHookUnmap = 0x22414e;
constexpr uint32_t kHookZeroCopyUnmap = 0x224156;
constexpr uint32_t kHookZeroCopyUpdate = 0x22415a;
constexpr uint32_t kHookAdapterIsActive = 0x224202;
constexpr uint32_t kHookPersistOnClose = 0x22604e;
constexpr uint32_t kIddProcessSet = 0x226042;
constexpr uint32_t kIddWallPlug = 0x2260c2;
constexpr uint32_t kIddSwapchainEvent = 0x226046;
// This value equals kHookMap, but the two never clash: each is dispatched only inside its own
// driver's switch.
constexpr uint32_t kIddFrameEventsSubscribe = 0x22414a;
constexpr uint32_t kIddWallFrameEventsSubscribe = 0x2260c6;
constexpr uint32_t kIddAcquire = 0x22604a;
constexpr uint32_t kIddPersistOnUnplug = 0x226052;
constexpr uint32_t kIddPersistenceClear = 0x226056;
constexpr uint32_t kIddEnumerate = 0x22605a;

// Plug records may name connectors 0 to 15.
constexpr int32_t kConnectors = 16;
constexpr int32_t kHookAdapters = 4;  // adapter 0 is the active one
// A plug record carries 1 to 64 modes, and each side of a mode is 1 to 16384 pixels.
constexpr uint32_t kMaxModes = 64;
constexpr uint32_t kMaxSide = 16384;
// Monitor ids given to clients are this base plus the connector index, so connector 2 gets 18195.
constexpr uint32_t kMonitorIdBase = 18193;
constexpr uint64_t kRenderAdapterId = 0x000000000000C0DEull;

// Ring layouts (shared with the client by address).
constexpr uint32_t kRingHeader = 20;
// Ring layout in bytes: a 20-byte header (producer index, read index, element count, element size,
// overflow word), then the elements. The event ring is 20 + 32*12 = 404 bytes, or 101 words.
constexpr uint32_t kEventElements = 32;
constexpr uint32_t kEventElementSize = 12;
constexpr uint32_t kDirtyElements = 64;
constexpr uint32_t kDirtyElementSize = 36;
// The 56-byte answer of a hook map. An unmap requires the same output size and checks the frame
// address at offset 24.
constexpr uint32_t kMapAnswerSize = 56;

const wchar_t kHookPath[] = L"\\\\.\\v3DDKHookCtrlextension";
const wchar_t kIddPath[] = L"\\\\.\\v3DDKIndirectCtrlextension";
const wchar_t kIddInterface[] = L"\\\\?\\ROOT#DISPLAY#0000#{017f0ac2-a4de-4694-abad-acc3e0a159d3}";
const wchar_t kIddClass[] = L"{017f0ac2-a4de-4694-abad-acc3e0a159d3}";  // the interface class of the driver
// Indirect monitors take this prefix plus the connector as their desktop name, for example
// "VIRTUAL-IDD-3", and their broadcast interface names are built from the same text.
const char kIddDesktopPrefix[] = "VIRTUAL-IDD-";

// Compares the lengths first, then each character after towlower, so paths that differ only in
// letter case open the same device.
bool SamePath(const std::wstring& a, const wchar_t* b) {
  const size_t n = std::wcslen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  }
  return true;
}

// Addresses handed to the client point into vectors the model owns; they hold only while that
// vector is neither reassigned nor resized.
uint64_t AddressOf(const void* p) { return uint64_t(reinterpret_cast<uintptr_t>(p)); }

// A ring block of 32-bit words: header, then elements.
std::vector<uint32_t> MakeRing(uint32_t elements, uint32_t elementSize) {
  // For 32 elements of 12 bytes this gives (20 + 384) / 4 = 101 zeroed words, so the producer and
  // read indexes both start at 0 and the ring starts empty.
  std::vector<uint32_t> ring((kRingHeader + elements * elementSize) / 4, 0);
  StoreLE32(&ring[2], elements);
  StoreLE32(&ring[3], elementSize);
  return ring;
}

// Appends one element; false (and the overflow word set) when the ring is full.
bool RingPush(std::vector<uint32_t>* ring, const uint32_t* words, uint32_t count) {
  uint8_t* base = reinterpret_cast<uint8_t*>(ring->data());
  const uint32_t elements = LoadLE32(base + 8);
  const uint32_t size = LoadLE32(base + 12);
  const uint32_t producer = LoadShared32(base);
  // One slot always stays unused: when next equals the read index the ring counts as full, so a
  // ring of 32 elements holds at most 31 entries.
  const uint32_t next = (producer + 1) % elements;
  if (next == LoadShared32(base + 4)) {
    // When the ring is full, the overflow word at offset 16 is set and the new element is dropped
    // rather than overwriting unread ones.
    StoreShared32(base + 16, 1);
    return false;
  }
  uint8_t* element = base + kRingHeader + producer * size;
  // Zeroing first leaves unused words at zero. A 3-word event in a 12-byte element fills it
  // exactly, and a 9-word dirty element fills 36 bytes.
  std::memset(element, 0, size);
  for (uint32_t i = 0; i < count; ++i) StoreLE32(element + 4 * i, words[i]);
  // The producer index is advanced last, after the element has been filled.
  StoreShared32(base, next);
  return true;
}

struct Mode {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t refresh = 0;
};

// Checks a plug record and reads its modes.
bool ParsePlugRecord(const uint8_t* record, uint32_t size, int32_t* connector, std::vector<Mode>* modes) {
  // Record layout: word 0 is the adapter (its callers check it), word 1 the connector, offset 16
  // the mode count, then 16-byte modes holding width, height, a word not read here, and refresh.
  if (!record || size < 20) return false;
  *connector = int32_t(LoadLE32(record + 4));
  const uint32_t count = LoadLE32(record + 16);
  if (*connector < 0 || *connector >= kConnectors || count == 0 || count > kMaxModes) return false;
  // Two modes need at least 20 + 32 = 52 bytes; a shorter record fails before any mode is read.
  if (size < 20 + 16 * count) return false;
  modes->clear();
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* m = record + 20 + 16 * i;
    Mode mode{LoadLE32(m), LoadLE32(m + 4), LoadLE32(m + 12)};
    // One bad mode fails the whole record. The callers pass a local vector and discard it on
    // failure.
    if (mode.width == 0 || mode.height == 0 || mode.width > kMaxSide || mode.height > kMaxSide) return false;
    modes->push_back(mode);
  }
  return true;
}

// Clamps the rectangle to the monitor. The result is empty (right <= left or bottom <= top) when
// the rectangle lies outside, which the callers test with Empty.
VddRect Clip(const VddRect& r, uint32_t width, uint32_t height) {
  VddRect c;
  c.left = std::max(0, r.left);
  c.top = std::max(0, r.top);
  c.right = std::min(int32_t(width), r.right);
  c.bottom = std::min(int32_t(height), r.bottom);
  return c;
}

bool Empty(const VddRect& r) { return r.right <= r.left || r.bottom <= r.top; }

// Gives the bounding box and ignores an empty operand: {0,0,10,10} and {5,20,8,30} give
// {0,0,10,30}.
VddRect Union(const VddRect& a, const VddRect& b) {
  if (Empty(a)) return b;
  if (Empty(b)) return a;
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// Copies the rows of `rect` from an image of the same layout.
void CopyRect(uint8_t* dst, uint32_t dstPitch, const uint8_t* src, uint32_t srcPitch, const VddRect& rect) {
  // Assumes 4 bytes per pixel and a rectangle already clipped to both images; only columns left to
  // right of each row are copied.
  const size_t bytes = size_t(rect.right - rect.left) * 4;
  for (int32_t y = rect.top; y < rect.bottom; ++y) {
    std::memcpy(dst + size_t(y) * dstPitch + size_t(rect.left) * 4, src + size_t(y) * srcPitch + size_t(rect.left) * 4,
                bytes);
  }
}

// The rows of `next` that differ from `current` (same size, tight pitch).
VddRect ChangedRows(const uint8_t* current, const uint8_t* next, uint32_t width, uint32_t height) {
  // Compares whole rows and reports the band from the first to the last differing row at full
  // width. If rows 3 and 7 differ the result is {0,3,width,8}; an identical image gives an empty
  // rectangle.
  const size_t row = size_t(width) * 4;
  int32_t first = -1, last = -1;
  for (uint32_t y = 0; y < height; ++y) {
    if (std::memcmp(current + y * row, next + y * row, row) != 0) {
      if (first < 0) first = int32_t(y);
      last = int32_t(y);
    }
  }
  if (first < 0) return VddRect();
  return {0, first, int32_t(width), last + 1};
}

// An event-ring subscription of the hook driver, keyed by adapter and connector. It may exist
// before or after the monitor is plugged.
struct HookSubscription {
  std::shared_ptr<Event> monitorEvent;
  std::vector<uint32_t> ring;
};

// A monitor added to the desktop stays added while plugged; a display switch
// may take it off the desktop and put it back, so where it lies is asked
// each time (DesktopMonitorPlace).
struct DesktopPlace {
  bool on = false;  // added
  std::string name;
};

// What both drivers keep of a plugged monitor; the first mode is the one in use.
struct PluggedMonitor {
  std::vector<Mode> modes;
  std::vector<uint8_t> edid;
  DesktopPlace desktop;
  // modes is never empty for a stored monitor, because ParsePlugRecord requires at least one mode.
  uint32_t width() const { return modes[0].width; }
  uint32_t height() const { return modes[0].height; }
};

// frame and dirtyRing exist only between a map and an unmap, and their data addresses are the ones
// given to the client.
struct HookMonitor : PluggedMonitor {
  bool mapped = false;
  std::shared_ptr<Event> frameChanged;
  std::vector<uint32_t> frame;  // 32-bit words keep the buffer aligned
  std::vector<uint32_t> dirtyRing;
  uint8_t* frameBytes() { return reinterpret_cast<uint8_t*>(frame.data()); }
};

// Holds a queue of swap-chain events that controls read one at a time, the client's frame event
// and the shared surface (both made on the first frame subscription), and the dirty rectangle that
// waits for an acquire.
struct IddMonitor : PluggedMonitor {
  bool wall = false;
  std::shared_ptr<Event> swapchainChanged;
  std::deque<std::pair<uint32_t, uint64_t>> swapchainEvents;  // type, render adapter
  bool subscribed = false;
  bool persisted = false;
  bool persistAfterUnplug = false;
  std::shared_ptr<Event> frameEvent;
  std::shared_ptr<SharedImage> surface;
  // A wall's frame buffer is written only while its mutex is held.
  std::shared_ptr<LocalMutex> wallMutex;
  bool frameReady = false;
  VddRect dirty;
};

// on stays false when DesktopMonitorAdd fails, so such a monitor is never refreshed from the
// desktop.
void PlaceOnDesktop(const char* prefix, int32_t connector, uint32_t width, uint32_t height, DesktopPlace* place) {
  place->name = std::string(prefix) + std::to_string(connector);
  place->on = DesktopMonitorAdd(place->name, int(width), int(height), nullptr);
}

void TakeOffDesktop(DesktopPlace* place) {
  // Removes only what was added and resets on, so a second call does nothing.
  if (place->on) DesktopMonitorRemove(place->name);
  place->on = false;
}

}  // namespace

// The monitor maps and subscriptions are touched only with `lock` held. `reader` is used only with
// `readerLock`, which is held without `lock` so that a slow desktop read does not stall the
// controls.
struct VddModel::State {
  mutable std::mutex lock;
  // Keyed by adapter and connector; plugs and visibility changes consult only adapter 0 entries.
  std::map<std::pair<int32_t, int32_t>, HookSubscription> hookSubscriptions;
  // An EDID set before a plug on adapter 0 is copied into the monitor when it is plugged.
  std::map<std::pair<int32_t, int32_t>, std::vector<uint8_t>> hookEdids;
  std::map<int32_t, HookMonitor> hook;  // by connector; all on adapter 0
  bool hookPersistOnClose = false;
  // Copied into a monitor only when it is plugged anew, not when a persisted one is taken over.
  std::map<int32_t, std::vector<uint8_t>> iddEdids;
  std::map<int32_t, IddMonitor> idd;

  // Reads watched desktop monitors into their frames.
  std::mutex readerLock;
  DesktopReader reader;
  // Started by the first map or frame subscription and joined by the model's destructor.
  std::thread refresher;
  std::condition_variable wake;
  bool stopping = false;

  void StartRefresher();  // with `lock` held
  void RefreshLoop();
  bool Refresh(VddDriver driver, int32_t connector);
  bool PresentLocked(VddDriver driver, int32_t connector, const uint8_t* bgra, uint32_t pitch, const VddRect& rect);

  uint32_t Hook(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize, uint32_t* returned,
                bool* refresh, int32_t* refreshConnector);
  uint32_t Indirect(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize,
                    uint32_t* returned, bool* refresh, int32_t* refreshConnector);
  // The longer controls, with `lock` held.
  uint32_t HookPlug(uint8_t* record, uint32_t size);
  uint32_t HookMap(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize, uint32_t* returned,
                   bool* refresh, int32_t* refreshConnector);
  uint32_t IddPlug(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize,
                   uint32_t* returned);
  uint32_t IddFrameEventsSubscribe(uint32_t code, int32_t connector, IddMonitor* m, uint8_t* out, uint32_t outSize,
                                   uint32_t* returned, bool* refresh, int32_t* refreshConnector);
  uint32_t IddAcquire(IddMonitor* m, uint8_t* out, uint32_t outSize, uint32_t* returned);
};

namespace {

// The indirect-display driver's monitors are devices of the system: one
// plugged anew arrives and one unplugged is removed, announced to the
// registrations for the driver's interface class as the system announces
// device interfaces. The interface is named after the monitor's desktop
// name. A persisted monitor taken over by a new client does not arrive again.
void AnnounceMonitor(uint32_t code, const uint8_t* in, uint32_t inSize, uint32_t error) {
  // Only a successful plug or unplug is announced, so taking over a persisted monitor, which
  // returns kAlreadyExists, stays silent.
  if (error != vdd_error::kSuccess) return;
  uint32_t event = 0;
  int32_t connector = -1;
  // Plug records carry the connector in their second word and unplug records in their first, hence
  // the different offsets and minimum sizes.
  if ((code == kPlug || code == kIddWallPlug) && inSize >= 8) {
    event = kVddDeviceArrival;
    connector = int32_t(LoadLE32(in + 4));
  } else if (code == kUnplug && inSize >= 4) {
    event = kVddDeviceRemoveComplete;
    connector = int32_t(LoadLE32(in));
  } else {
    return;
  }
  const std::string name = kIddDesktopPrefix + std::to_string(connector);
  VddBroadcast broadcast;
  broadcast.deviceType = kVddBroadcastInterface;
  // For connector 3 this gives \\?\DISPLAY#VIRTUAL-IDD-3# followed by the class. The narrow name
  // is widened byte by byte, which works because the text is ASCII.
  broadcast.interfaceName = L"\\\\?\\DISPLAY#" + std::wstring(name.begin(), name.end()) + L"#" + kIddClass;
  VddBroadcastDeviceChange(event, broadcast);
}

// Each handle only forwards to the shared State, so all handles of either driver see the same
// monitors.
class ModelDevice : public VddControlDevice {
 public:
  ModelDevice(VddModel* model, VddModel::State* state, VddDriver driver)
      : model_(model), state_(state), driver_(driver) {}

  uint32_t Ioctl(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize,
                 uint32_t* returned) override {
    uint32_t done = 0;
    // Cleared first so that every early return reports zero bytes.
    if (returned) *returned = 0;
    // A size without a buffer is refused. Null buffers of size 0 pass, and each control then
    // checks its own minimum sizes.
    if ((inSize && !in) || (outSize && !out)) return vdd_error::kInvalidParameter;
    bool refresh = false;
    int32_t connector = -1;
    uint32_t error;
    if (driver_ == VddDriver::kHook) {
      error = state_->Hook(code, in, inSize, out, outSize, &done, &refresh, &connector);
    } else if (code == kIddProcessSet) {
      // The driver serves only the process that named itself.
      if (inSize < 4) return vdd_error::kInvalidParameter;
      // An indirect handle is served only after it has named this process's id; any other control
      // before that gets kAccessDenied.
      if (LoadLE32(in) != uint32_t(getpid())) return vdd_error::kAccessDenied;
      registered_ = true;
      error = vdd_error::kSuccess;
    } else if (!registered_) {
      error = vdd_error::kAccessDenied;
    } else {
      error = state_->Indirect(code, in, inSize, out, outSize, &done, &refresh, &connector);
    }
    // Runs after Indirect has returned and released the model's lock.
    if (driver_ == VddDriver::kIndirect) AnnounceMonitor(code, in, inSize, error);
    // A monitor that starts being watched shows the desktop at once; the
    // read runs outside the model's lock.
    if (refresh) model_->RefreshFromDesktop(driver_, connector);
    // An unplug returns once no read of the desktop is under way: the caller
    // may take the desktop down next, and a read of a server that went away
    // ends the process in Xlib.
    if (code == kUnplug && error == vdd_error::kSuccess) {
      // Taking and releasing readerLock waits for any desktop read that began before the unplug.
      std::lock_guard<std::mutex> reading(state_->readerLock);
    }
    // kAlreadyExists still passes the answer back, because an indirect takeover fills the same 24
    // bytes as a fresh plug.
    if (returned && (error == vdd_error::kSuccess || error == vdd_error::kAlreadyExists)) *returned = done;
    return error;
  }

 private:
  VddModel* model_;
  VddModel::State* state_;
  const VddDriver driver_;
  // One open device serves the API's caller and every monitor thread.
  std::atomic<bool> registered_{false};
};

}  // namespace

uint32_t VddModel::State::Hook(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize,
                               uint32_t* returned, bool* refresh, int32_t* refreshConnector) {
  std::lock_guard<std::mutex> guard(lock);
  switch (code) {
    case kHookAdapterIsActive: {
      // Only adapter 0 answers 1 (active); adapters 1 to 3 answer 0, and any other adapter is
      // refused.
      if (inSize < 4 || outSize < 4) return vdd_error::kInvalidParameter;
      const int32_t adapter = int32_t(LoadLE32(in));
      if (adapter < 0 || adapter >= kHookAdapters) return vdd_error::kInvalidParameter;
      StoreLE32(out, adapter == 0 ? 1 : 0);
      *returned = 4;
      return vdd_error::kSuccess;
    }
    case kHookEventsSubscribe: {
      // The output is optional: either 0 bytes, or at least 16, which receive the ring address at
      // offset 8.
      if (inSize < 40 || (outSize != 0 && outSize < 16)) return vdd_error::kInvalidParameter;
      const int32_t adapter = int32_t(LoadLE32(in)), connector = int32_t(LoadLE32(in + 4));
      if (adapter != 0 || connector < 0 || connector >= kConnectors) return vdd_error::kInvalidParameter;
      HookSubscription sub;
      // The client's event arrives as a handle at offset 16; a handle that yields no event gives
      // kInvalidHandle.
      sub.monitorEvent = EventFromHandle(LoadLE64(in + 16));
      if (!sub.monitorEvent) return vdd_error::kInvalidHandle;
      sub.ring = MakeRing(kEventElements, kEventElementSize);
      // A new subscription for the same key replaces the previous one together with its ring.
      HookSubscription& stored = hookSubscriptions[{adapter, connector}] = std::move(sub);
      if (outSize) {
        std::memset(out, 0, 16);
        StoreLE64(out + 8, AddressOf(stored.ring.data()));
        *returned = 16;
      }
      return vdd_error::kSuccess;
    }
    case kHookEventsUnsubscribe: {
      if (inSize < 40) return vdd_error::kInvalidParameter;
      const auto key = std::make_pair(int32_t(LoadLE32(in)), int32_t(LoadLE32(in + 4)));
      return hookSubscriptions.erase(key) ? vdd_error::kSuccess : vdd_error::kNotFound;
    }
    case kEdidSet: {
      if (outSize < 8) return vdd_error::kInvalidParameter;
      // Out-direct controls carry their input in the output buffer: adapter and connector lead the
      // record, and the whole record is stored under that key.
      hookEdids[{int32_t(LoadLE32(out)), int32_t(LoadLE32(out + 4))}].assign(out, out + outSize);
      return vdd_error::kSuccess;
    }
    case kPlug:
      return HookPlug(out, outSize);
    case kUnplug: {
      if (outSize < 12) return vdd_error::kInvalidParameter;
      auto it = hook.find(int32_t(LoadLE32(out + 4)));
      // Only adapter 0 holds hook monitors, so a record naming any other adapter is not found.
      if (LoadLE32(out) != 0 || it == hook.end()) return vdd_error::kNotFound;
      // Leaves the desktop before the erase, which would destroy the name TakeOffDesktop needs.
      TakeOffDesktop(&it->second.desktop);
      hook.erase(it);
      return vdd_error::kSuccess;
    }
    case kHookMap:
      return HookMap(in, inSize, out, outSize, returned, refresh, refreshConnector);
    case kHookUnmap: {
      if (inSize < 24 || outSize < kMapAnswerSize) return vdd_error::kInvalidParameter;
      auto it = hook.find(int32_t(LoadLE32(in + 4)));
      if (LoadLE32(in) != 0 || it == hook.end() || !it->second.mapped) return vdd_error::kNotFound;
      // The record must name the frame address the map returned; any other address is refused.
      if (LoadLE64(out + 24) != AddressOf(it->second.frame.data())) return vdd_error::kInvalidParameter;
      HookMonitor& m = it->second;
      m.mapped = false;
      m.frameChanged.reset();
      // Swapping with empty vectors frees the storage, not just the size, so an unmapped monitor
      // holds no frame memory.
      std::vector<uint32_t>().swap(m.frame);
      std::vector<uint32_t>().swap(m.dirtyRing);
      return vdd_error::kSuccess;
    }
    case kHookZeroCopyUnmap:
    case kHookZeroCopyUpdate: {
      // The model keeps every frame in the mapped buffer: an update names
      // that buffer and there is never a zero-copy buffer to give back.
      const uint32_t need = code == kHookZeroCopyUnmap ? 32 : 12;
      if (inSize < need || (code == kHookZeroCopyUpdate && outSize != 0 && outSize < 32)) {
        return vdd_error::kInvalidParameter;
      }
      auto it = hook.find(int32_t(LoadLE32(in + 4)));
      if (LoadLE32(in) != 0 || it == hook.end() || !it->second.mapped) return vdd_error::kNotFound;
      if (code == kHookZeroCopyUpdate && outSize) {
        std::memset(out, 0, 32);
        StoreLE64(out, AddressOf(it->second.frame.data()));
        // The pitch is tight: width times 4 bytes.
        StoreLE32(out + 8, it->second.width() * 4);
        *returned = 32;
      }
      return vdd_error::kSuccess;
    }
    case kHookPersistOnClose:
      if (inSize < 4) return vdd_error::kInvalidParameter;
      // Any value other than 1 turns persistence off.
      hookPersistOnClose = LoadLE32(in) == 1;
      return vdd_error::kSuccess;
    default:
      return vdd_error::kInvalidFunction;
  }
}

uint32_t VddModel::State::Indirect(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize,
                                   uint32_t* returned, bool* refresh, int32_t* refreshConnector) {
  std::lock_guard<std::mutex> guard(lock);
  // Every control but the plug, the EDID and the clear names a connector first.
  IddMonitor* m = nullptr;
  int32_t connector = -1;
  // The connector in the first word must be plugged, so these controls fail with kNotFound for an
  // unknown connector before reaching the switch.
  if (code == kUnplug || code == kIddSwapchainEvent || code == kIddFrameEventsSubscribe ||
      code == kIddWallFrameEventsSubscribe || code == kIddAcquire || code == kIddPersistOnUnplug) {
    if (inSize < 4) return vdd_error::kInvalidParameter;
    connector = int32_t(LoadLE32(in));
    auto it = idd.find(connector);
    if (it == idd.end()) return vdd_error::kNotFound;
    m = &it->second;
  }
  switch (code) {
    case kEdidSet:
      if (inSize < 8) return vdd_error::kInvalidParameter;
      // Unlike the hook driver, the indirect driver takes the EDID record in the input buffer,
      // with the connector in its second word.
      iddEdids[int32_t(LoadLE32(in + 4))].assign(in, in + inSize);
      return vdd_error::kSuccess;
    case kPlug:
    case kIddWallPlug:
      return IddPlug(code, in, inSize, out, outSize, returned);
    case kUnplug:
      // The monitor leaves the desktop before its entry, with its events and surface, is erased.
      TakeOffDesktop(&m->desktop);
      idd.erase(connector);
      return vdd_error::kSuccess;
    case kIddSwapchainEvent:
      if (outSize < 16) return vdd_error::kInvalidParameter;
      std::memset(out, 0, 16);
      // Returns one queued event per call. An empty queue still answers 16 zero bytes; a 0 in word
      // 1 means there was no event.
      if (!m->swapchainEvents.empty()) {
        StoreLE32(out, m->swapchainEvents.front().first);
        StoreLE32(out + 4, 1);
        StoreLE64(out + 8, m->swapchainEvents.front().second);
        m->swapchainEvents.pop_front();
      }
      *returned = 16;
      return vdd_error::kSuccess;
    case kIddFrameEventsSubscribe:
    case kIddWallFrameEventsSubscribe:
      return IddFrameEventsSubscribe(code, connector, m, out, outSize, returned, refresh, refreshConnector);
    case kIddAcquire:
      return IddAcquire(m, out, outSize, returned);
    case kIddPersistOnUnplug:
      if (inSize < 8) return vdd_error::kInvalidParameter;
      // Marks the monitor persisted and stops frame delivery until the next frame subscription
      // sets subscribed again.
      m->persisted = true;
      m->persistAfterUnplug = LoadLE32(in + 4) == 1;
      m->subscribed = false;
      return vdd_error::kSuccess;
    case kIddPersistenceClear:
      // Clears only the after-unplug request on every monitor; the persisted flags stay.
      for (auto& entry : idd) entry.second.persistAfterUnplug = false;
      return vdd_error::kSuccess;
    case kIddEnumerate: {
      if (inSize < 4 || outSize < 16) return vdd_error::kInvalidParameter;
      const uint32_t index = LoadLE32(in);
      // Indexes run in connector order: with connectors 1 and 5 plugged, index 0 gives 1, index 1
      // gives 5, and index 2 gives kNoMoreItems.
      if (index >= idd.size()) return vdd_error::kNoMoreItems;
      auto it = std::next(idd.begin(), index);
      StoreLE32(out, uint32_t(it->first));
      StoreLE32(out + 4, kMonitorIdBase + uint32_t(it->first));
      StoreLE64(out + 8, kRenderAdapterId);
      *returned = 16;
      return vdd_error::kSuccess;
    }
    default:
      return vdd_error::kInvalidFunction;
  }
}

// With `lock` held, as the functions after it: a hook monitor plugged on
// adapter 0; the record comes in the output buffer, as the driver's
// out-direct method has it.
uint32_t VddModel::State::HookPlug(uint8_t* record, uint32_t size) {
  int32_t connector = 0;
  std::vector<Mode> modes;
  // The record must parse in full and name adapter 0 in its first word before anything is stored.
  if (!ParsePlugRecord(record, size, &connector, &modes) || LoadLE32(record) != 0) return vdd_error::kInvalidParameter;
  // Plugging a connector that is already plugged changes nothing and reports kAlreadyExists.
  if (hook.count(connector)) return vdd_error::kAlreadyExists;
  HookMonitor& m = hook[connector];
  m.modes = modes;
  auto edid = hookEdids.find({0, connector});
  if (edid != hookEdids.end()) m.edid = edid->second;
  PlaceOnDesktop("VIRTUAL-HOOK-", connector, m.width(), m.height(), &m.desktop);
  // The new monitor becomes visible: tell the subscriber.
  auto sub = hookSubscriptions.find({0, connector});
  if (sub != hookSubscriptions.end()) {
    // Visibility elements carry 1 in their second word when visible; SetVisibility writes 0 there
    // when hidden.
    const uint32_t visible[3] = {0, 1, 0};
    // The event is set even when the ring is full, so the client wakes and can see the overflow
    // word.
    RingPush(&sub->second.ring, visible, 3);
    sub->second.monitorEvent->Set();
  }
  return vdd_error::kSuccess;
}

uint32_t VddModel::State::HookMap(const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize,
                                  uint32_t* returned, bool* refresh, int32_t* refreshConnector) {
  if (inSize < 24 || outSize < kMapAnswerSize) return vdd_error::kInvalidParameter;
  const int32_t connector = int32_t(LoadLE32(in + 4));
  auto it = hook.find(connector);
  // Mapping an unplugged connector, or naming another adapter, gives kDeviceNotConnected.
  if (LoadLE32(in) != 0 || it == hook.end()) return vdd_error::kDeviceNotConnected;
  HookMonitor& m = it->second;
  if (m.mapped) return vdd_error::kAlreadyExists;
  std::shared_ptr<Event> changed = EventFromHandle(LoadLE64(in + 16));
  if (!changed) return vdd_error::kInvalidHandle;
  m.frameChanged = changed;
  // One zeroed 32-bit word per pixel: a 1920x1080 mode takes 2,073,600 words.
  m.frame.assign(size_t(m.width()) * m.height(), 0);
  m.dirtyRing = MakeRing(kDirtyElements, kDirtyElementSize);
  m.mapped = true;
  std::memset(out, 0, kMapAnswerSize);
  StoreLE32(out, m.width());
  StoreLE32(out + 4, m.height());
  StoreLE32(out + 8, 32);  // bits per pixel
  StoreLE32(out + 12, m.modes[0].refresh);
  StoreLE32(out + 16, m.width() * 4);
  StoreLE64(out + 24, AddressOf(m.frame.data()));
  StoreLE64(out + 32, AddressOf(m.dirtyRing.data()));
  StoreLE32(out + 52, 1);  // composition on
  *returned = kMapAnswerSize;
  *refresh = m.desktop.on;
  *refreshConnector = connector;
  // A refresh is asked for only when the monitor is on the desktop, and the caller runs it after
  // this lock is released.
  StartRefresher();
  return vdd_error::kSuccess;
}

uint32_t VddModel::State::IddPlug(uint32_t code, const uint8_t* in, uint32_t inSize, uint8_t* out, uint32_t outSize,
                                  uint32_t* returned) {
  int32_t connector = -1;
  std::vector<Mode> modes;
  // Indirect plugs read their record from the input buffer and need at least 24 output bytes for
  // the answer.
  if (!ParsePlugRecord(in, inSize, &connector, &modes) || LoadLE32(in) != 0 || outSize < 24) {
    return vdd_error::kInvalidParameter;
  }
  uint32_t result = vdd_error::kSuccess;
  auto it = idd.find(connector);
  if (it != idd.end()) {
    // Plugged before (a persisted monitor): the new client takes it over.
    result = vdd_error::kAlreadyExists;
    // A takeover keeps the modes, wall flag and desktop place of the first plug; the new record's
    // modes are only validated.
    it->second.persisted = false;
  } else {
    IddMonitor& fresh = idd[connector];
    fresh.modes = modes;
    fresh.wall = code == kIddWallPlug;
    auto edid = iddEdids.find(connector);
    if (edid != iddEdids.end()) fresh.edid = edid->second;
    fresh.swapchainChanged = std::make_shared<Event>(true);
    PlaceOnDesktop(kIddDesktopPrefix, connector, fresh.width(), fresh.height(), &fresh.desktop);
    it = idd.find(connector);
  }
  IddMonitor& mon = it->second;
  std::memset(out, 0, 24);
  // The answer holds the monitor id at offset 0, the render adapter at 4 and the swap-chain event
  // handle at 16.
  StoreLE32(out, kMonitorIdBase + uint32_t(connector));
  StoreLE64(out + 4, kRenderAdapterId);
  StoreLE64(out + 16, HandleForEvent(mon.swapchainChanged));
  *returned = 24;
  // The system gives the new monitor a swap chain on the render adapter.
  mon.swapchainEvents.emplace_back(0, kRenderAdapterId);
  mon.swapchainChanged->Set();
  return result;
}

uint32_t VddModel::State::IddFrameEventsSubscribe(uint32_t code, int32_t connector, IddMonitor* m, uint8_t* out,
                                                  uint32_t outSize, uint32_t* returned, bool* refresh,
                                                  int32_t* refreshConnector) {
  // The wall answer is 40 bytes: it adds the surface handle at 24 and the mutex handle at 32.
  const uint32_t size = code == kIddFrameEventsSubscribe ? 24 : 40;
  if (outSize < size) return vdd_error::kInvalidParameter;
  if (!m->frameEvent) m->frameEvent = std::make_shared<Event>(false);
  // Made once, at the size of the first mode, and kept when the client subscribes again.
  if (!m->surface) m->surface = std::make_shared<SharedImage>(m->width(), m->height());
  m->subscribed = true;
  // The first frame is the whole monitor.
  m->frameReady = true;
  m->dirty = {0, 0, int32_t(m->width()), int32_t(m->height())};
  std::memset(out, 0, size);
  StoreLE32(out, m->width());
  StoreLE32(out + 4, m->height());
  if (code == kIddFrameEventsSubscribe) {
    StoreLE32(out + 8, 32);
    StoreLE32(out + 12, m->modes[0].refresh);
  }
  StoreLE64(out + 16, HandleForEvent(m->frameEvent));
  if (code == kIddWallFrameEventsSubscribe) {
    // The wall's frame buffer and the mutex its readers and writer share.
    if (!m->wallMutex) m->wallMutex = std::make_shared<LocalMutex>();
    StoreLE32(out + 24, uint32_t(HandleForImage(m->surface)));
    StoreLE64(out + 32, HandleForMutex(m->wallMutex));
  }
  *returned = size;
  // Set at once because a whole frame is already pending, even before anything has been drawn.
  m->frameEvent->Set();
  *refresh = m->desktop.on;
  *refreshConnector = connector;
  StartRefresher();
  return vdd_error::kSuccess;
}

uint32_t VddModel::State::IddAcquire(IddMonitor* m, uint8_t* out, uint32_t outSize, uint32_t* returned) {
  if (outSize < 24) return vdd_error::kInvalidParameter;
  if (!m->subscribed) return vdd_error::kDeviceNotConnected;
  // Without a new frame the call succeeds with 0 bytes returned, which tells the client nothing
  // has changed.
  if (!m->frameReady) return vdd_error::kSuccess;  // nothing new: no bytes
  // Each acquired frame is a surface of its own that the client copies
  // and closes while the next one is drawn.
  auto frame = std::make_shared<SharedImage>(m->width(), m->height());
  {
    std::lock_guard<std::mutex> pixels(m->surface->lock());
    // The copy is made under the surface lock so that a present running at the same time cannot
    // change it halfway; both images have the monitor's size.
    std::memcpy(frame->data(), m->surface->data(), size_t(frame->pitch()) * frame->height());
  }
  std::memset(out, 0, 24);
  StoreLE32(out, uint32_t(HandleForImage(frame)));
  StoreLE32(out + 8, uint32_t(m->dirty.left));
  StoreLE32(out + 12, uint32_t(m->dirty.top));
  StoreLE32(out + 16, uint32_t(m->dirty.right));
  StoreLE32(out + 20, uint32_t(m->dirty.bottom));
  // Handing out a frame clears the pending state, so presents made after this start a new dirty
  // rectangle.
  m->frameReady = false;
  m->dirty = VddRect();
  *returned = 24;
  return vdd_error::kSuccess;
}

bool VddModel::State::PresentLocked(VddDriver driver, int32_t connector, const uint8_t* bgra, uint32_t pitch,
                                    const VddRect& rect) {
  // On the hook driver the pixels go into the mapped frame, and the clipped rectangle is pushed as
  // a 9-word dirty element with the rectangle in words 5 to 8.
  if (driver == VddDriver::kHook) {
    auto it = hook.find(connector);
    if (it == hook.end() || !it->second.mapped) return false;
    HookMonitor& m = it->second;
    const VddRect r = Clip(rect, m.width(), m.height());
    // A rectangle wholly outside the monitor counts as presented but signals nothing.
    if (Empty(r)) return true;
    CopyRect(m.frameBytes(), m.width() * 4, bgra, pitch, r);
    const uint32_t element[9] = {
        0, 0, 0, 0, 0, uint32_t(r.left), uint32_t(r.top), uint32_t(r.right), uint32_t(r.bottom)};
    RingPush(&m.dirtyRing, element, 9);
    m.frameChanged->Set();
    return true;
  }
  auto it = idd.find(connector);
  if (it == idd.end() || !it->second.subscribed) return false;
  IddMonitor& m = it->second;
  const VddRect r = Clip(rect, m.width(), m.height());
  if (Empty(r)) return true;
  {
    std::lock_guard<std::mutex> pixels(m.surface->lock());
    CopyRect(m.surface->data(), m.surface->pitch(), bgra, pitch, r);
  }
  // Dirty areas add up between acquires: {0,0,10,10} followed by {0,20,10,30} leaves {0,0,10,30}
  // for the next acquire.
  m.dirty = m.frameReady ? Union(m.dirty, r) : r;
  m.frameReady = true;
  m.frameEvent->Set();
  return true;
}

bool VddModel::State::Refresh(VddDriver driver, int32_t connector) {
  DesktopArea area;
  {
    std::lock_guard<std::mutex> guard(lock);
    const DesktopPlace* place = nullptr;
    if (driver == VddDriver::kHook) {
      auto it = hook.find(connector);
      if (it != hook.end() && it->second.mapped) place = &it->second.desktop;
    } else {
      auto it = idd.find(connector);
      if (it != idd.end() && it->second.subscribed) place = &it->second.desktop;
    }
    // The desktop place is asked for under the lock; the read itself holds only readerLock, so
    // controls can run meanwhile.
    if (!place || !place->on || !DesktopMonitorPlace(place->name, &area)) return false;
  }
  std::lock_guard<std::mutex> reading(readerLock);
  // 4 bytes per pixel: a 1920x1080 area needs 8,294,400 bytes.
  std::vector<uint8_t> image(size_t(area.width) * area.height * 4);
  if (!reader.Read(area, image.data(), uint32_t(area.width) * 4)) return false;
  std::lock_guard<std::mutex> guard(lock);
  // Only rows that changed are reported, so an idle desktop sends nothing.
  const uint8_t* current = nullptr;
  std::unique_lock<std::mutex> pixels;
  if (driver == VddDriver::kHook) {
    auto it = hook.find(connector);
    // The monitor may have been unmapped, unplugged or resized during the read; a width that no
    // longer matches discards the image.
    if (it == hook.end() || !it->second.mapped || it->second.width() != uint32_t(area.width)) return false;
    current = it->second.frameBytes();
  } else {
    auto it = idd.find(connector);
    if (it == idd.end() || !it->second.subscribed || it->second.width() != uint32_t(area.width)) return false;
    // The indirect surface is compared under its own lock, which an acquire also takes.
    pixels = std::unique_lock<std::mutex>(it->second.surface->lock());
    current = it->second.surface->data();
  }
  const VddRect changed = ChangedRows(current, image.data(), uint32_t(area.width), uint32_t(area.height));
  // Released before PresentLocked, which takes the same surface lock again.
  if (pixels.owns_lock()) pixels.unlock();
  if (Empty(changed)) return true;
  // Still runs under `lock`, which PresentLocked requires.
  return PresentLocked(driver, connector, image.data(), uint32_t(area.width) * 4, changed);
}

void VddModel::State::StartRefresher() {
  // Does nothing once the thread exists, so later maps and subscriptions reuse it.
  if (refresher.joinable()) return;
  refresher = std::thread([this] { RefreshLoop(); });
}

void VddModel::State::RefreshLoop() {
  std::unique_lock<std::mutex> guard(lock);
  while (!stopping) {
    // Wakes about every 100 ms, or at once when the destructor notifies.
    wake.wait_for(guard, std::chrono::milliseconds(100));
    if (stopping) break;
    std::vector<std::pair<VddDriver, int32_t>> watched;
    for (auto& entry : hook) {
      if (entry.second.mapped && entry.second.desktop.on) watched.emplace_back(VddDriver::kHook, entry.first);
    }
    for (auto& entry : idd) {
      if (entry.second.subscribed && entry.second.desktop.on) watched.emplace_back(VddDriver::kIndirect, entry.first);
    }
    // Refresh takes `lock` itself, so the list is built under the lock and the refreshes run after
    // it is dropped.
    guard.unlock();
    for (const auto& w : watched) Refresh(w.first, w.second);
    guard.lock();
  }
}

VddModel& VddModel::Instance() {
  // Made on first use. Its destructor stops the refresher and takes still-plugged monitors off the
  // desktop.
  static VddModel model;
  return model;
}

VddModel::VddModel() : state_(new State) {}

VddModel::~VddModel() {
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  // Joined before monitors leave the desktop, so no refresh reads a place that is being removed.
  if (state_->refresher.joinable()) state_->refresher.join();
  // Monitors still plugged leave the desktop with the driver.
  for (auto& entry : state_->hook) TakeOffDesktop(&entry.second.desktop);
  for (auto& entry : state_->idd) TakeOffDesktop(&entry.second.desktop);
}

uint32_t VddModel::Open(const std::wstring& path, std::unique_ptr<VddControlDevice>* device) {
  if (SamePath(path, kHookPath)) {
    device->reset(new ModelDevice(this, state_.get(), VddDriver::kHook));
    return vdd_error::kSuccess;
  }
  // The indirect driver opens through either its control path or its interface path, and both give
  // the same kind of handle.
  if (SamePath(path, kIddPath) || SamePath(path, kIddInterface)) {
    device->reset(new ModelDevice(this, state_.get(), VddDriver::kIndirect));
    return vdd_error::kSuccess;
  }
  return vdd_error::kFileNotFound;
}

std::vector<VddDeviceInterface> VddModel::Interfaces() const {
  VddDeviceInterface iface;
  iface.symbolicLink = kIddInterface;
  iface.status = 0x0180200A;  // driver loaded and started
  return {iface};
}

std::vector<VddMonitorView> VddModel::Monitors(VddDriver driver) const {
  std::lock_guard<std::mutex> guard(state_->lock);
  std::vector<VddMonitorView> views;
  // fill returns the view it just pushed so the caller can set the fields of its driver; each
  // pointer is used before the next push.
  auto fill = [&views](int32_t connector, const PluggedMonitor& m) {
    VddMonitorView v;
    v.connectorIndex = connector;
    v.width = m.width();
    v.height = m.height();
    v.refreshHz = m.modes[0].refresh;
    v.modeCount = uint32_t(m.modes.size());
    v.edidSize = m.edid.size();
    DesktopArea area;
    // onDesktop needs the monitor both added and placed right now, because a display switch can
    // take it off the desktop.
    v.onDesktop = m.desktop.on && DesktopMonitorPlace(m.desktop.name, &area);
    v.desktopX = area.x;
    v.desktopY = area.y;
    views.push_back(v);
    return &views.back();
  };
  if (driver == VddDriver::kHook) {
    for (const auto& e : state_->hook) fill(e.first, e.second)->watched = e.second.mapped;
  } else {
    for (const auto& e : state_->idd) {
      VddMonitorView* v = fill(e.first, e.second);
      v->watched = e.second.subscribed;
      v->persisted = e.second.persisted;
      v->videoWall = e.second.wall;
    }
  }
  return views;
}

bool VddModel::Present(VddDriver driver, int32_t connector, const uint8_t* bgra, uint32_t pitch, const VddRect& rect) {
  if (!bgra) return false;
  // Set only for an indirect monitor that has a wall frame subscription; hook presents and other
  // monitors skip the wait.
  std::shared_ptr<LocalMutex> wallMutex;
  if (driver == VddDriver::kIndirect) {
    std::lock_guard<std::mutex> guard(state_->lock);
    auto it = state_->idd.find(connector);
    if (it != state_->idd.end()) wallMutex = it->second.wallMutex;
  }
  // The writer of a wall waits until its readers let the mutex go; never
  // while holding the model's lock, which the readers' threads need.
  if (wallMutex && WaitAny({wallMutex.get()}, std::chrono::seconds(5)) != 0) return false;
  bool presented;
  {
    std::lock_guard<std::mutex> guard(state_->lock);
    presented = state_->PresentLocked(driver, connector, bgra, pitch, rect);
  }
  // Released whether or not the frame was presented.
  if (wallMutex) wallMutex->Release();
  return presented;
}

bool VddModel::SetVisibility(VddDriver driver, int32_t connector, bool visible) {
  std::lock_guard<std::mutex> guard(state_->lock);
  if (driver == VddDriver::kHook) {
    auto sub = state_->hookSubscriptions.find({0, connector});
    // Needs both a plugged monitor and an event subscription on adapter 0.
    if (!state_->hook.count(connector) || sub == state_->hookSubscriptions.end()) return false;
    const uint32_t element[3] = {0, visible ? 1u : 0u, 0};
    RingPush(&sub->second.ring, element, 3);
    sub->second.monitorEvent->Set();
    return true;
  }
  auto it = state_->idd.find(connector);
  if (it == state_->idd.end()) return false;
  IddMonitor& m = it->second;
  // Hiding stops frame delivery until the client subscribes again. In either case a swap-chain
  // event is queued (0 when shown, 1 when hidden) and its event set.
  if (!visible) m.subscribed = false;
  m.swapchainEvents.emplace_back(visible ? 0 : 1, kRenderAdapterId);
  m.swapchainChanged->Set();
  return true;
}

std::vector<uint64_t> VddRenderAdapterIds() { return {kRenderAdapterId}; }

// ModelDevice calls this right after a map or frame subscription, outside the model's lock.
bool VddModel::RefreshFromDesktop(VddDriver driver, int32_t connector) { return state_->Refresh(driver, connector); }

}  // namespace platform
