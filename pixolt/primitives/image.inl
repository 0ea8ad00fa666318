// Pixel kernels, compiled once per column (see primitives.h). The plain C
// loops define the results; the vector paths below compute the same bytes.
// No include guard: included once by each column's file.
#include <string.h>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "pixolt/primitives/primitives.h"

namespace pixolt {
namespace prim {
namespace PIXOLT_COLUMN_NS {

namespace {

inline int MinI(int a, int b) { return a < b ? a : b; }
inline int MaxI(int a, int b) { return a > b ? a : b; }
inline uint8_t Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// BT.601 studio range, 15 fraction bits; chroma weights act on 2x2 sums and
// include the division by four.
constexpr int kYR = 8421, kYG = 16515, kYB = 3211, kYBias = 540672;  // 16.5 << 15
constexpr int kUR = 1212, kUG = 2384, kUB = 3596;
constexpr int kVR = 3596, kVG = 3015, kVB = 582;
constexpr int kCBias = 4210688;  // 128.5 << 15

inline uint8_t StudioY(int b, int g, int r) { return static_cast<uint8_t>((kYR * r + kYG * g + kYB * b + kYBias) >> 15); }
inline uint8_t StudioCb(int bs, int gs, int rs) {
  return static_cast<uint8_t>((kUB * bs - kUG * gs - kUR * rs + kCBias) >> 15);
}
inline uint8_t StudioCr(int bs, int gs, int rs) {
  return static_cast<uint8_t>((kVR * rs - kVG * gs - kVB * bs + kCBias) >> 15);
}

// One pair of rows (or a single last row when row1 is null) of B,G,R(,x)
// pixels to Y, and the chroma of the complete 2x2 blocks.
template <int BPP>
void BgrRowsToI420C(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* cb, uint8_t* cr,
                    int from, int width) {
  for (int x = from; x < width; ++x) {
    const uint8_t* p = s0 + x * BPP;
    y0[x] = StudioY(p[0], p[1], p[2]);
  }
  if (s1 == nullptr) return;
  for (int x = from; x < width; ++x) {
    const uint8_t* p = s1 + x * BPP;
    y1[x] = StudioY(p[0], p[1], p[2]);
  }
  for (int x = from & ~1; x + 1 < width; x += 2) {
    const uint8_t* a = s0 + x * BPP;
    const uint8_t* b = s1 + x * BPP;
    const int bs = a[0] + a[BPP] + b[0] + b[BPP];
    const int gs = a[1] + a[BPP + 1] + b[1] + b[BPP + 1];
    const int rs = a[2] + a[BPP + 2] + b[2] + b[BPP + 2];
    cb[x / 2] = StudioCb(bs, gs, rs);
    cr[x / 2] = StudioCr(bs, gs, rs);
  }
}


}  // namespace

void CopyBytes(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int bytes, int height) {
  if (srcStep == bytes && dstStep == bytes) {
    memcpy(dst, src, static_cast<size_t>(bytes) * height);
    return;
  }
  for (int y = 0; y < height; ++y) memcpy(dst + static_cast<ptrdiff_t>(y) * dstStep, src + static_cast<ptrdiff_t>(y) * srcStep, bytes);
}

void SetC3(const uint8_t* pixel, uint8_t* dst, int dstStep, int width, int height) {
  uint8_t pattern[48];
  for (int i = 0; i < 48; ++i) pattern[i] = pixel[i % 3];
  for (int y = 0; y < height; ++y) {
    uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStep;
    int n = width * 3;
    while (n >= 48) {
      memcpy(d, pattern, 48);
      d += 48;
      n -= 48;
    }
    memcpy(d, pattern, n);
  }
}

void SetC4(const uint8_t* pixel, uint8_t* dst, int dstStep, int width, int height) {
  uint32_t v;
  memcpy(&v, pixel, 4);
  for (int y = 0; y < height; ++y) {
    uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStep;
    for (int x = 0; x < width; ++x) memcpy(d + 4 * x, &v, 4);
  }
}

void SetAC4(const uint8_t* pixel, uint8_t* dst, int dstStep, int width, int height) {
  const uint32_t v = pixel[0] | (pixel[1] << 8) | (static_cast<uint32_t>(pixel[2]) << 16);
  for (int y = 0; y < height; ++y) {
    uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStep;
    for (int x = 0; x < width; ++x) {
      uint32_t p;
      memcpy(&p, d + 4 * x, 4);
      p = (p & 0xff000000u) | v;
      memcpy(d + 4 * x, &p, 4);
    }
  }
}

namespace {

template <int BPP>
void ReverseRow(uint8_t* row, int width) {
  uint8_t t[BPP];
  for (int a = 0, b = width - 1; a < b; ++a, --b) {
    memcpy(t, row + a * BPP, BPP);
    memcpy(row + a * BPP, row + b * BPP, BPP);
    memcpy(row + b * BPP, t, BPP);
  }
}

void SwapRows(uint8_t* a, uint8_t* b, int bytes) {
  uint8_t t[256];
  while (bytes > 0) {
    const int n = MinI(bytes, 256);
    memcpy(t, a, n);
    memcpy(a, b, n);
    memcpy(b, t, n);
    a += n;
    b += n;
    bytes -= n;
  }
}

// flip: bit 0 reverses the rows, bit 1 the columns.
template <int BPP>
void Mirror(uint8_t* buffer, int step, int width, int height, int flip) {
  if (flip & 1) {
    for (int a = 0, b = height - 1; a < b; ++a, --b)
      SwapRows(buffer + static_cast<ptrdiff_t>(a) * step, buffer + static_cast<ptrdiff_t>(b) * step, width * BPP);
  }
  if (flip & 2) {
    for (int y = 0; y < height; ++y) ReverseRow<BPP>(buffer + static_cast<ptrdiff_t>(y) * step, width);
  }
}

}  // namespace

void MirrorC3(uint8_t* buffer, int step, int width, int height, int flip) { Mirror<3>(buffer, step, width, height, flip); }
void MirrorC4(uint8_t* buffer, int step, int width, int height, int flip) { Mirror<4>(buffer, step, width, height, flip); }

// turn: 1 a quarter clockwise, 2 a half, 3 a quarter counter-clockwise.
void RotateC3(const uint8_t* src, int srcStep, int width, int height, uint8_t* dst, int dstStep, int turn) {
  if (turn == 2) {
    for (int y = 0; y < height; ++y) {
      const uint8_t* s = src + static_cast<ptrdiff_t>(height - 1 - y) * srcStep;
      uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStep;
      for (int x = 0; x < width; ++x) memcpy(d + 3 * x, s + 3 * (width - 1 - x), 3);
    }
    return;
  }
  // Destination is height wide and width high; walk it in tiles so both
  // images are read and written in cache-sized pieces.
  const int dw = height, dh = width;
  constexpr int kTile = 32;
  for (int ty = 0; ty < dh; ty += kTile) {
    for (int tx = 0; tx < dw; tx += kTile) {
      for (int y = ty; y < MinI(ty + kTile, dh); ++y) {
        uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStep;
        for (int x = tx; x < MinI(tx + kTile, dw); ++x) {
          // right: (x, y) <- (y, h-1-x); left: (x, y) <- (w-1-y, x)
          const int sx = turn == 1 ? y : width - 1 - y;
          const int sy = turn == 1 ? height - 1 - x : x;
          memcpy(d + 3 * x, src + static_cast<ptrdiff_t>(sy) * srcStep + 3 * sx, 3);
        }
      }
    }
  }
}

void C4ToC3(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height, const int32_t* order) {
  const int o0 = order[0], o1 = order[1], o2 = order[2];
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcStep;
    uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStep;
    int x = 0;
#if PIXOLT_COLUMN >= 1
    // Sixteen pixels in, 48 bytes out, by byte shuffles.
    const __m128i idx = _mm_setr_epi8(static_cast<char>(o0), static_cast<char>(o1), static_cast<char>(o2),
                                      static_cast<char>(4 + o0), static_cast<char>(4 + o1), static_cast<char>(4 + o2),
                                      static_cast<char>(8 + o0), static_cast<char>(8 + o1), static_cast<char>(8 + o2),
                                      static_cast<char>(12 + o0), static_cast<char>(12 + o1),
                                      static_cast<char>(12 + o2), -1, -1, -1, -1);
    for (; x + 18 <= width; x += 16) {
      // Each quarter yields 12 bytes; the four stores overlap by 4 bytes and
      // the last writes 4 bytes past the 16 pixels, into the next two
      // pixels, which are rewritten later (x + 18 <= width keeps it inside
      // the row).
      for (int q = 0; q < 4; ++q) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * (x + 4 * q)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 3 * (x + 4 * q)), _mm_shuffle_epi8(v, idx));
      }
    }
#endif
    for (; x < width; ++x) {
      const uint8_t* p = s + 4 * x;
      uint8_t* q = d + 3 * x;
      q[0] = p[o0];
      q[1] = p[o1];
      q[2] = p[o2];
    }
  }
}

