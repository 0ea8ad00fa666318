// Filter tables and work-buffer layout of the resize primitives. Kernels are
// stretched by the reduction factor when shrinking, so a reduction filters
// out what the smaller grid cannot hold; sample centres are aligned.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "pixolt/primitives/baseline.h"

namespace pixolt {
namespace prim {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Cubic of the Mitchell-Netravali family with B = 0, C = 0.6.
double Cubic(double x) {
  x = fabs(x);
  const double B = 0.0, C = 0.6;
  if (x < 1) return ((12 - 9 * B - 6 * C) * x * x * x + (-18 + 12 * B + 6 * C) * x * x + (6 - 2 * B)) / 6;
  if (x < 2)
    return ((-B - 6 * C) * x * x * x + (6 * B + 30 * C) * x * x + (-12 * B - 48 * C) * x + (8 * B + 24 * C)) / 6;
  return 0;
}

double Lanczos3(double x) {
  x = fabs(x);
  if (x < 1e-12) return 1;
  if (x >= 3) return 0;
  const double px = kPi * x;
  return 3 * sin(px) * sin(px / 3) / (px * px);
}

struct AxisShape {
  int taps;
  double radius;  // kernel support in source pixels (already stretched)
};

AxisShape ShapeFor(int srcN, int dstN, int interpolation) {
  const double s = static_cast<double>(srcN) / dstN;
  const double sf = s > 1 ? s : 1;
  double radius = 1;
  switch (interpolation) {
    case kNearest:
      return {1, 0.5};
    case kCubic:
      radius = 2 * sf;
      break;
    case kLanczos:
      radius = 3 * sf;
      break;
    case kSuper:
      radius = s > 1 ? s / 2 + 0.5 : 1;
      break;
    default:
      radius = sf;
      break;
  }
  // In double: a huge reduction stretches the kernel beyond what int holds.
  const double taps = std::min(ceil(2 * radius) + 1, static_cast<double>(srcN));
  return {static_cast<int>(taps), radius};
}

double Weight(int interpolation, double d, double s) {
  const double sf = s > 1 ? s : 1;
  switch (interpolation) {
    case kCubic:
      return Cubic(d / sf);
    case kLanczos:
      return Lanczos3(d / sf);
    case kSuper:
      if (s > 1) {
        // Overlap of the source pixel [k - 0.5, k + 0.5] with the output
        // pixel's footprint of width s centred on the sample point.
        const double lo = std::max(d - 0.5, -s / 2), hi = std::min(d + 0.5, s / 2);
        return hi > lo ? hi - lo : 0;
      }
      return std::max(0.0, 1 - fabs(d));
    default:
      return std::max(0.0, 1 - fabs(d / sf));
  }
}

// An axis already built (not yet narrowed) that another axis of the same
// ratio and kernel may take rows from.
struct BuiltAxis {
  int srcN, dstN, taps, stride;
  const int16_t* coef;
};

// `same`, when given, was built with the same ratio and kernel: an output
// whose window reaches past neither axis's edge is computed alike on both,
// so it is copied (the plan is built on every call).
void BuildAxis(int srcN, int dstN, int interpolation, int taps, int stride, int32_t* start, int16_t* coef,
               const BuiltAxis* same = nullptr) {
  const double s = static_cast<double>(srcN) / dstN;
  const AxisShape shape = ShapeFor(srcN, dstN, interpolation);
  const int64_t inside = same ? std::min(srcN, same->srcN) : 0;  // windows within [0, inside) are alike
  std::vector<double> w(static_cast<size_t>(taps));
  for (int i = 0; i < dstN; ++i) {
    int16_t* c = coef + static_cast<size_t>(i) * stride;
    for (int t = 0; t < stride; ++t) c[t] = 0;
    if (interpolation == kNearest) {
      // The sample under the output pixel's centre, stepped in 16.16 fixed
      // point as scalers commonly do (ties at exact pixel borders go left).
      const int64_t inc = ((static_cast<int64_t>(srcN) << 16) + dstN / 2) / dstN;
      start[i] = std::min(static_cast<int>((inc / 2 + i * inc) >> 16), srcN - 1);
      c[0] = 1 << 14;
      continue;
    }
    // The kernel's window in 64 bits: stretched by a huge reduction it
    // reaches beyond int on both sides.
    const double centre = (i + 0.5) * s - 0.5;
    const int64_t first = static_cast<int64_t>(floor(centre - shape.radius)) + 1;
    const int ws = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(first, srcN - taps)));
    const int64_t span = static_cast<int64_t>(ceil(2 * shape.radius)) + 1;
    if (same && i < same->dstN && taps == same->taps && first >= 0 && first + std::max<int64_t>(span, taps) <= inside) {
      std::copy(same->coef + static_cast<size_t>(i) * same->stride,
                same->coef + static_cast<size_t>(i) * same->stride + taps, c);
      start[i] = ws;
      continue;
    }
    std::fill(w.begin(), w.end(), 0.0);
    double sum = 0;
    for (int64_t k = first; k < first + span; ++k) {
      const double wk = Weight(interpolation, static_cast<double>(k) - centre, s);
      if (wk == 0) continue;
      const int kc = static_cast<int>(std::max<int64_t>(0, std::min<int64_t>(k, srcN - 1)));
      const int slot = std::max(0, std::min(kc - ws, taps - 1));
      w[static_cast<size_t>(slot)] += wk;
      sum += wk;
    }
    if (sum == 0) {
      w[static_cast<size_t>(std::max(0, std::min(static_cast<int>(floor(centre + 0.5)), srcN - 1) - ws))] = 1;
      sum = 1;
    }
    int total = 0, biggest = 0;
    for (int t = 0; t < taps; ++t) {
      c[t] = static_cast<int16_t>(lrint(w[static_cast<size_t>(t)] / sum * 16384));
      total += c[t];
      if (c[t] > c[biggest]) biggest = t;
    }
    c[biggest] = static_cast<int16_t>(c[biggest] + (16384 - total));
    start[i] = ws;
  }
}

