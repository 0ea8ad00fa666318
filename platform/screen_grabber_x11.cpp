// X11 backing of the screen grabber: one connection of its own (the grabber
// is used by one thread), XShm images reused while the size stays.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>

#include "platform/screen_grabber.h"
#include "platform/x11_connection.h"
#include "platform/x11_errors.h"
#include "platform/x11_extension_claim.h"

namespace platform {
namespace {

class X11ScreenGrabber : public ScreenGrabber {
 public:
  explicit X11ScreenGrabber(std::string display) : connection_(std::move(display)) {}
  ~X11ScreenGrabber() override {
    X11ExtensionClaim claim;
    DropShm();
  }

  bool Geometry(uintptr_t window, WindowGeometry* out) override {
    X11ExtensionClaim claim;
    Display* display = Open();
    if (display == nullptr) return false;
    bool read = ReadGeometry(display, Target(display, window), out);
    return Finish(read ? GrabOutcome::ok : GrabOutcome::error) == GrabOutcome::ok;
  }

  GrabOutcome Grab(uintptr_t window, int x, int y, int width, int height, uint8_t* out, size_t pitch) override {
    if (width <= 0 || height <= 0 || pitch < static_cast<size_t>(width) * 4) return GrabOutcome::error;
    X11ExtensionClaim claim;
    Display* display = Open();
    if (display == nullptr) return GrabOutcome::reinit;
    return Finish(GrabFrom(display, window, x, y, width, height, out, pitch));
  }

 private:
  GrabOutcome GrabFrom(Display* display, uintptr_t window, int x, int y, int width, int height, uint8_t* out,
                       size_t pitch) {
    Window target = Target(display, window);
    WindowGeometry geometry;
    if (!ReadGeometry(display, target, &geometry)) return GrabOutcome::error;
    // X refuses a rectangle reaching outside the window: read the part
    // inside, and leave the rest black.
    int left = std::max(x, 0), top = std::max(y, 0);
    int right = std::min(x + width, geometry.width), bottom = std::min(y + height, geometry.height);
    for (int row = 0; row < height; ++row) std::memset(out + row * pitch, 0, static_cast<size_t>(width) * 4);
    if (right <= left || bottom <= top) return GrabOutcome::ok;
    int w = right - left, h = bottom - top;
    uint8_t* dst = out + static_cast<size_t>(top - y) * pitch + static_cast<size_t>(left - x) * 4;
    return GrabInside(display, target, left, top, w, h, dst, pitch);
  }

  Display* Open() {
    InstallXErrorRecorder();
    bool was_open = opened_;
    Display* display = connection_.Get();
    opened_ = display != nullptr;
    if (opened_ && !was_open) {
      shm_usable_ = XShmQueryExtension(display) != False;
    }
    return display;
  }

  // The end of every use. A server that went away fails the use, which asks
  // the caller to rebuild: the connection is closed now, on the thread that
  // found it lost, with what was made on that server dropped without asking
  // it (the shared segment went with it), and the next use opens anew.
  GrabOutcome Finish(GrabOutcome outcome) {
    if (!connection_.Lost()) return outcome;
    attached_display_ = nullptr;
    DropShm();
    connection_.Close();
    opened_ = false;
    return GrabOutcome::reinit;
  }

  static Window Target(Display* display, uintptr_t window) {
    return window == 0 ? DefaultRootWindow(display) : static_cast<Window>(window);
  }

  static bool ReadGeometry(Display* display, Window window, WindowGeometry* out) {
    LastXError() = 0;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || LastXError() != 0) return false;
    Window child = 0;
    int rx = 0, ry = 0;
    if (!XTranslateCoordinates(display, window, attributes.root, 0, 0, &rx, &ry, &child)) return false;
    *out = {rx, ry, attributes.width, attributes.height};
    return true;
  }

  // 32-bit pixels with red in the third byte: what the copy below expects.
  static bool UsableImage(const XImage* image) {
    return image->bits_per_pixel == 32 && image->red_mask == 0xff0000 && image->green_mask == 0xff00 &&
           image->blue_mask == 0xff && image->byte_order == LSBFirst;
  }

