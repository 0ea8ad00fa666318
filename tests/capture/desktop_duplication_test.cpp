// The desktop-duplication helper library on a private Xvfb, loaded by path
// and called through its three C entry points: the same bytes as the screen,
// "no change" on a still desktop, a new frame after a change.
#include <dlfcn.h>
#include <gtest/gtest.h>
// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>
#include <vector>

#include "capture/CaptureDXGI.h"
#include "test_support.h"
#include "xvfb_display.h"

namespace {

using LogFunction = void (*)(const wchar_t*);
using InitFn = intptr_t (*)(void*, int, int, int, LogFunction, int);
using UninitFn = void (*)(intptr_t);
using DuplicateFn = int (*)(intptr_t, uint8_t*, int, int*, int*, uint8_t*, int, uint8_t*);

// Holds each text the helper library logs through CollectMessage. It is global because the library
// takes a plain function pointer with no context. The test clears it before the failing Init, so
// its last entry comes from that call.
std::vector<std::wstring> g_messages;
void CollectMessage(const wchar_t* text) { g_messages.emplace_back(text); }

// Paints the whole root window with a pattern built from the seed, so two seeds give two different
// desktops. Pixel i is (i * 2654435761) ^ seed, masked to its low 24 bits.
void Fill(Display* display, uint32_t seed, int width, int height) {
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint32_t>((i * 2654435761u) ^ seed) & 0xffffff;
  int screen = DefaultScreen(display);
  // The XImage borrows the vector's storage: a bitmap pad of 32 bits and a row of width * 4 bytes
  // match one uint32_t per pixel.
  XImage* image = XCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen), ZPixmap, 0,
                               reinterpret_cast<char*>(pixels.data()), width, height, 32, width * 4);
  XPutImage(display, DefaultRootWindow(display), DefaultGC(display, screen), image, 0, 0, 0, 0, width, height);
  // Detaches the borrowed pixels first, so XDestroyImage frees only the image struct and leaves
  // the vector to free its own memory.
  image->data = nullptr;
  XDestroyImage(image);
  // Waits until the server has drawn the pixels, so the next grab cannot race the put.
  XSync(display, False);
}

TEST(DesktopDuplication, SameBytesThenNoChangeUntilTheDesktopChanges) {
  testsupport::XvfbDisplay xvfb(320, 240);
  ASSERT_TRUE(xvfb.ok());
  Display* display = XOpenDisplay(xvfb.name().c_str());
  ASSERT_NE(display, nullptr);
  void* library = dlopen(DUPLICATION_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto init = reinterpret_cast<InitFn>(dlsym(library, "Init"));
  auto uninit = reinterpret_cast<UninitFn>(dlsym(library, "Uninit"));
  auto duplicate = reinterpret_cast<DuplicateFn>(dlsym(library, "DuplicateDesktop"));
  ASSERT_TRUE(init && uninit && duplicate);

  g_messages.clear();
  // The flag 1 asks for the extension display. Xvfb has only its primary output, so Init must
  // return a zero handle and log a line containing "Failed".
  EXPECT_EQ(init(nullptr, 1, 320, 240, CollectMessage, 1), 0) << "no extension display here";
  ASSERT_FALSE(g_messages.empty());
  EXPECT_NE(g_messages.back().find(L"Failed"), std::wstring::npos);

  // Paints known content before Init, so the first grab has something to compare against.
  Fill(display, 0x123456, 320, 240);
  intptr_t handle = init(nullptr, 0, 320, 240, CollectMessage, 1);
  ASSERT_NE(handle, 0);
  std::vector<uint8_t> buffer(320 * 240 * 4);
  int pitch = 0, ignored = 0;
  uint8_t reinit = 0, cursor = 1;
  // Returns 1 when a new frame was written to the buffer, and 0 when nothing changed.
  auto grab = [&] {
    return duplicate(handle, buffer.data(), static_cast<int>(buffer.size()), &pitch, &ignored, &reinit, 0, &cursor);
  };
  // Reads the root window back pixel by pixel and lays each one out low byte first (blue, green,
  // red), with the fourth byte left 0, to match the layout of the buffer.
  auto screenBytes = [&] {
    XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, 320, 240, AllPlanes, ZPixmap);
    std::vector<uint8_t> bytes(buffer.size());
    for (int row = 0; row < 240; ++row)
      for (int col = 0; col < 320; ++col) {
        uint32_t p = static_cast<uint32_t>(XGetPixel(image, col, row));
        uint8_t* out = &bytes[(row * 320 + col) * 4];
        out[0] = p & 0xff, out[1] = (p >> 8) & 0xff, out[2] = (p >> 16) & 0xff;
      }
    XDestroyImage(image);
    return bytes;
  };
  // Takes a copy, so zeroing the fourth byte of each pixel does not touch the capture buffer that
  // later grabs reuse.
  auto colourBytes = [](std::vector<uint8_t> bytes) {
    for (size_t i = 3; i < bytes.size(); i += 4) bytes[i] = 0;  // the fourth byte is not read
    return bytes;
  };

  ASSERT_EQ(grab(), 1);
  // The helper reports its pitch in pixels, here 320. Through CaptureDXGI the same screen reports
  // 320 * 4 bytes.
  EXPECT_EQ(pitch, 320);
  EXPECT_TRUE(colourBytes(buffer) == screenBytes()) << "first frame differs from the screen";
  EXPECT_EQ(grab(), 0) << "still desktop must report no change";
  EXPECT_EQ(reinit, 0);

  // A different seed changes the desktop, so the next grab must report a new frame again.
  Fill(display, 0xabcdef, 320, 240);
  ASSERT_EQ(grab(), 1);
  EXPECT_TRUE(colourBytes(buffer) == screenBytes()) << "frame after the change differs from the screen";
  EXPECT_EQ(grab(), 0);
  // A buffer too small is refused before anything is written.
  EXPECT_EQ(duplicate(handle, buffer.data(), 100, &pitch, &ignored, &reinit, 0, &cursor), 0);

  // Uninit runs before dlclose, because its code lives in the library that dlclose unloads.
  uninit(handle);
  dlclose(library);
  XCloseDisplay(display);
}

