#pragma once
// Pictures for the MJPEG stream: captured frames (4:2:0 planar, as capture
// hands them to the session hub) coded as JPEG with Pixolt's encoder. The
// library is loaded at the first picture; a failed load is tried again at the
// next one.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "capture/PixoltLibrary.h"

class MjpegPictureEncoder {
 public:
  static constexpr int kQuality = 80;

  // libPixolt.so beside the running program.
  MjpegPictureEncoder();
  // The library at an absolute path.
  explicit MjpegPictureEncoder(std::string pixolt_path);
  ~MjpegPictureEncoder();
  MjpegPictureEncoder(const MjpegPictureEncoder&) = delete;
  MjpegPictureEncoder& operator=(const MjpegPictureEncoder&) = delete;

  // One 4:2:0 frame, planes tightly packed at its own width and height: I420,
  // or NV12 (interleaved chroma, as capture delivers for the hardware
  // encoders). The JPEG picture, or nothing when it could not be coded.
  std::vector<uint8_t> Encode420(const uint8_t* frame, int width, int height, bool nv12 = false);

 private:
  void ReleaseEncoder();

  std::mutex m_lock;  // one picture at a time
  PixoltLibrary m_pixolt;
  void* m_encoder = nullptr;
  int m_width = 0;
  int m_height = 0;
  std::vector<uint8_t> m_planes;  // padded I420 copy of frames that need one
};
