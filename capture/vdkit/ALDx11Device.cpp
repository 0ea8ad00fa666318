#include "capture/vdkit/ALDx11Device.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/vdd_device.h"

namespace {

// Float to an 8-bit unsigned normalised value as the output merger does it:
// NaN gives 0, the value is clamped to 0..1 and rounded.
inline uint8_t ToUnorm(float value) {
  if (!(value > 0.0f)) return 0;
  if (value >= 1.0f) return 255;
  return uint8_t(value * 255.0f + 0.5f);
}

// Exact sine and cosine at quarter turns, so rotated copies land on texel
// centres.
void SinCos(uint32_t degrees, double* s, double* c) {
  switch (degrees % 360) {
    case 0:
      *s = 0;
      *c = 1;
      return;
    case 90:
      *s = -1;
      *c = 0;
      return;  // r = -90 degrees
    case 180:
      *s = 0;
      *c = -1;
      return;
    case 270:
      *s = 1;
      *c = 0;
      return;
    default: {
      const double r = -double(degrees) * M_PI / 180.0;
      *s = std::sin(r);
      *c = std::cos(r);
    }
  }
}

// The pixel stage: rgb / a, brightness and contrast on the un-premultiplied
// colour, premultiplied again. A transparent sample divides by 0 and gives a
// NaN, which the output turns into 0.
inline void CorrectFloats(float b, float g, float r, float a, const ALColorCorrection& cc, uint8_t* out) {
  if (!(a > 0.0f)) {
    std::memset(out, 0, 4);
    return;
  }
  const float k = 1 + cc.Contrast;
  const float cb = (b * (1 + cc.BlueOffset) / a - 0.5f) * k + 0.5f + cc.Brightness;
  const float cg = (g * (1 + cc.GreenOffset) / a - 0.5f) * k + 0.5f + cc.Brightness;
  const float cr = (r * (1 + cc.RedOffset) / a - 0.5f) * k + 0.5f + cc.Brightness;
  out[0] = ToUnorm(cb * a);
  out[1] = ToUnorm(cg * a);
  out[2] = ToUnorm(cr * a);
  out[3] = ToUnorm(a);
}

struct TexelMap {
  // Texel-space position (centre at +0.5 removed) of destination pixel x, y:
  // (x0 + dxx * x + dxy * y, y0 + dyx * x + dyy * y).
  double x0, dxx, dxy, y0, dyx, dyy;
};

bool IsWhole(double v) { return std::fabs(v - std::round(v)) < 1e-9; }

inline bool ColourIsIdentity(const ALColorCorrection& cc) {
  return cc.Brightness == 0 && cc.Contrast == 0 && cc.RedOffset == 0 && cc.GreenOffset == 0 && cc.BlueOffset == 0;
}

// A destination row whose texels all sit at texel centres, one step apart.
// Unchanged colour along one source row, except that a transparent texel
// stays all zero: the hot case of an upright monitor region, written as one
// select per pixel so the compiler vectorises it.
void IdentitySpan(const uint8_t* src, uint8_t* out, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t v;
    std::memcpy(&v, src + 4 * i, 4);
    v = (v >> 24) ? v : 0;
    std::memcpy(out + 4 * i, &v, 4);
  }
}

void NearestRow(const platform::SharedImage& src, uint8_t* out, uint32_t width, int64_t tx, int64_t ty, int stepX,
                int stepY, const ALColorCorrection& cc, bool identity) {
  const int64_t srcW = src.width(), srcH = src.height();
  const uint8_t* base = src.data();
  const size_t pitch = src.pitch();
  if (identity && stepX == 1 && stepY == 0) {
    // Border before, the part of the source row inside, border after.
    const int64_t first = ty < 0 || ty >= srcH ? int64_t(width) : std::min<int64_t>(width, std::max<int64_t>(0, -tx));
    const int64_t last = ty < 0 || ty >= srcH ? first : std::max(first, std::min<int64_t>(width, srcW - tx));
    std::memset(out, 0, size_t(first) * 4);
    if (last > first)
      IdentitySpan(base + size_t(ty) * pitch + size_t(tx + first) * 4, out + first * 4, uint32_t(last - first));
    std::memset(out + last * 4, 0, size_t(width - last) * 4);
    return;
  }
  for (uint32_t x = 0; x < width; ++x, tx += stepX, ty += stepY, out += 4) {
    if (tx < 0 || ty < 0 || tx >= srcW || ty >= srcH) {
      std::memset(out, 0, 4);
      continue;
    }
    const uint8_t* texel = base + size_t(ty) * pitch + size_t(tx) * 4;
    if (identity) {
      // Unchanged colour, except that a transparent texel stays all zero.
      const uint32_t value =
          texel[3]
              ? (uint32_t(texel[0]) | uint32_t(texel[1]) << 8 | uint32_t(texel[2]) << 16 | uint32_t(texel[3]) << 24)
              : 0;
      std::memcpy(out, &value, 4);
    } else {
      ALDx11ColorCorrect(texel, out, cc);
    }
  }
}

