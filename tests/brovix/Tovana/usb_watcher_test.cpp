// The wired-adapter watcher: its searches and reports over a scripted device
// list (retries a millisecond apart), and over udev with umockdev's test bed
// standing in for the machine's USB devices.
#include <glib.h>
#include <gtest/gtest.h>
#include <umockdev.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <thread>

#include "brovix/Tovana/UsbDeviceWatcher.h"
#include "test_support.h"
#include "umockdev_child.h"

namespace {

using platform::UsbDevice;
using Change = platform::UsbDevices::Change;
// The watcher's retry interval, so a search of five looks ends within a few milliseconds of
// main-context turns.
constexpr auto kFast = std::chrono::milliseconds(1);

// The fields are devpath, vendor id, product id, product path and description; the adapter matches
// only when both its ids and its description match.
const UsbDevice kAdapter{"/devices/1-1", "0525", "a4a2", "525/a4a2/100", "Kaldero ECM/RNDIS"};
const UsbDevice kMouse{"/devices/1-2", "046d", "c077", "46d/c077/7200", "USB Optical Mouse"};

// Works on a copy, so `With(kAdapter, "")` gives an adapter with the right ids and no name, and
// leaves `kAdapter` unchanged.
UsbDevice With(UsbDevice device, const std::string& description, const std::string& devpath = "") {
  device.description = description;
  if (!devpath.empty()) device.devpath = devpath;
  return device;
}

// Runs the thread's main context until `done` holds or a generous limit passes.
bool RunUntil(const std::function<bool()>& done) {
  // Thirty seconds is far beyond what any case here needs, so reaching it means the awaited state
  // never came.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // The non-blocking iteration returns false when nothing was ready, and the 1 ms sleep then
    // keeps the loop from spinning while a retry timer is still due.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Listeners that write what they were told, in order, to one log.
struct Recorder : IUSBEventHandler {
  // The log is borrowed and shared by every recorder of a case, so the order of calls across
  // listeners shows in one vector.
  Recorder(std::vector<std::string>* log, std::string name) : log(log), name(std::move(name)) {}
  void OnUSBDeviceArrival() override { log->push_back(name + " arrival"); }
  void OnUSBDeviceRemoved() override { log->push_back(name + " removed"); }
  std::vector<std::string>* log;
  std::string name;
};

// What a device list was asked, and the listener it was given.
struct DeviceListState {
  // `Present` returns `answers[min(looks, size-1)]`; with three answers, the fifth look gets the
  // third.
  std::vector<std::vector<UsbDevice>> answers;  // one per look; the last repeats
  int looks = 0;
  int events = 0;
  std::set<std::string> heard;  // "<change> <devpath>" of every event heard
  platform::UsbDevices::Listener listener;
};

// The device list a case scripts.
class ScriptedDevices : public platform::UsbDevices {
 public:
  explicit ScriptedDevices(DeviceListState* state) : state_(state) {}
  std::vector<UsbDevice> Present() override {
    const auto& answers = state_->answers;
    // `looks` counts every call, even past the script's end. When `answers` is empty, `size()-1`
    // wraps, but the next line returns an empty list without indexing.
    const size_t at = std::min<size_t>(state_->looks++, answers.size() - 1);
    return answers.empty() ? std::vector<UsbDevice>() : answers[at];
  }
  // The listener is kept so a case can call it directly, standing in for a device event.
  bool Watch(Listener listener) override {
    state_->listener = std::move(listener);
    return true;
  }

 private:
  DeviceListState* state_;
};

// Every arrival is announced with the mouse, so the outcome depends only on what `Present`
// reports. The search stops at the first look that finds the adapter and gives up after five. The
// sixth answer of the last case is never read.
TEST(UsbDeviceWatcher, AnArrivalLooksUpToFiveTimesForTheAdapter) {
  struct Case {
    const char* label;
    std::vector<std::vector<UsbDevice>> answers;
    int looks;
    bool arrival;
  };
  const UsbDevice unnamed = With(kAdapter, "");
  const Case cases[] = {
      {"a mouse", {{kMouse}}, 5, false},
      {"the adapter ready at once", {{kMouse, kAdapter}}, 1, true},
      {"the adapter named on the third look, in lower case",
       {{unnamed}, {unnamed}, {With(kAdapter, "kaldero ecm/rndis")}},
       3,
       true},
      {"the adapter's name inside a longer one", {{With(kAdapter, "Acme KALDERO ECM/RNDIS Gadget")}}, 1, true},
      {"the ids in upper case",
       {{UsbDevice{"/devices/1-1", "0525", "A4A2", "525/a4a2/100", "Kaldero ECM/RNDIS"}}},
       1,
       true},
      {"the adapter's ids with another description", {{With(kAdapter, "Other Gadget")}}, 5, false},
      {"the adapter's description with other ids", {{With(kMouse, "Kaldero ECM/RNDIS")}}, 5, false},
      {"named only after the fifth look",
       {{unnamed}, {unnamed}, {unnamed}, {unnamed}, {unnamed}, {kAdapter}},
       5,
       false},
  };
  for (const Case& c : cases) {
    DeviceListState state;
    state.answers = c.answers;
    UsbDeviceWatcher watcher(std::make_unique<ScriptedDevices>(&state), kFast);
    std::vector<std::string> log;
    Recorder first(&log, "first"), second(&log, "second");
    // Both listeners are told, in the order they registered, as the expected log shows.
    ASSERT_TRUE(watcher.Register(&first) && watcher.Register(&second)) << c.label;
    state.listener(Change::kArrived, kMouse);
    // The looks after the first run on main-context timers, so the case turns the context until no
    // search is left.
    ASSERT_TRUE(RunUntil([&] { return watcher.searches_pending() == 0; })) << c.label << ": the search never ended";
    EXPECT_EQ(state.looks, c.looks) << c.label;
    const std::vector<std::string> told =
        c.arrival ? std::vector<std::string>{"first arrival", "second arrival"} : std::vector<std::string>{};
    EXPECT_EQ(log, told) << c.label;
  }
}

// A removal looks once, at once. It is told only when no present device matches by both ids and
// description, so an adapter at another devpath still counts, and an id-only match does not.
TEST(UsbDeviceWatcher, RemovalIsToldOnlyWhenNoAdapterIsLeft) {
  struct Case {
    const char* label;
    UsbDevice removed;
    std::vector<UsbDevice> present;
    bool removal;
  };
  const Case cases[] = {
      {"the adapter, none left", kAdapter, {kMouse}, true},
      {"one of two adapters", kAdapter, {With(kAdapter, "Kaldero ECM/RNDIS", "/devices/1-3")}, false},
      {"the adapter, one with its ids but another description left", kAdapter, {With(kAdapter, "Other")}, true},
      {"a mouse, no adapter at all", kMouse, {}, false},
  };
  for (const Case& c : cases) {
    DeviceListState state;
    state.answers = {c.present};
    UsbDeviceWatcher watcher(std::make_unique<ScriptedDevices>(&state), kFast);
    std::vector<std::string> log;
    Recorder listener(&log, "window");
    ASSERT_TRUE(watcher.Register(&listener));
    state.listener(Change::kRemoved, c.removed);
    EXPECT_EQ(log, c.removal ? std::vector<std::string>{"window removed"} : std::vector<std::string>{}) << c.label;
    // A removal must never start a retrying search.
    EXPECT_EQ(watcher.searches_pending(), 0u) << c.label << ": a removal started a search";
  }
}

// Leading zeros in the vendor or bcd part are accepted, and hex case is ignored. The vendor must
// be the path's first part exactly, so "10525" or a leading slash fails. The third part may be
// absent.
TEST(UsbDeviceWatcher, AdapterPathsNameTheAdapterInEitherCase) {
  const std::pair<const char*, bool> cases[] = {
      {"525/a4a2/100", true},
      {"525/A4A2/100", true},
      {"0525/a4a2/0100", true},
      {"525/a4a2", true},
      {"525/a4a3/100", false},
      {"46d/c077/7200", false},
      {"", false},
      {"525", false},
      {"x525/a4a2/1", false},
      {"/525/a4a2", false},
      {"525//a4a2", false},
      {"10525/a4a2/1", false},
  };
  for (const auto& c : cases) EXPECT_EQ(UsbDeviceWatcher::IsWiredAdapterPath(c.first), c.second) << c.first;
}

// An hour between looks keeps both searches pending. Destroying the watcher must cancel them, or
// their timers would fire later on the main context.
TEST(UsbDeviceWatcher, SearchesStillToComeEndWithTheWatcher) {
  DeviceListState state;
  state.answers = {{kMouse}};
  std::vector<std::string> log;
  Recorder listener(&log, "window");
  {
    UsbDeviceWatcher watcher(std::make_unique<ScriptedDevices>(&state), std::chrono::hours(1));
    ASSERT_TRUE(watcher.Register(&listener));
    state.listener(Change::kArrived, kMouse);
    state.listener(Change::kArrived, kMouse);
    EXPECT_EQ(watcher.searches_pending(), 2u);
  }
  // Any search still running would now find the adapter, count a look and tell an arrival.
  state.answers = {{kAdapter}};
  // Drains every ready source so that cancelled timers, had they survived, would fire here.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  // Two arrivals made exactly one immediate look each; a third look would mean a timer outlived
  // the watcher.
  EXPECT_EQ(state.looks, 2) << "a search ran after its watcher had gone";
  EXPECT_TRUE(log.empty());
}

// udev's device list with its looks and heard events counted.
class CountedDevices : public platform::UsbDevices {
 public:
  // Wraps the real udev list from `OpenUsbDevices`, adding counts and passing every call through.
  explicit CountedDevices(DeviceListState* state) : state_(state), udev_(platform::OpenUsbDevices()) {}
  std::vector<UsbDevice> Present() override {
    ++state_->looks;
    return udev_->Present();
  }
  bool Watch(Listener listener) override {
    // The wrapper captures `this` and `state_`, so both must outlive the watcher's udev watch.
    return udev_->Watch([this, listener](Change change, const UsbDevice& device) {
      ++state_->events;
      // The set absorbs the duplicate copies umockdev delivers, while `events` counts every copy.
      state_->heard.insert((change == Change::kArrived ? "add " : "remove ") + device.devpath);
      listener(change, device);
    });
  }

 private:
  DeviceListState* state_;
  std::unique_ptr<platform::UsbDevices> udev_;
};

using tovanatest::InUmockdev;

TEST(UsbDeviceWatcherUdev, HearsTheAdapterComeAndGo) {
  // Outside the umockdev wrapper there is no test bed, so the case passes without checks.
  if (!InUmockdev()) return;
  UMockdevTestbed* bed = umockdev_testbed_new();
  DeviceListState state;
  UsbDeviceWatcher watcher(std::make_unique<CountedDevices>(&state), kFast);
  std::vector<std::string> log;
  Recorder window(&log, "window");
  ASSERT_TRUE(watcher.Register(&window));

  // A device of the bed, announced as the kernel would.
  auto plug = [&](const char* name, const char* vendor, const char* product, const char* description,
                  const char* product_path) {
    // The first list after the subsystem holds sysfs attributes and the second holds udev
    // properties, each ending in nullptr. The PRODUCT property is the path the watcher can check.
    gchar* path =
        umockdev_testbed_add_device(bed, "usb", name, nullptr, "idVendor", vendor, "idProduct", product, "product",
                                    description, nullptr, "DEVTYPE", "usb_device", "PRODUCT", product_path, nullptr);
    umockdev_testbed_uevent(bed, path, "add");
    std::string syspath = path;
    g_free(path);
    return syspath;
  };
  // The kernel's event goes out as the device leaves; udev reads it after.
  auto unplug = [&](const std::string& syspath) {
    umockdev_testbed_uevent(bed, syspath.c_str(), "remove");
    umockdev_testbed_remove_device(bed, syspath.c_str());
  };
  // umockdev hands each event to the monitor twice, so the steps count the
  // distinct events heard, and wait until every copy is read (nothing left
  // ready on the main context) and its searches have ended.
  auto settle = [&](size_t distinct) {
    return RunUntil([&] {
      return state.heard.size() == distinct && watcher.searches_pending() == 0 && !g_main_context_pending(nullptr);
    });
  };
  auto only = [&](const std::string& what) {
    // Each copy of an event may tell the listener, so this asks for at least one line and no other
    // kind of line.
    return !log.empty() && std::all_of(log.begin(), log.end(), [&](const std::string& line) { return line == what; });
  };

  const std::string mouse = plug("1-1", "046d", "c077", "USB Optical Mouse", "46d/c077/7200");
  ASSERT_TRUE(settle(1)) << "the mouse's arrival was not heard";
  // Each copy of the mouse's arrival started its own search of five fruitless looks.
  EXPECT_EQ(state.looks, 5 * state.events) << "a mouse: five looks for each arrival heard";
  const std::string other = plug("1-2", "0525", "a4a2", "Other Gadget", "525/a4a2/100");
  ASSERT_TRUE(settle(2));
  EXPECT_TRUE(log.empty()) << "the adapter's ids with another description were taken for the adapter";

  const std::string adapter = plug("1-3", "0525", "a4a2", "Kaldero ECM/RNDIS", "525/a4a2/100");
  ASSERT_TRUE(settle(3));
  EXPECT_TRUE(only("window arrival")) << "the adapter's arrival";
  // A second adapter with upper-case ids and description, which must still count as an adapter
  // when the first-plugged one's removal is judged.
  const std::string second = plug("1-4", "0525", "A4A2", "KALDERO ECM/RNDIS", "525/a4a2/100");
  ASSERT_TRUE(settle(4));
  // Only what the removals tell should be in the log from here on.
  log.clear();

  unplug(second);
  ASSERT_TRUE(settle(5));
  unplug(mouse);
  ASSERT_TRUE(settle(6));
  // Removing the second adapter and the mouse leaves the first adapter present, so no removal may
  // be told.
  EXPECT_TRUE(log.empty()) << "a removal told while an adapter stays";
  unplug(adapter);
  ASSERT_TRUE(settle(7));
  EXPECT_TRUE(only("window removed")) << "the last adapter's removal";
  // Releases the test bed, whose devices stay in its sysfs until then.
  g_object_unref(bed);
}

}  // namespace
