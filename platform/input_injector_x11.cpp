// X11 backing of the input injector: XTest for the pointer, a uinput touch
// screen for touch contacts.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/input_injector.h"
#include "platform/x11_connection.h"
#include "platform/x11_extension_claim.h"

namespace platform {
namespace {

constexpr const char* kUinputPath = "/dev/uinput";

// A multi-touch screen made through uinput, spanning the X screen.
class UinputTouchScreen {
 public:
  ~UinputTouchScreen() {
    if (fd_ >= 0) {
      ioctl(fd_, UI_DEV_DESTROY);
      close(fd_);
    }
  }

  bool Create(int max_contacts, int width, int height) {
    int fd = open(kUinputPath, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ioctl(fd, UI_SET_EVBIT, EV_KEY) == 0 && ioctl(fd, UI_SET_KEYBIT, BTN_TOUCH) == 0 &&
              ioctl(fd, UI_SET_EVBIT, EV_ABS) == 0 && ioctl(fd, UI_SET_PROPBIT, INPUT_PROP_DIRECT) == 0;
    struct Axis {
      int code, max;
    } axes[] = {{ABS_X, width - 1},
                {ABS_Y, height - 1},
                {ABS_MT_SLOT, max_contacts - 1},
                {ABS_MT_TRACKING_ID, 65535},
                {ABS_MT_POSITION_X, width - 1},
                {ABS_MT_POSITION_Y, height - 1}};
    for (const Axis& axis : axes) {
      uinput_abs_setup setup{};
      setup.code = static_cast<__u16>(axis.code);
      setup.absinfo.maximum = std::max(axis.max, 1);
      ok = ok && ioctl(fd, UI_SET_ABSBIT, axis.code) == 0 && ioctl(fd, UI_ABS_SETUP, &setup) == 0;
    }
    uinput_setup device{};
    device.id.bustype = BUS_VIRTUAL;
    std::strncpy(device.name, "Tovana remote touch", sizeof device.name - 1);
    ok = ok && ioctl(fd, UI_DEV_SETUP, &device) == 0 && ioctl(fd, UI_DEV_CREATE) == 0;
    if (!ok) {
      close(fd);
      return false;
    }
    fd_ = fd;
    slots_ = max_contacts;
    return true;
  }

  bool ready() const { return fd_ >= 0; }

  bool Inject(const TouchContact* contacts, int count) {
    if (fd_ < 0) return false;
    std::vector<input_event> events;
    for (int i = 0; i < count; ++i) {
      const TouchContact& c = contacts[i];
      if (c.phase == TouchContact::Phase::kNone) continue;
      int slot = SlotOf(c.id, c.phase != TouchContact::Phase::kUp);
      if (slot < 0) continue;
      Add(&events, EV_ABS, ABS_MT_SLOT, slot);
      if (c.phase == TouchContact::Phase::kUp) {
        Add(&events, EV_ABS, ABS_MT_TRACKING_ID, -1);
        slot_of_id_.erase(c.id);
        continue;
      }
      if (c.phase == TouchContact::Phase::kDown) Add(&events, EV_ABS, ABS_MT_TRACKING_ID, next_tracking_id_++ & 0xFFFF);
      Add(&events, EV_ABS, ABS_MT_POSITION_X, c.x);
      Add(&events, EV_ABS, ABS_MT_POSITION_Y, c.y);
      Add(&events, EV_ABS, ABS_X, c.x);
      Add(&events, EV_ABS, ABS_Y, c.y);
    }
    Add(&events, EV_KEY, BTN_TOUCH, slot_of_id_.empty() ? 0 : 1);
    Add(&events, EV_SYN, SYN_REPORT, 0);
    size_t bytes = events.size() * sizeof(input_event);
    return write(fd_, events.data(), bytes) == static_cast<ssize_t>(bytes);
  }

 private:
  static void Add(std::vector<input_event>* events, int type, int code, int value) {
    input_event e{};
    e.type = static_cast<__u16>(type);
    e.code = static_cast<__u16>(code);
    e.value = value;
    events->push_back(e);
  }

  // Slot of a contact; a new contact takes the lowest free slot.
  int SlotOf(int id, bool create) {
    auto it = slot_of_id_.find(id);
    if (it != slot_of_id_.end()) return it->second;
    if (!create) return -1;
    for (int slot = 0; slot < slots_; ++slot) {
      bool used = std::any_of(slot_of_id_.begin(), slot_of_id_.end(),
                              [slot](const auto& entry) { return entry.second == slot; });
      if (!used) return slot_of_id_[id] = slot;
    }
    return -1;
  }

  int fd_ = -1;
  int slots_ = 0;
  int next_tracking_id_ = 1;
  std::map<int, int> slot_of_id_;
};

class X11InputInjector : public InputInjector {
 public:
  explicit X11InputInjector(std::string display) : connection_(std::move(display)) {}

