#pragma once
// The codes capture shares with the session hub, the control channel and
// the page handlers.
#include <cstdint>

// Which picture the capture follows. The hub also uses the idle and
// media-playing values for its own state; capture treats every value other
// than kExtension and kWindow as the whole primary display.
enum class CaptureMode : int {
  kIdle = 0,
  kMirror = 1,
  kExtension = 2,  // the virtual extension display
  kMediaPlay = 3,  // local media playing: the hub drops the frames
  kWindow = 4,     // the client area of the window given to StartCapture
};

// What the capture thread makes of each frame. Only kH264 delivers frames;
// the retired outputs log a warning each round and deliver nothing.
enum class VideoMode : int {
  kMpeg2 = 0,
  kH264 = 1,
  kJpeg = 2,
};

// The encoder the frames go to: kHardware takes NV12, the others I420.
enum class EncoderFamily : int {
  kMediaFoundation = 0,
  kHardware = 1,  // Quick Sync or AMF
  kX264 = 2,
};

// How sound packets travel: raw PCM or one AAC-ELD frame each.
enum class AudioMode : int {
  kPcm = 0,
  kAacEld = 1,
};

// A native window of the desktop (an X window id); 0 for none.
using WindowHandle = uintptr_t;