void C3ToAC4(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height) {
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(y) * srcStep;
    uint8_t* d = dst + static_cast<ptrdiff_t>(y) * dstStep;
    for (int x = 0; x < width; ++x) memcpy(d + 4 * x, s + 3 * x, 3);
  }
}

void SwapRBC3(uint8_t* buffer, int step, int width, int height) {
  for (int y = 0; y < height; ++y) {
    uint8_t* p = buffer + static_cast<ptrdiff_t>(y) * step;
    for (int x = 0; x < width; ++x) {
      const uint8_t t = p[3 * x];
      p[3 * x] = p[3 * x + 2];
      p[3 * x + 2] = t;
    }
  }
}

namespace {

template <int BPP>
void BgrToI420(const uint8_t* src, int srcStep, uint8_t* y, int yStep, uint8_t* cb, int cbStep, uint8_t* cr,
               int crStep, int width, int height) {
  for (int r = 0; r < height; r += 2) {
    const uint8_t* s0 = src + static_cast<ptrdiff_t>(r) * srcStep;
    const bool pair = r + 1 < height;
    const uint8_t* s1 = pair ? s0 + srcStep : nullptr;
    uint8_t* y0 = y + static_cast<ptrdiff_t>(r) * yStep;
    uint8_t* y1 = pair ? y0 + yStep : nullptr;
    uint8_t* u = cb + static_cast<ptrdiff_t>(r / 2) * cbStep;
    uint8_t* v = cr + static_cast<ptrdiff_t>(r / 2) * crStep;
    BgrRowsToI420C<BPP>(s0, s1, y0, y1, u, v, 0, width);
  }
}

}  // namespace