size_t Align64(size_t n) { return (n + 63) & ~static_cast<size_t>(63); }

// Columns the 4-byte kernels take eight at a time.
constexpr int kGroup = 8;

size_t Groups(int dstWidth) { return (static_cast<size_t>(dstWidth) + kGroup - 1) / kGroup; }

struct Layout {
  int xTaps, yTaps;
  int64_t xStride;  // taps padded; may pass int before the size check refuses it
  size_t xStart, xCoef, xPair, xKind, yStart, yCoef, scratch;  // offsets
  size_t perThread;                                            // int16 elements
  size_t fixedBytes;
};

Layout LayoutFor(int srcWidth, int srcHeight, int dstWidth, int dstHeight, int channels, int interpolation) {
  Layout l{};
  l.xTaps = ShapeFor(srcWidth, dstWidth, interpolation).taps;
  const int64_t taps = l.xTaps;
  l.xStride = channels == 1 ? (taps + 7) & ~int64_t{7} : (taps + 1) & ~int64_t{1};
  l.yTaps = ShapeFor(srcHeight, dstHeight, interpolation).taps;
  const size_t columns = Groups(dstWidth) * kGroup;
  size_t at = 0;
  l.xStart = at;
  at += Align64(sizeof(int32_t) * columns);
  l.xCoef = at;
  at += Align64(sizeof(int16_t) * static_cast<size_t>(dstWidth) * static_cast<size_t>(l.xStride));
  // 4-byte pixels also get each weight pair repeated for the four channels
  // (see ResizeJob::xPairCoef). Sizes that large are refused by the total
  // through xCoef alone, so the product is only formed when it fits.
  l.xPair = at;
  if (channels == 4 && static_cast<double>(columns) * static_cast<double>(l.xStride) < 0x7fffffff)
    at += Align64(sizeof(int16_t) * columns * static_cast<size_t>(l.xStride) * 4);
  l.xKind = at;
  if (channels == 4) at += Align64(Groups(dstWidth));
  l.yStart = at;
  at += Align64(sizeof(int32_t) * dstHeight);
  l.yCoef = at;
  at += Align64(sizeof(int16_t) * static_cast<size_t>(dstHeight) * l.yTaps);
  l.scratch = at;
  l.fixedBytes = at;
  // One vertically filtered source row; for 4-byte pixels two (rows are
  // filtered across in pairs) and then, at the block's end, one 16-bit
  // destination row (the carry of exact halving rows).
  const size_t row =
      ResizeScratchRow(static_cast<size_t>(srcWidth), static_cast<size_t>(l.xStride), static_cast<size_t>(channels));
  const size_t carry = channels == 4 ? 4 * static_cast<size_t>(dstWidth) + 16 : 0;
  l.perThread = Align64(2 * ((channels == 4 ? 2 : 1) * row + carry)) / 2;
  return l;
}

