#include "capture/OvCapture.h"

#include "platform/displays.h"

namespace {

std::atomic<bool> g_cursorFlag{false};

}  // namespace

OvCapture* OvCapture::GetInstance() {
  static OvCapture* instance = new OvCapture();
  return instance;
}

bool OvCapture::GetCursorFlag() { return g_cursorFlag.load(); }

void OvCapture::SetCursorFlag(bool visible) { g_cursorFlag = visible; }

int OvCapture::GetFrameWidth() {
  int width = 0, height = 0;
  platform::PrimaryDisplaySize(&width, &height);
  return width;
}

int OvCapture::GetFrameHeight() {
  int width = 0, height = 0;
  platform::PrimaryDisplaySize(&width, &height);
  return height;
}
