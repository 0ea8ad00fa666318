#pragma once
// Raster steps of the GDI-style grab, kept apart from the window system:
// the 3-byte bottom-up layout with its row padding, and the cursor drawn in.
#include <cstddef>
#include <cstdint>

#include "platform/cursor.h"

namespace capture_raster {

// Bytes in one row of a 3-byte frame, padded to a multiple of 4.
constexpr size_t BottomUpPitch(int width) { return (static_cast<size_t>(width) * 3 + 3) & ~static_cast<size_t>(3); }

// Copies a top-down 4-byte frame (blue, green, red, unused) into dst as 3-byte
// pixels, bottom row first, rows of BottomUpPitch(width) bytes with zero
// padding bytes.
void PackBottomUp(const uint8_t* bgrx, size_t bgrx_pitch, int width, int height, uint8_t* dst);

// Draws the cursor picture with its top-left corner at (left, top) of a
// top-down 4-byte frame, clipped to the frame: each pixel is the frame's
// pixel under the picture's coverage plus the picture's (premultiplied)
// colour, so opaque parts replace and clear parts keep the frame.
void DrawCursor(const platform::CursorImage& cursor, int left, int top, uint8_t* bgrx, size_t pitch, int width,
                int height);

}  // namespace capture_raster