// The kernel's window is as wide as the widest reduction needs, but
// every output reaches fewer source samples than that (a tent of radius
// 1.5 touches 3 of its 4 slots): narrows the windows to the widest run of
// non-zero weights, rounded up to a multiple of `pad`, keeping every
// window inside the source. Only zero weights go, so the sums are the
// same. Returns the new stride; the tables are rewritten in place.
int NarrowWindows(int srcN, int dstN, int stride, int pad, int32_t* start, int16_t* coef) {
  int used = 1;
  for (int i = 0; i < dstN; ++i) {
    const int16_t* c = coef + static_cast<size_t>(i) * stride;
    int first = 0, last = stride - 1;
    while (first < last && c[first] == 0) ++first;
    while (last > first && c[last] == 0) --last;
    used = std::max(used, last - first + 1);
  }
  const int narrow = std::min(stride, (used + pad - 1) / pad * pad);
  if (narrow == stride) return stride;
  std::vector<int16_t> row(static_cast<size_t>(stride));
  for (int i = 0; i < dstN; ++i) {
    // Rows move towards the front only, each after it is copied out.
    std::copy(coef + static_cast<size_t>(i) * stride, coef + static_cast<size_t>(i + 1) * stride, row.begin());
    int first = 0;
    while (first < stride - 1 && row[static_cast<size_t>(first)] == 0) ++first;
    const int from = start[i] + first;
    const int at = std::max(0, std::min(from, srcN - narrow));
    int16_t* c = coef + static_cast<size_t>(i) * narrow;
    std::fill(c, c + narrow, int16_t{0});
    for (int t = first; t < stride; ++t)
      if (row[static_cast<size_t>(t)] != 0) c[start[i] + t - at] = row[static_cast<size_t>(t)];
    start[i] = at;
  }
  return narrow;
}

// Sorts the groups of eight columns for the 4-byte kernels (see
// ResizeJob::xGroupKind): exact halving with the tent of radius 2 (column x
// weighs source columns 2x-1 .. 2x+2 by 1, 3, 3, 1 eighths), columns
// 2q+1 starting two source pixels after columns 2q, or two-tap columns
// close together (enlarging).
const uint8_t* SortGroups(int dstWidth, int stride, const int32_t* start, const int16_t* coef, uint8_t* kinds) {
  const int16_t tent[4] = {2048, 6144, 6144, 2048};
  for (int g = 0; g < static_cast<int>(Groups(dstWidth)); ++g) {
    const int x0 = g * kGroup;
    bool halving = stride == 4, twoApart = x0 + kGroup <= dstWidth;
    for (int x = x0; halving && x < x0 + kGroup; ++x)
      halving = x < dstWidth && start[x] == 2 * x - 1 && std::equal(tent, tent + 4, coef + static_cast<size_t>(x) * 4);
    for (int x = x0; twoApart && x < x0 + kGroup; x += 2) twoApart = start[x + 1] == start[x] + 2;
    bool near = stride == 2 && x0 + kGroup <= dstWidth;
    for (int x = x0; near && x < x0 + kGroup; ++x) {
      const int16_t* c = coef + static_cast<size_t>(x) * 2;
      const int32_t d = start[x] - start[x & ~3];
      near = c[0] >= 0 && c[1] >= 0 && c[1] < (1 << 14) && d >= 0 && d <= 2;
    }
    kinds[g] = halving ? kHalvingGroup : (twoApart ? kTwoApartGroup : (near ? kNearGroup : kAnyGroup));
  }
  return kinds;
}

}  // namespace

