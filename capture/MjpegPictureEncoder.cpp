#include "capture/MjpegPictureEncoder.h"

#include "core/Logger.h"

MjpegPictureEncoder::MjpegPictureEncoder() = default;

MjpegPictureEncoder::MjpegPictureEncoder(std::string pixolt_path) : m_pixolt(std::move(pixolt_path)) {}

MjpegPictureEncoder::~MjpegPictureEncoder() { ReleaseEncoder(); }

void MjpegPictureEncoder::ReleaseEncoder() {
  if (m_encoder != nullptr && m_pixolt.JpegEncRelease != nullptr) m_pixolt.JpegEncRelease(m_encoder);
  m_encoder = nullptr;
  m_width = m_height = 0;
}

std::vector<uint8_t> MjpegPictureEncoder::EncodeI420(const uint8_t* frame, int width, int height) {
  std::vector<uint8_t> out;
  if (frame == nullptr || width <= 0 || height <= 0) return out;
  std::lock_guard<std::mutex> lock(m_lock);
  if (m_pixolt.Load() != 0) {
    TOVANA_LOG_AS("[JL_ERROR]", "MjpegPictureEncoder::EncodeI420", "Pixolt not loaded");
    return out;
  }
  if (m_encoder == nullptr || width != m_width || height != m_height) {
    ReleaseEncoder();
    if (m_pixolt.JpegEncInit(&m_encoder, width, height, 1, kQuality) != 0) {
      m_encoder = nullptr;
      TOVANA_LOG_AS("[JL_ERROR]", "MjpegPictureEncoder::EncodeI420", "JPEG encoder init failed " << width << "x"
                                                                                                    << height);
      return out;
    }
    m_width = width;
    m_height = height;
  }
  const size_t luma = static_cast<size_t>(width) * height;
  const int chroma_width = (width + 1) / 2;
  const size_t chroma = static_cast<size_t>(chroma_width) * ((height + 1) / 2);
  // Room for a picture that does not compress at all, and the header.
  out.resize(luma * 2 + chroma * 2 + 4096);
  const int32_t length = m_pixolt.JpegEncEncodeYCbCr420Planar(m_encoder, frame, width, frame + luma, chroma_width,
                                                              frame + luma + chroma, chroma_width, out.data(),
                                                              static_cast<int32_t>(out.size()));
  out.resize(length > 0 ? static_cast<size_t>(length) : 0);
  return out;
}