void BGRToI420(const uint8_t* src, int srcStep, uint8_t* y, int yStep, uint8_t* cb, int cbStep, uint8_t* cr,
               int crStep, int width, int height) {
  BgrToI420<3>(src, srcStep, y, yStep, cb, cbStep, cr, crStep, width, height);
}

void BGRAToI420(const uint8_t* src, int srcStep, uint8_t* y, int yStep, uint8_t* cb, int cbStep, uint8_t* cr,
                int crStep, int width, int height) {
  BgrToI420<4>(src, srcStep, y, yStep, cb, cbStep, cr, crStep, width, height);
}

void InterleaveUV(const uint8_t* u, int uStep, const uint8_t* v, int vStep, uint8_t* dst, int dstStep, int pairs,
                  int height) {
  for (int r = 0; r < height; ++r) {
    const uint8_t* a = u + static_cast<ptrdiff_t>(r) * uStep;
    const uint8_t* b = v + static_cast<ptrdiff_t>(r) * vStep;
    uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dstStep;
    for (int x = 0; x < pairs; ++x) {
      d[2 * x] = a[x];
      d[2 * x + 1] = b[x];
    }
  }
}

void DeinterleaveUV(const uint8_t* src, int srcStep, uint8_t* u, int uStep, uint8_t* v, int vStep, int pairs,
                    int height) {
  for (int r = 0; r < height; ++r) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(r) * srcStep;
    uint8_t* a = u + static_cast<ptrdiff_t>(r) * uStep;
    uint8_t* b = v + static_cast<ptrdiff_t>(r) * vStep;
    for (int x = 0; x < pairs; ++x) {
      a[x] = s[2 * x];
      b[x] = s[2 * x + 1];
    }
  }
}