int ResizeGetBufSize(int srcWidth, int srcHeight, int dstWidth, int dstHeight, int channels, int interpolation,
                     int* size) {
  if (size == nullptr) return kNullPtrErr;
  if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0) return kSizeErr;
  const Layout l = LayoutFor(srcWidth, srcHeight, dstWidth, dstHeight, channels, interpolation);
  const size_t blocks = static_cast<size_t>(std::max(1, ThreadCount()));
  const size_t total = l.fixedBytes + blocks * l.perThread * sizeof(int16_t);
  if (total > 0x7fffffffu) return kSizeErr;
  *size = static_cast<int>(total);
  return kOk;
}

namespace {

// Fills the filter tables of `l` at `base`; returns the narrowed tap counts
// (across, down).
std::pair<int, int> BuildTables(uint8_t* base, const Layout& l, int srcWidth, int srcHeight, int dstWidth,
                                int dstHeight, int channels, int interpolation) {
  int32_t* xStart = reinterpret_cast<int32_t*>(base + l.xStart);
  int16_t* xCoef = reinterpret_cast<int16_t*>(base + l.xCoef);
  int32_t* yStart = reinterpret_cast<int32_t*>(base + l.yStart);
  int16_t* yCoef = reinterpret_cast<int16_t*>(base + l.yCoef);
  // ResizeGetBufSize accepted these sizes, so the padded taps fit int.
  int xStride = static_cast<int>(l.xStride);
  BuildAxis(srcWidth, dstWidth, interpolation, l.xTaps, xStride, xStart, xCoef);
  // Equal ratios on both axes (most scalings keep the aspect) share rows.
  const BuiltAxis across = {srcWidth, dstWidth, l.xTaps, xStride, xCoef};
  const bool alike = interpolation != kNearest &&
                     static_cast<double>(srcWidth) / dstWidth == static_cast<double>(srcHeight) / dstHeight;
  BuildAxis(srcHeight, dstHeight, interpolation, l.yTaps, l.yTaps, yStart, yCoef, alike ? &across : nullptr);
  xStride = NarrowWindows(srcWidth, dstWidth, xStride, channels == 1 ? 8 : 2, xStart, xCoef);
  const int yTaps = NarrowWindows(srcHeight, dstHeight, l.yTaps, 1, yStart, yCoef);
  // Columns past the last of the final group read the row's first pixels.
  const int columns = static_cast<int>(Groups(dstWidth)) * kGroup;
  for (int x = dstWidth; x < columns; ++x) xStart[x] = 0;
  if (channels == 4) {
    int16_t* xPair = reinterpret_cast<int16_t*>(base + l.xPair);
    const uint8_t* kinds = SortGroups(dstWidth, xStride, xStart, xCoef, base + l.xKind);
    const int pairs = xStride / 2;
    for (int g = 0; g < columns / kGroup; ++g)
      for (int m = 0; m < pairs; ++m)
        for (int q = 0; q < 4; ++q)
          for (int half = 0; half < 2; ++half) {
            const int x = g * kGroup + (kinds[g] == kTwoApartGroup ? 2 * q + half : q + 4 * half);
            int16_t* out = xPair + ((static_cast<size_t>(g) * pairs + m) * 4 + q) * 16 + 8 * half;
            const int16_t* c = xCoef + static_cast<size_t>(x) * xStride + 2 * m;
            for (int k = 0; k < 8; k += 2) {
              out[k] = x < dstWidth ? c[0] : int16_t{0};
              out[k + 1] = x < dstWidth ? c[1] : int16_t{0};
            }
          }
  }
  return {xStride, yTaps};
}

// Capture resizes every frame between the same two sizes, and building the
// tables costs about a twentieth of a 1080p resize: the last few plans are
// kept, and a plan asked for again is copied instead of rebuilt.
class PlanCache {
 public:
  struct Key {
    int srcWidth, srcHeight, dstWidth, dstHeight, channels, interpolation;
    bool operator==(const Key& o) const {
      return srcWidth == o.srcWidth && srcHeight == o.srcHeight && dstWidth == o.dstWidth && dstHeight == o.dstHeight &&
             channels == o.channels && interpolation == o.interpolation;
    }
  };
  // Tables of more than this are built each time (a copy would be large).
  static constexpr size_t kMostBytes = size_t{1} << 20;