TEST(CaptureDXGI, GrabsThroughTheHelperAndKeepsTheLastFrameWhenNothingChanged) {
  testsupport::XvfbDisplay xvfb(320, 240);
  ASSERT_TRUE(xvfb.ok());
  CaptureDXGI source(DUPLICATION_LIBRARY);
  // Init loads the helper. ReInit(false, 1) then succeeds on Xvfb's single output, which
  // ReInit(true, 1) below does not.
  ASSERT_TRUE(source.DXGI_Init(0));
  ASSERT_TRUE(source.DXGI_ReInit(false, 1));
  const uint8_t* frame = nullptr;
  int pitch = 0, kind = 0;
  bool bottomUp = true;
  uint8_t cursor = 1;
  source.capture_one_frame_dxgi(&frame, &pitch, &kind, &bottomUp, &cursor);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(pitch, 320 * 4);
  // Kind 1 with bottomUp false means a frame was delivered with its rows top-down.
  EXPECT_EQ(kind, 1);
  EXPECT_FALSE(bottomUp);
  // Nothing changed: the outputs stay as they were.
  pitch = -1;
  source.capture_one_frame_dxgi(&frame, &pitch, &kind, &bottomUp, &cursor);
  EXPECT_EQ(pitch, -1);
  // Xvfb's one output is the primary: no extension display, marked failed.
  CaptureDXGI::TakeFailureMark();
  EXPECT_FALSE(source.DXGI_ReInit(true, 1));
  EXPECT_TRUE(CaptureDXGI::TakeFailureMark());
  EXPECT_FALSE(CaptureDXGI::TakeFailureMark());
  EXPECT_TRUE(source.DXGI_Uninit());
}

TEST(CaptureDXGI, FailedLoadHoldsNothingSoALaterLoadWorks) {
  DesktopDuplicationApi api;
  // A missing file and a bare library name are both refused with -1. After the refusals no module
  // is held, so the next Load with the absolute path still succeeds.
  EXPECT_EQ(api.Load("/nonexistent/libDesktopDuplication.so"), -1);
  EXPECT_EQ(api.Load("libDesktopDuplication.so"), -1) << "only absolute paths";
  EXPECT_EQ(api.module, nullptr);
  EXPECT_EQ(api.Load(DUPLICATION_LIBRARY), 0);
  EXPECT_NE(api.DuplicateDesktop, nullptr);
  // Unload clears both the module and the entry points, so stale pointers cannot be called
  // afterwards.
  api.Unload();
  EXPECT_EQ(api.Init, nullptr);
  EXPECT_EQ(api.module, nullptr);
}

TEST(CaptureDXGI, OnlyTheCaseSensitiveWordFailedMarksTheRound) {
  testsupport::LogCapture log;
  CaptureDXGI::TakeFailureMark();
  // Lowercase "failed" leaves the mark unset; only "Failed" sets it. Either way the text is logged
  // as "[JL_WARN]<text> - [log_function]".
  CaptureDXGI::LogFunction(L"duplication failed quietly");
  EXPECT_FALSE(CaptureDXGI::TakeFailureMark());
  CaptureDXGI::LogFunction(L"AcquireNextFrame Failed");
  EXPECT_TRUE(CaptureDXGI::TakeFailureMark());
  EXPECT_TRUE(log.Contains("[JL_WARN]AcquireNextFrame Failed - [log_function]"));
}

}  // namespace
