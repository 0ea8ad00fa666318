#include "brovix/Tovana/UsbDeviceWatcher.h"

#include <glib.h>

#include <algorithm>
#include <cctype>

#include "platform/debug_output.h"

namespace {

// The adapter's identity: its hardware id (the form device ids take in
// instance ids) and the description it reports on the bus.
constexpr char kHardwareId[] = "VID_0525&PID_A4A2";
constexpr unsigned long kVendor = 0x0525, kProduct = 0xA4A2;
constexpr char kDescription[] = "KALDERO ECM/RNDIS";

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The hardware id a device's ids spell, "VID_0525&PID_A4A2".
std::string HardwareId(const platform::UsbDevice& device) {
  return Upper("VID_" + device.vendor_id + "&PID_" + device.product_id);
}

// A field of hexadecimal digits only, read into `value`.
bool HexField(const std::string& text, unsigned long* value) {
  if (text.empty() || text.size() > 8) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  *value = std::stoul(text, nullptr, 16);
  return true;
}

}  // namespace

// A search in flight: which watcher (none once it is gone), and how many
// tries remain. GLib frees it with its source.
struct UsbDeviceWatcher::Search {
  UsbDeviceWatcher* watcher;
  int tries_left;
  GSource* source = nullptr;  // the context's; alive while the search is pending
};

UsbDeviceWatcher::UsbDeviceWatcher(std::unique_ptr<platform::UsbDevices> devices,
                                   std::chrono::milliseconds retry_period)
    : devices_(std::move(devices)), retry_period_(retry_period) {}

UsbDeviceWatcher::~UsbDeviceWatcher() {
  // GLib may free a search later than this (when its source is the one
  // running), so the search forgets its watcher first.
  const std::vector<Search*> pending = pending_;
  for (Search* search : pending) {
    search->watcher = nullptr;
    g_source_destroy(search->source);
  }
}

bool UsbDeviceWatcher::Register(IUSBEventHandler* listener) {
  listeners_.push_back(listener);
  if (!watching_)
    watching_ = devices_->Watch([this](platform::UsbDevices::Change change, const platform::UsbDevice& device) {
      OnDeviceChange(change, device);
    });
  return watching_;
}

void UsbDeviceWatcher::OnDeviceChange(platform::UsbDevices::Change change, const platform::UsbDevice& device) {
  if (change == platform::UsbDevices::Change::kArrived) {
    // Any USB device may be the adapter still setting up its network
    // function: look now, then up to four more times a period apart.
    if (FindWiredAdapter()) {
      NotifyArrival();
      return;
    }
    auto* search = new Search{this, kTries - 1};
    // On the same main context as the devices' events.
    search->source = g_timeout_source_new(static_cast<guint>(retry_period_.count()));
    g_source_set_callback(search->source, &UsbDeviceWatcher::OnRetry, search, &UsbDeviceWatcher::ForgetSearch);
    pending_.push_back(search);
    g_source_attach(search->source, g_main_context_get_thread_default());
    g_source_unref(search->source);
    return;
  }
  // Pulling out one of two adapters leaves the other working: only the last
  // one counts as removed.
  if (IsWiredAdapterPath(device.product_path) && !FindWiredAdapter())
    for (IUSBEventHandler* listener : std::vector<IUSBEventHandler*>(listeners_)) listener->OnUSBDeviceRemoved();
}

int UsbDeviceWatcher::OnRetry(void* data) {
  auto* search = static_cast<Search*>(data);
  UsbDeviceWatcher* watcher = search->watcher;
  if (!watcher) return G_SOURCE_REMOVE;
  if (watcher->FindWiredAdapter()) {
    watcher->NotifyArrival();
    return G_SOURCE_REMOVE;
  }
  return --search->tries_left > 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void UsbDeviceWatcher::ForgetSearch(void* data) {
  auto* search = static_cast<Search*>(data);
  if (search->watcher) {
    auto& pending = search->watcher->pending_;
    pending.erase(std::remove(pending.begin(), pending.end(), search), pending.end());
  }
  delete search;
}

void UsbDeviceWatcher::NotifyArrival() {
  for (IUSBEventHandler* listener : std::vector<IUSBEventHandler*>(listeners_)) listener->OnUSBDeviceArrival();
}

bool UsbDeviceWatcher::FindWiredAdapter() {
  for (const platform::UsbDevice& device : devices_->Present()) {
    if (HardwareId(device).find(kHardwareId) == std::string::npos) continue;
    if (Upper(device.description).find(kDescription) != std::string::npos) {
      platform::DebugOutput("Found RiZavi Device\n");
      return true;
    }
  }
  return false;
}

bool UsbDeviceWatcher::IsWiredAdapterPath(const std::string& path) {
  const size_t first = path.find('/');
  if (first == std::string::npos) return false;
  const size_t second = path.find('/', first + 1);
  unsigned long vendor = 0, product = 0;
  return HexField(path.substr(0, first), &vendor) &&
         HexField(path.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1),
                  &product) &&
         vendor == kVendor && product == kProduct;
}