  // Copies the tables of `key` to `base` when kept; the tap counts or
  // {0, 0}.
  std::pair<int, int> Fetch(const Key& key, uint8_t* base, size_t bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Entry& e : entries_)
      if (e.used && e.key == key && e.tables.size() == bytes) {
        std::copy(e.tables.begin(), e.tables.end(), base);
        e.used = ++clock_;
        return e.taps;
      }
    return {0, 0};
  }

  void Keep(const Key& key, const uint8_t* base, size_t bytes, std::pair<int, int> taps) {
    if (bytes > kMostBytes) return;
    std::lock_guard<std::mutex> lock(mutex_);
    Entry* oldest = &entries_[0];
    for (Entry& e : entries_)
      if (e.used < oldest->used) oldest = &e;
    oldest->key = key;
    oldest->tables.assign(base, base + bytes);
    oldest->taps = taps;
    oldest->used = ++clock_;
  }

 private:
  struct Entry {
    Key key{};
    std::vector<uint8_t> tables;
    std::pair<int, int> taps{0, 0};
    uint64_t used = 0;  // 0: empty
  };
  std::mutex mutex_;
  Entry entries_[4];
  uint64_t clock_ = 0;
};

PlanCache& Plans() {
  static PlanCache* cache = new PlanCache;  // never destroyed: callers may run during exit
  return *cache;
}

}  // namespace

void PlanResize(void* buffer, int bufferSize, int srcWidth, int srcHeight, int dstWidth, int dstHeight, int channels,
                int interpolation, ResizeJob* job) {
  const Layout l = LayoutFor(srcWidth, srcHeight, dstWidth, dstHeight, channels, interpolation);
  uint8_t* base = static_cast<uint8_t*>(buffer);
  const PlanCache::Key key = {srcWidth, srcHeight, dstWidth, dstHeight, channels, interpolation};
  std::pair<int, int> taps = Plans().Fetch(key, base, l.fixedBytes);
  if (taps.first == 0) {
    taps = BuildTables(base, l, srcWidth, srcHeight, dstWidth, dstHeight, channels, interpolation);
    Plans().Keep(key, base, l.fixedBytes, taps);
  }
  job->srcWidth = srcWidth;
  job->srcHeight = srcHeight;
  job->dstWidth = dstWidth;
  job->dstHeight = dstHeight;
  job->xStart = reinterpret_cast<const int32_t*>(base + l.xStart);
  job->xCoef = reinterpret_cast<const int16_t*>(base + l.xCoef);
  job->xTaps = taps.first;
  job->xPairCoef = channels == 4 ? reinterpret_cast<const int16_t*>(base + l.xPair) : nullptr;
  job->xGroupKind = channels == 4 ? base + l.xKind : nullptr;
  job->yStart = reinterpret_cast<const int32_t*>(base + l.yStart);
  job->yCoef = reinterpret_cast<const int16_t*>(base + l.yCoef);
  job->yTaps = taps.second;
  job->scratch = reinterpret_cast<int16_t*>(base + l.scratch);
  job->scratchPerThread = l.perThread;
  const size_t room = static_cast<size_t>(bufferSize) - l.fixedBytes;
  job->scratchBlocks = static_cast<int>(std::max<size_t>(1, room / (l.perThread * sizeof(int16_t))));
}

}  // namespace prim
}  // namespace pixolt