  void MoveRelative(int dx, int dy) override {
    Call call(*this);
    if (Open() == nullptr) return;
    XTestFakeRelativeMotionEvent(display_, dx, dy, CurrentTime);
    XFlush(display_);
  }

  void MoveAbsolute(int x, int y) override {
    Call call(*this);
    if (Open() == nullptr) return;
    int screen = DefaultScreen(display_);
    XTestFakeMotionEvent(display_, screen, ToPixel(x, DisplayWidth(display_, screen)),
                         ToPixel(y, DisplayHeight(display_, screen)), CurrentTime);
    XFlush(display_);
  }

  void Button(MouseButton button, bool down) override {
    Call call(*this);
    if (Open() == nullptr) return;
    unsigned number = button == MouseButton::kLeft ? 1 : button == MouseButton::kMiddle ? 2 : 3;
    XTestFakeButtonEvent(display_, number, down ? True : False, CurrentTime);
    XFlush(display_);
  }

  void Wheel(int delta) override {
    Call call(*this);
    if (Open() == nullptr) return;
    // X reports the wheel as buttons 4 (away from the user) and 5, one click
    // per notch.
    unsigned number = delta > 0 ? 4 : 5;
    int notches = std::max(1, std::abs(delta) / 120);
    for (int i = 0; i < notches && delta != 0; ++i) {
      XTestFakeButtonEvent(display_, number, True, CurrentTime);
      XTestFakeButtonEvent(display_, number, False, CurrentTime);
    }
    XFlush(display_);
  }

  bool GetCursorPos(int* x, int* y) override {
    Call call(*this);
    if (Open() == nullptr) return false;
    Window root = DefaultRootWindow(display_), root_out = 0, child = 0;
    int win_x = 0, win_y = 0;
    unsigned mask = 0;
    return XQueryPointer(display_, root, &root_out, &child, x, y, &win_x, &win_y, &mask) != False;
  }

  bool HasTouchInjection() const override { return access(kUinputPath, W_OK) == 0; }

  // The touch screen is made at the first injection, spanning the X screen
  // of that moment; a failed attempt is tried again at the next one.
  bool InitTouch(int max_contacts) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (max_contacts <= 0 || !HasTouchInjection()) return false;
    if (touch_slots_ == 0) touch_slots_ = max_contacts;
    return true;
  }

  bool InjectTouch(const TouchContact* contacts, int count) override {
    Call call(*this);
    if (count < 0 || touch_slots_ == 0) return false;
    if (!touch_.ready()) {
      if (Open() == nullptr) return false;
      int screen = DefaultScreen(display_);
      if (!touch_.Create(touch_slots_, DisplayWidth(display_, screen), DisplayHeight(display_, screen))) return false;
    }
    return touch_.Inject(contacts, count);
  }

 private:
  // One call: the injector's lock and an extension claim. A connection whose
  // server went away during the call is closed at its end, on this thread
  // (Xlib keeps a lost connection locked for the thread that found it lost);
  // the next call opens anew.
  class Call {
   public:
    explicit Call(X11InputInjector& injector) : injector_(injector), lock_(injector.mutex_) {}
    ~Call() { injector_.connection_.CloseIfLost(); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

   private:
    X11InputInjector& injector_;
    std::lock_guard<std::mutex> lock_;
    X11ExtensionClaim claim_;
  };

  // The display is opened on first use, so that making an injector (as the
  // control engine does when it is built), or preparing touch, touches no X
  // server and no device; a failed open is tried again at the next call.
  // Sets display_ for the call. Under mutex_.
  Display* Open() {
    display_ = connection_.Get();
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (display_ != nullptr && !XTestQueryExtension(display_, &event_base, &error_base, &major, &minor)) {
      connection_.Close();
      display_ = nullptr;
    }
    return display_;
  }

  // 0 maps to the first pixel and 65535 to the last, rounded to the nearest.
  static int ToPixel(int units, int extent) {
    long clamped = std::clamp(units, 0, 65535);
    return static_cast<int>((clamped * (extent - 1) + 32767) / 65535);
  }

  std::mutex mutex_;
  X11Connection connection_;
  Display* display_ = nullptr;  // the connection's display during a call
  int touch_slots_ = 0;         // set by InitTouch
  UinputTouchScreen touch_;
};

}  // namespace

std::unique_ptr<InputInjector> CreateInputInjector(const std::string& display) {
  return std::make_unique<X11InputInjector>(display);
}

}  // namespace platform