  static void CopyRows(const XImage* image, int w, int h, uint8_t* dst, size_t pitch) {
    for (int row = 0; row < h; ++row) {
      std::memcpy(dst + row * pitch, image->data + static_cast<size_t>(row) * image->bytes_per_line,
                  static_cast<size_t>(w) * 4);
    }
  }

  GrabOutcome GrabInside(Display* display, Window window, int x, int y, int w, int h, uint8_t* dst, size_t pitch) {
    if (shm_usable_ && EnsureShm(display, w, h)) {
      LastXError() = 0;
      Bool got = XShmGetImage(display, window, shm_image_, x, y, AllPlanes);
      XSync(display, False);
      if (got && LastXError() == 0 && UsableImage(shm_image_)) {
        CopyRows(shm_image_, w, h, dst, pitch);
        return GrabOutcome::ok;
      }
    }
    // The server refused to share memory (a remote server, or its limits):
    // the image comes over the connection instead.
    LastXError() = 0;
    XImage* image =
        XGetImage(display, window, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
    if (image == nullptr || LastXError() != 0) {
      if (image != nullptr) XDestroyImage(image);
      return GrabOutcome::error;
    }
    bool usable = UsableImage(image);
    if (usable) CopyRows(image, w, h, dst, pitch);
    XDestroyImage(image);
    return usable ? GrabOutcome::ok : GrabOutcome::error;
  }

  // One shared image of exactly w x h, made again when the size changes; a
  // server that refuses the segment turns shared memory off for good.
  bool EnsureShm(Display* display, int w, int h) {
    if (shm_image_ != nullptr && shm_image_->width == w && shm_image_->height == h) return true;
    DropShm();
    Visual* visual = DefaultVisual(display, DefaultScreen(display));
    int depth = DefaultDepth(display, DefaultScreen(display));
    shm_image_ = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &shm_info_,
                                 static_cast<unsigned>(w), static_cast<unsigned>(h));
    if (shm_image_ == nullptr) return shm_usable_ = false;
    size_t bytes = static_cast<size_t>(shm_image_->bytes_per_line) * h;
    shm_info_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shm_info_.shmid < 0) {
      DropShm();
      return shm_usable_ = false;
    }
    shm_info_.shmaddr = shm_image_->data = static_cast<char*>(shmat(shm_info_.shmid, nullptr, 0));
    shm_info_.readOnly = False;
    // Marked for removal at once: the segment goes with the last detach,
    // also when this process dies.
    shmctl(shm_info_.shmid, IPC_RMID, nullptr);
    if (shm_info_.shmaddr == reinterpret_cast<char*>(-1)) {
      shm_info_.shmaddr = nullptr;
      DropShm();
      return shm_usable_ = false;
    }
    LastXError() = 0;
    Bool attached = XShmAttach(display, &shm_info_);
    XSync(display, False);
    if (!attached || LastXError() != 0) {
      DropShm();
      return shm_usable_ = false;
    }
    attached_display_ = display;
    return true;
  }

  void DropShm() {
    if (attached_display_ != nullptr) {
      XShmDetach(attached_display_, &shm_info_);
      XSync(attached_display_, False);
      attached_display_ = nullptr;
    }
    if (shm_info_.shmaddr != nullptr) shmdt(shm_info_.shmaddr);
    shm_info_ = {};
    if (shm_image_ != nullptr) {
      shm_image_->data = nullptr;
      XDestroyImage(shm_image_);
      shm_image_ = nullptr;
    }
  }

  X11Connection connection_;
  bool opened_ = false;
  bool shm_usable_ = false;
  XImage* shm_image_ = nullptr;
  XShmSegmentInfo shm_info_{};
  Display* attached_display_ = nullptr;
};

}  // namespace

std::unique_ptr<ScreenGrabber> CreateScreenGrabber(std::string display) {
  return std::make_unique<X11ScreenGrabber>(std::move(display));
}

}  // namespace platform