// Linear sampling with a transparent-black border, then the correction.
void LinearPixel(const platform::SharedImage& src, double tx, double ty, const ALColorCorrection& cc, uint8_t* out) {
  const double fx0 = std::floor(tx), fy0 = std::floor(ty);
  const int64_t x0 = int64_t(fx0), y0 = int64_t(fy0);
  const float fx = float(tx - fx0), fy = float(ty - fy0);
  const int64_t srcW = src.width(), srcH = src.height();
  float acc[4] = {0, 0, 0, 0};
  const float weights[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
  for (int i = 0; i < 4; ++i) {
    const int64_t x = x0 + (i & 1), y = y0 + (i >> 1);
    if (x < 0 || y < 0 || x >= srcW || y >= srcH || weights[i] == 0) continue;
    const uint8_t* texel = src.data() + size_t(y) * src.pitch() + size_t(x) * 4;
    for (int k = 0; k < 4; ++k) acc[k] += weights[i] * texel[k];
  }
  CorrectFloats(acc[0] / 255.0f, acc[1] / 255.0f, acc[2] / 255.0f, acc[3] / 255.0f, cc, out);
}

}  // namespace

void ALDx11ColorCorrect(const uint8_t* in, uint8_t* out, const ALColorCorrection& cc) {
  CorrectFloats(in[0] / 255.0f, in[1] / 255.0f, in[2] / 255.0f, in[3] / 255.0f, cc, out);
}

bool ALDx11RenderOperation::Initialize() {
  m_Initialized = true;
  m_ColorCorrection = ALColorCorrection();
  std::memset(m_Vertices, 0, sizeof m_Vertices);
  return true;
}

void ALDx11RenderOperation::Release() { m_Initialized = false; }