void I422ToYUY2(const uint8_t* y, int yStep, const uint8_t* u, int uStep, const uint8_t* v, int vStep, uint8_t* dst,
                int dstStep, int width, int height) {
  for (int r = 0; r < height; ++r) {
    const uint8_t* py = y + static_cast<ptrdiff_t>(r) * yStep;
    const uint8_t* pu = u + static_cast<ptrdiff_t>(r) * uStep;
    const uint8_t* pv = v + static_cast<ptrdiff_t>(r) * vStep;
    uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dstStep;
    for (int x = 0; x < width / 2; ++x) {
      d[4 * x] = py[2 * x];
      d[4 * x + 1] = pu[x];
      d[4 * x + 2] = py[2 * x + 1];
      d[4 * x + 3] = pv[x];
    }
  }
}

void YUY2ToI422(const uint8_t* src, int srcStep, uint8_t* y, int yStep, uint8_t* u, int uStep, uint8_t* v, int vStep,
                int width, int height) {
  for (int r = 0; r < height; ++r) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(r) * srcStep;
    uint8_t* py = y + static_cast<ptrdiff_t>(r) * yStep;
    uint8_t* pu = u + static_cast<ptrdiff_t>(r) * uStep;
    uint8_t* pv = v + static_cast<ptrdiff_t>(r) * vStep;
    for (int x = 0; x < width / 2; ++x) {
      py[2 * x] = s[4 * x];
      pu[x] = s[4 * x + 1];
      py[2 * x + 1] = s[4 * x + 2];
      pv[x] = s[4 * x + 3];
    }
  }
}

// ---- JPEG (JFIF, full range), 16 fraction bits; run on the thread team ----

void BGRToYCbCr444JPEG(const uint8_t* src, int srcStep, uint8_t* y, uint8_t* cb, uint8_t* cr, int dstStep, int width,
                       int height) {
  ParallelFor(height, 8, [=](int, int r0, int r1) {
    for (int r = r0; r < r1; ++r) {
      const uint8_t* s = src + static_cast<ptrdiff_t>(r) * srcStep;
      const ptrdiff_t o = static_cast<ptrdiff_t>(r) * dstStep;
      for (int x = 0; x < width; ++x) {
        const int b = s[3 * x], g = s[3 * x + 1], rr = s[3 * x + 2];
        y[o + x] = static_cast<uint8_t>((19595 * rr + 38470 * g + 7471 * b + 32768) >> 16);
        cb[o + x] = Clamp255((-11059 * rr - 21709 * g + 32768 * b + (128 << 16) + 32768) >> 16);
        cr[o + x] = Clamp255((32768 * rr - 27439 * g - 5329 * b + (128 << 16) + 32768) >> 16);
      }
    }
  });
}

namespace {

// One row of Y with chroma rows at horizontal shift cx (0 or 1) to B,G,R(,A).
inline void YuvRow(const uint8_t* py, const uint8_t* pu, const uint8_t* pv, int cx, uint8_t* d, int width,
                   const YuvToRgbMatrix& m, int channels, uint8_t alpha) {
  for (int x = 0; x < width; ++x) {
    const int c = x >> cx;
    const int yy = m.yMul * (py[x] - m.yOffset) + 32768;
    const int u = pu[c] - 128, v = pv[c] - 128;
    uint8_t* q = d + x * channels;
    q[0] = Clamp255((yy + m.bCb * u) >> 16);
    q[1] = Clamp255((yy - m.gCb * u - m.gCr * v) >> 16);
    q[2] = Clamp255((yy + m.rCr * v) >> 16);
    if (channels == 4) q[3] = alpha;
  }
}

constexpr YuvToRgbMatrix kJfif = {65536, 0, 91881, 22554, 46802, 116130};

}  // namespace

