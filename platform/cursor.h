#pragma once
// The mouse pointer as the user sees it: where it is, whether it shows and
// what it looks like. Callers never see the window system behind it.
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

struct PointerState {
  bool showing = false;  // on a screen of ours and drawn with a visible picture
  int x = 0;             // desktop position of the hot spot
  int y = 0;
  bool left_button_down = false;
};

struct CursorImage {
  int width = 0;
  int height = 0;
  int hot_x = 0;  // hot spot inside the picture
  int hot_y = 0;
  std::vector<uint32_t> argb;  // width*height pixels, 0xAARRGGBB, premultiplied alpha
  bool text_beam = false;      // the desktop's shared I-beam (text) pointer
};

class CursorSource {
 public:
  virtual ~CursorSource() = default;
  // False when the pointer cannot be read at all.
  virtual bool GetPointer(PointerState* state) = 0;
  // False when the picture cannot be read.
  virtual bool GetImage(CursorImage* image) = 0;
};

// The pointer of the desktop session (X11: XQueryPointer and XFixes). Never
// null; without a display every read reports false.
std::unique_ptr<CursorSource> CreateCursorSource();

// The user's pointer-size step in the Windows sense: 1 for the normal size,
// each further step adds half the base size (up to 15). Taken from the
// desktop's cursor size (Xcursor.size, XCURSOR_SIZE); 1 when none is set.
unsigned AccessibilityPointerSize();

}  // namespace platform
