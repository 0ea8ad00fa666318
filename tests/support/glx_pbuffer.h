#pragma once
// A current GLX context drawing into an off-screen buffer of the given
// size on the display DISPLAY names (Mesa's software GL under Xvfb). Include
// it after other headers: X11's macros (None, Bool) clash with their names.
#include <GL/gl.h>
#include <GL/glx.h>

namespace testsupport {

class GlxPbuffer {
 public:
  GlxPbuffer(int width, int height) {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    const int attributes[] = {GLX_DRAWABLE_TYPE,
                              GLX_PBUFFER_BIT,
                              GLX_RENDER_TYPE,
                              GLX_RGBA_BIT,
                              GLX_RED_SIZE,
                              8,
                              GLX_GREEN_SIZE,
                              8,
                              GLX_BLUE_SIZE,
                              8,
                              GLX_DEPTH_SIZE,
                              16,
                              None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(display_, DefaultScreen(display_), attributes, &count);
    if (!configs || count == 0) return;
    const int pbuffer_attributes[] = {GLX_PBUFFER_WIDTH, width, GLX_PBUFFER_HEIGHT, height, None};
    pbuffer_ = glXCreatePbuffer(display_, configs[0], pbuffer_attributes);
    context_ = glXCreateNewContext(display_, configs[0], GLX_RGBA_TYPE, nullptr, True);
    XFree(configs);
    ok_ = context_ && glXMakeContextCurrent(display_, pbuffer_, pbuffer_, context_);
  }
  ~GlxPbuffer() {
    if (!display_) return;
    glXMakeContextCurrent(display_, None, None, nullptr);
    if (context_) glXDestroyContext(display_, context_);
    if (pbuffer_) glXDestroyPbuffer(display_, pbuffer_);
    XCloseDisplay(display_);
  }
  GlxPbuffer(const GlxPbuffer&) = delete;
  GlxPbuffer& operator=(const GlxPbuffer&) = delete;
  bool ok() const { return ok_; }

 private:
  Display* display_ = nullptr;
  GLXPbuffer pbuffer_ = 0;
  GLXContext context_ = nullptr;
  bool ok_ = false;
};

}  // namespace testsupport