// Chroma planes are subsampled by 1 << shift; the last odd column and row
// reuse the last chroma sample (the caller sized the planes by halving down).
void YCbCrToBGRJPEG(const uint8_t* y, int yStep, const uint8_t* cb, int cbStep, const uint8_t* cr, int crStep,
                    uint8_t* dst, int dstStep, int width, int height, int chromaShiftX, int chromaShiftY) {
  ParallelFor(height, 8, [=](int, int r0, int r1) {
    const int cw = width >> chromaShiftX, ch = height >> chromaShiftY;
    for (int r = r0; r < r1; ++r) {
      const int cRow = MinI(r >> chromaShiftY, ch - 1);
      const uint8_t* pu = cb + static_cast<ptrdiff_t>(cRow) * cbStep;
      const uint8_t* pv = cr + static_cast<ptrdiff_t>(cRow) * crStep;
      const uint8_t* py = y + static_cast<ptrdiff_t>(r) * yStep;
      uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dstStep;
      const int even = MinI(width, cw << chromaShiftX);
      YuvRow(py, pu, pv, chromaShiftX, d, even, kJfif, 3, 0);
      for (int x = even; x < width; ++x) YuvRow(py + x, pu + cw - 1, pv + cw - 1, 0, d + 3 * x, 1, kJfif, 3, 0);
    }
  });
}

