/*
 * Codes 4:2:0 frames as JPEG with the dynamically loaded library's encoder, one frame at a time
 * under m_lock. The encoder handle is kept across calls and rebuilt only when the frame size
 * changes. Frames that are NV12, or not a multiple of 16 in either direction, are first copied
 * into padded I420 planes in m_planes, which is reused. Any failure gives an empty vector.
 */
#include "capture/MjpegPictureEncoder.h"

#include <algorithm>
#include <cstring>

#include "core/Logger.h"

MjpegPictureEncoder::MjpegPictureEncoder() = default;

MjpegPictureEncoder::MjpegPictureEncoder(std::string pixolt_path) : m_pixolt(std::move(pixolt_path)) {}

MjpegPictureEncoder::~MjpegPictureEncoder() { ReleaseEncoder(); }

void MjpegPictureEncoder::ReleaseEncoder() {
  if (m_encoder != nullptr && m_pixolt.JpegEncRelease != nullptr) m_pixolt.JpegEncRelease(m_encoder);
  m_encoder = nullptr;
  m_width = m_height = 0;
}

std::vector<uint8_t> MjpegPictureEncoder::Encode420(const uint8_t* frame, int width, int height, bool nv12) {
  std::vector<uint8_t> out;
  if (frame == nullptr || width <= 0 || height <= 0) return out;
  std::lock_guard<std::mutex> lock(m_lock);
  // Load does nothing once the library is loaded, so only the first call, or one after a failed
  // load, opens the library.
  if (m_pixolt.Load() != 0) {
    TOVANA_LOG_AS("[JL_ERROR]", "MjpegPictureEncoder::Encode420", "Pixolt not loaded");
    return out;
  }
  if (m_encoder == nullptr || width != m_width || height != m_height) {
    ReleaseEncoder();
    // A failed init leaves no encoder and a size of 0, so the next frame tries again.
    if (m_pixolt.JpegEncInit(&m_encoder, width, height, 1, kQuality) != 0) {
      m_encoder = nullptr;
      TOVANA_LOG_AS("[JL_ERROR]", "MjpegPictureEncoder::Encode420",
                    "JPEG encoder init failed " << width << "x" << height);
      return out;
    }
    m_width = width;
    m_height = height;
  }
  // Rounded up: a 33-pixel-wide frame has 17 chroma columns.
  const int chroma_width = (width + 1) / 2;
  const int chroma_height = (height + 1) / 2;
  const uint8_t* y = frame;
  const uint8_t* cb = frame + static_cast<size_t>(width) * height;
  const uint8_t* cr = cb + static_cast<size_t>(chroma_width) * chroma_height;
  int y_step = width;
  int c_step = chroma_width;
  // The encoder reads whole 16x16 blocks: a frame of another size, or with
  // interleaved chroma, is copied into planes padded by repeating the last
  // column and row.
  if (nv12 || width % 16 != 0 || height % 16 != 0) {
    // Padded up to multiples of 16: 1366x768 becomes 1376x768, and each chroma plane is a quarter
    // of the padded luma.
    const int pw = (width + 15) / 16 * 16, ph = (height + 15) / 16 * 16;
    const size_t luma = static_cast<size_t>(pw) * ph, chroma = luma / 4;
    m_planes.resize(luma + 2 * chroma);
    uint8_t* py = m_planes.data();
    uint8_t* pcb = py + luma;
    uint8_t* pcr = pcb + chroma;
    for (int row = 0; row < ph; ++row) {
      // Rows past the frame repeat its last row, and columns past it repeat its last pixel.
      const uint8_t* src = frame + static_cast<size_t>(std::min(row, height - 1)) * width;
      uint8_t* dst = py + static_cast<size_t>(row) * pw;
      std::memcpy(dst, src, static_cast<size_t>(width));
      std::memset(dst + width, src[width - 1], static_cast<size_t>(pw - width));
    }
    const uint8_t* chroma_in = frame + static_cast<size_t>(width) * height;
    for (int row = 0; row < ph / 2; ++row) {
      const size_t in_row = static_cast<size_t>(std::min(row, chroma_height - 1)) * chroma_width;
      for (int col = 0; col < pw / 2; ++col) {
        const size_t i = in_row + static_cast<size_t>(std::min(col, chroma_width - 1));
        const size_t o = static_cast<size_t>(row) * (pw / 2) + col;
        // NV12 chroma is read as Cb,Cr pairs at the I420 plane index doubled, clamped the same way
        // at the right and bottom edges.
        pcb[o] = nv12 ? chroma_in[2 * i] : cb[i];
        pcr[o] = nv12 ? chroma_in[2 * i + 1] : cr[i];
      }
    }
    y = py, cb = pcb, cr = pcr;
    y_step = pw;
    c_step = pw / 2;
  }
  // Room for a picture that does not compress at all, and the header.
  out.resize(static_cast<size_t>(y_step) * height * 3 + 4096);
  const int32_t length = m_pixolt.JpegEncEncodeYCbCr420Planar(m_encoder, y, y_step, cb, c_step, cr, c_step, out.data(),
                                                              static_cast<int32_t>(out.size()));
  // A non-positive length gives an empty picture.
  out.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return out;
}
