/*
 * Two pixel loops. PackBottomUp drops the fourth byte, reverses the row order and zeroes each
 * row's padding. DrawCursor clips the picture to the frame and blends it in.
 */
#include "capture/CaptureRaster.h"

#include <algorithm>
#include <cstring>

namespace capture_raster {

void PackBottomUp(const uint8_t* bgrx, size_t bgrx_pitch, int width, int height, uint8_t* dst) {
  const size_t pitch = BottomUpPitch(width);
  // For example, width 5 gives 15 used bytes in a pitch of 16, so one padding byte is zeroed.
  const size_t used = static_cast<size_t>(width) * 3;
  for (int row = 0; row < height; ++row) {
    const uint8_t* in = bgrx + static_cast<size_t>(row) * bgrx_pitch;
    uint8_t* out = dst + static_cast<size_t>(height - 1 - row) * pitch;
    for (int x = 0; x < width; ++x) {
      out[3 * x] = in[4 * x];
      out[3 * x + 1] = in[4 * x + 1];
      out[3 * x + 2] = in[4 * x + 2];
    }
    std::memset(out + used, 0, pitch - used);
  }
}

void DrawCursor(const platform::CursorImage& cursor, int left, int top, uint8_t* bgrx, size_t pitch, int width,
                int height) {
  if (cursor.width <= 0 || cursor.height <= 0 ||
      cursor.argb.size() < static_cast<size_t>(cursor.width) * static_cast<size_t>(cursor.height)) {
    return;
  }
  // A picture lying wholly outside the frame gives x0 >= x1 or y0 >= y1, and nothing is drawn.
  const int x0 = std::max(left, 0), x1 = std::min(left + cursor.width, width);
  const int y0 = std::max(top, 0), y1 = std::min(top + cursor.height, height);
  for (int y = y0; y < y1; ++y) {
    const uint32_t* in = cursor.argb.data() + static_cast<size_t>(y - top) * cursor.width;
    uint8_t* out = bgrx + static_cast<size_t>(y) * pitch;
    for (int x = x0; x < x1; ++x) {
      const uint32_t p = in[x - left];
      const unsigned alpha = p >> 24;
      if (alpha == 0 && (p & 0xffffff) == 0) continue;
      const unsigned keep = 255 - alpha;
      uint8_t* px = out + 4 * x;
      const unsigned colour[3] = {p & 0xff, (p >> 8) & 0xff, (p >> 16) & 0xff};
      for (int c = 0; c < 3; ++c) {
        // For example, frame 200, alpha 128 and colour 100 give keep 127, then (25400+127)/255 =
        // 100, plus 100 = 200.
        unsigned v = (px[c] * keep + 127) / 255 + colour[c];
        px[c] = static_cast<uint8_t>(std::min(v, 255u));
      }
    }
  }
}

}  // namespace capture_raster