void GrayToBGR(const uint8_t* y, int yStep, uint8_t* dst, int dstStep, int width, int height) {
  ParallelFor(height, 8, [=](int, int r0, int r1) {
    for (int r = r0; r < r1; ++r) {
      const uint8_t* s = y + static_cast<ptrdiff_t>(r) * yStep;
      uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dstStep;
      for (int x = 0; x < width; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = s[x];
    }
  });
}

// Triangular up-sampling; samples beyond the edges repeat the edge sample.
void SampleUpH2V1(const uint8_t* src, int srcStep, int width, int height, uint8_t* dst, int dstStep) {
  ParallelFor(height, 8, [=](int, int r0, int r1) {
    for (int r = r0; r < r1; ++r) {
      const uint8_t* s = src + static_cast<ptrdiff_t>(r) * srcStep;
      uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dstStep;
      for (int i = 0; i < width; ++i) {
        const int c3 = 3 * s[i];
        d[2 * i] = static_cast<uint8_t>((c3 + s[MaxI(i - 1, 0)] + 1) >> 2);
        d[2 * i + 1] = static_cast<uint8_t>((c3 + s[MinI(i + 1, width - 1)] + 2) >> 2);
      }
    }
  });
}

void SampleUpH2V2(const uint8_t* src, int srcStep, int width, int height, uint8_t* dst, int dstStep) {
  ParallelFor(2 * height, 8, [=](int, int r0, int r1) {
    // Column sums of one output row, with one repeated sample at each end.
    int sums[258];
    for (int r = r0; r < r1; ++r) {
      const int near = r >> 1;
      const int other = (r & 1) ? MinI(near + 1, height - 1) : MaxI(near - 1, 0);
      const uint8_t* a = src + static_cast<ptrdiff_t>(near) * srcStep;
      const uint8_t* b = src + static_cast<ptrdiff_t>(other) * srcStep;
      uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dstStep;
      for (int i0 = 0; i0 < width; i0 += 256) {
        const int n = MinI(256, width - i0);
        for (int k = -1; k <= n; ++k) {
          const int i = MinI(MaxI(i0 + k, 0), width - 1);
          sums[k + 1] = 3 * a[i] + b[i];
        }
        for (int k = 0; k < n; ++k) {
          const int c3 = 3 * sums[k + 1];
          d[2 * (i0 + k)] = static_cast<uint8_t>((c3 + sums[k] + 8) >> 4);
          d[2 * (i0 + k) + 1] = static_cast<uint8_t>((c3 + sums[k + 2] + 7) >> 4);
        }
      }
    }
  });
}

// Averages of horizontal pairs (w/2 by h) and of 2x2 blocks (w/2 by h/2).
void SampleDownH2V1(const uint8_t* src, int srcStep, int width, int height, uint8_t* dst, int dstStep) {
  ParallelFor(height, 8, [=](int, int r0, int r1) {
    for (int r = r0; r < r1; ++r) {
      const uint8_t* s = src + static_cast<ptrdiff_t>(r) * srcStep;
      uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dstStep;
      for (int i = 0; i < width / 2; ++i) d[i] = static_cast<uint8_t>((s[2 * i] + s[2 * i + 1] + 1) >> 1);
    }
  });
}

void SampleDownH2V2(const uint8_t* src, int srcStep, int width, int height, uint8_t* dst, int dstStep) {
  ParallelFor(height / 2, 4, [=](int, int r0, int r1) {
    for (int r = r0; r < r1; ++r) {
      const uint8_t* a = src + static_cast<ptrdiff_t>(2 * r) * srcStep;
      const uint8_t* b = a + srcStep;
      uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dstStep;
      for (int i = 0; i < width / 2; ++i)
        d[i] = static_cast<uint8_t>((a[2 * i] + a[2 * i + 1] + b[2 * i] + b[2 * i + 1] + 2) >> 2);
    }
  });
}

// ---- YCbCr to RGB with a given matrix (not threaded) ----

void YUY2ToBGR(const uint8_t* src, int srcStep, uint8_t* dst, int dstStep, int width, int height,
               const YuvToRgbMatrix* m, int channels, uint8_t alpha) {
  uint8_t ys[256], us[128], vs[128];
  for (int r = 0; r < height; ++r) {
    const uint8_t* s = src + static_cast<ptrdiff_t>(r) * srcStep;
    uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dstStep;
    for (int x0 = 0; x0 + 1 < width; x0 += 256) {
      const int n = MinI(256, width - x0) & ~1;
      for (int i = 0; i < n / 2; ++i) {
        const uint8_t* p = s + 2 * x0 + 4 * i;
        ys[2 * i] = p[0];
        us[i] = p[1];
        ys[2 * i + 1] = p[2];
        vs[i] = p[3];
      }
      YuvRow(ys, us, vs, 1, d + x0 * channels, n, *m, channels, alpha);
    }
  }
}

void I420ToBGR(const uint8_t* y, int yStep, const uint8_t* u, int uStep, const uint8_t* v, int vStep, uint8_t* dst,
               int dstStep, int width, int height, const YuvToRgbMatrix* m, int channels, uint8_t alpha) {
  const int cw = width / 2, ch = height / 2;
  for (int r = 0; r < height; ++r) {
    const int cRow = MinI(r >> 1, ch - 1);
    const uint8_t* pu = u + static_cast<ptrdiff_t>(cRow) * uStep;
    const uint8_t* pv = v + static_cast<ptrdiff_t>(cRow) * vStep;
    const uint8_t* py = y + static_cast<ptrdiff_t>(r) * yStep;
    uint8_t* d = dst + static_cast<ptrdiff_t>(r) * dstStep;
    YuvRow(py, pu, pv, 1, d, 2 * cw, *m, channels, alpha);
    if (width & 1) YuvRow(py + width - 1, pu + cw - 1, pv + cw - 1, 0, d + (width - 1) * channels, 1, *m, channels, alpha);
  }
}

}  // namespace PIXOLT_COLUMN_NS
}  // namespace prim
}  // namespace pixolt