bool ALDx11RenderOperation::PrivateConfigureVertexBuffer(uint32_t srcW, uint32_t srcH,
                                                         const ALMonitorPlacement& placement) {
  if (srcW == 0 || srcH == 0) return false;
  static const float kPositions[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
  static const float kUnit[4][2] = {{0, 1}, {0, 0}, {1, 1}, {1, 0}};
  double s = 0, c = 1;
  SinCos(placement.rotation, &s, &c);
  const double shiftX = double(placement.offsetX) / srcW, shiftY = double(placement.offsetY) / srcH;
  ALUtilDebugPrint(AL_LEVEL_RENDER, L"Shift: (%f ; %f) \n", shiftX, shiftY);
  for (int i = 0; i < 4; ++i) {
    const double u = kUnit[i][0], v = kUnit[i][1];
    const double x = u * placement.width * c - v * placement.height * s;
    const double y = u * placement.width * s + v * placement.height * c;
    m_Vertices[i] = {kPositions[i][0], kPositions[i][1], 1.0f, float(x / srcW + shiftX), float(y / srcH + shiftY)};
  }
  ALUtilDebugPrint(AL_LEVEL_RENDER, L"Texture bottom left: (%f ; %f) \n", m_Vertices[0].u, m_Vertices[0].v);
  ALUtilDebugPrint(AL_LEVEL_RENDER, L"Texture top left:    (%f ; %f) \n", m_Vertices[1].u, m_Vertices[1].v);
  ALUtilDebugPrint(AL_LEVEL_RENDER, L"Texture bottom right:(%f ; %f) \n", m_Vertices[2].u, m_Vertices[2].v);
  ALUtilDebugPrint(AL_LEVEL_RENDER, L"Texture top right:   (%f ; %f) \n\n", m_Vertices[3].u, m_Vertices[3].v);
  return true;
}

bool ALDx11RenderOperation::Render(const platform::SharedImage& source, platform::SharedImage* destination,
                                   const ALMonitorPlacement& placement) {
  if (!m_Initialized || !PrivateConfigureVertexBuffer(source.width(), source.height(), placement)) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L" ALDx11RenderOperation::Render PrivateConfigureVertexBuffer failed!");
    return false;
  }
  m_ColorCorrection = ALColorCorrection();
  m_ColorCorrection.Brightness = float(placement.brightness) / 100.0f;
  m_ColorCorrection.Contrast = float(placement.contrast) / 100.0f;

  // The quad's texture coordinates are an affine map of the viewport: the
  // value at a pixel centre is TL + (x + 0.5) / W (TR - TL) + (y + 0.5) / H (BL - TL).
  const uint32_t dstW = destination->width(), dstH = destination->height();
  const double srcW = source.width(), srcH = source.height();
  const ALVertex &bl = m_Vertices[0], &tl = m_Vertices[1], &tr = m_Vertices[3];
  TexelMap m;
  m.dxx = (double(tr.u) - tl.u) / dstW * srcW;
  m.dxy = (double(bl.u) - tl.u) / dstH * srcW;
  m.dyx = (double(tr.v) - tl.v) / dstW * srcH;
  m.dyy = (double(bl.v) - tl.v) / dstH * srcH;
  m.x0 = double(tl.u) * srcW + 0.5 * (m.dxx + m.dxy) - 0.5;
  m.y0 = double(tl.v) * srcH + 0.5 * (m.dyx + m.dyy) - 0.5;

  const bool identity = ColourIsIdentity(m_ColorCorrection);
  const bool unitSteps = IsWhole(m.dxx) && IsWhole(m.dxy) && IsWhole(m.dyx) && IsWhole(m.dyy) &&
                         std::fabs(m.dxx) + std::fabs(m.dxy) == 1 && std::fabs(m.dyx) + std::fabs(m.dyy) == 1 &&
                         IsWhole(m.x0) && IsWhole(m.y0);
  for (uint32_t y = 0; y < dstH; ++y) {
    uint8_t* row = destination->data() + size_t(y) * destination->pitch();
    if (unitSteps) {
      // Every pixel lands on a texel centre: the sample is that texel.
      NearestRow(source, row, dstW, int64_t(std::llround(m.x0 + m.dxy * y)), int64_t(std::llround(m.y0 + m.dyy * y)),
                 int(m.dxx), int(m.dyx), m_ColorCorrection, identity);
      continue;
    }
    for (uint32_t x = 0; x < dstW; ++x) {
      LinearPixel(source, m.x0 + m.dxx * x + m.dxy * y, m.y0 + m.dyx * x + m.dyy * y, m_ColorCorrection, row + 4 * x);
    }
  }
  return true;
}

ALDx11Device::~ALDx11Device() { Release(); }

bool ALDx11Device::Initialize(uint32_t luidLow, int32_t luidHigh) {
  const uint64_t wanted = uint64_t(uint32_t(luidHigh)) << 32 | luidLow;
  bool found = false;
  for (uint64_t id : platform::VddRenderAdapterIds()) found = found || id == wanted;
  if (!found) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALDx11Device::Initialize Adapter not found!");
    return false;
  }
  Release();
  m_Initialized = true;
  if (!m_RenderOperation.Initialize()) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALDx11Device::Initialize m_RenderOperation.Initialize failed!");
    return false;
  }
  return true;
}

void ALDx11Device::Release() {
  m_RenderOperation.Release();
  m_Initialized = false;
}

bool ALDx11Device::Render(const ALDx11Resource& source, ALDx11Resource* destination,
                          const ALMonitorPlacement& placement) {
  if (!m_Initialized || !source.texture || !destination->texture) return false;
  // The source may be drawn by its producer meanwhile: sample it under its
  // pixel lock (the destination belongs to this thread).
  std::lock_guard<std::mutex> pixels(source.texture->lock());
  if (!m_RenderOperation.Render(*source.texture, destination->texture.get(), placement)) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALDx11Device::Render m_RenderOperation.Configure failed!");
    return false;
  }
  return true;
}
