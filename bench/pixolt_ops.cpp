// Pixolt's pixel operations side by side with the libraries a user would
// pick instead (libyuv, libswscale with the same kernel, memcpy), on
// 1920x1080 and 3840x2160, on one core and with the primitive thread team.
// Prints ours/anchor time ratios at the end (below 1 means we are faster).
#include <benchmark/benchmark.h>
#include <emmintrin.h>
#include <libyuv.h>
#include <libyuv/scale_rgb.h>
#include <string.h>
#include <time.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "pixolt/Pixolt.h"
#include "pixolt/primitives/primitives.h"

namespace {

// The name becomes the middle part of each benchmark name, as in "RGBToNV12/1080p/ours/threads:1".
struct Size {
  int w, h;
  const char* name;
};
const Size kSizes[] = {{1920, 1080, "1080p"}, {3840, 2160, "2160p"}};

// Buffers of one frame in every layout the cases use, with natural content.
struct Frame {
  int w, h;
  // c4 and c3 are packed 4- and 3-byte pixels, y/u/v are 4:2:0 planes and uv is interleaved
  // chroma, w bytes wide and h/2 rows. y, u, v and uv are written by some cases and read by
  // others, so their contents depend on which cases ran before.
  std::vector<uint8_t> c4, c3, y, u, v, uv, out4, out3, y2, u2, v2, uv2;
  Frame(int w_, int h_) : w(w_), h(h_) {
    std::mt19937 rng(1);
    c4.resize(static_cast<size_t>(w) * h * 4);
    c3.resize(static_cast<size_t>(w) * h * 3);
    // i*7/(w+1) rises slowly along the buffer, and its low four bits are XORed with random bits
    // from a fixed seed, so every run gets the same bytes.
    for (size_t i = 0; i < c4.size(); ++i) c4[i] = static_cast<uint8_t>((i * 7 / (w + 1)) ^ (rng() & 15));
    // c3 takes the first bytes of c4 in order, so its pixels are not c4's pixels with the fourth
    // byte dropped.
    for (size_t i = 0; i < c3.size(); ++i) c3[i] = c4[i];
    y.resize(static_cast<size_t>(w) * h);
    u.resize(static_cast<size_t>(w / 2) * (h / 2));
    // Copies u's size and zero contents; the *2 buffers below are made the same way.
    v = u;
    uv.resize(static_cast<size_t>(w) * (h / 2));
    y2 = y, u2 = u, v2 = v, uv2 = uv;
    out4.resize(c4.size());
    out3.resize(c3.size());
  }
};

// One Frame per size, made on first use and kept for the rest of the process, so the benchmark
// rows and the alternating rounds at a size all share the same buffers.
Frame& FrameFor(int w, int h) {
  static std::map<std::pair<int, int>, Frame*> frames;
  auto& f = frames[{w, h}];
  if (!f) f = new Frame(w, h);
  return *f;
}

using Body = std::function<void(Frame&)>;

struct Case {
  std::string op;
  std::string impl;  // "ours" or an anchor name
  Body body;
};

// The thread count is set before the timed loop and applies to every primitive call in it.
// ClobberMemory after each call stops the compiler from dropping the writes.
void Run(benchmark::State& state, const Case& c, const Size& s, int threads) {
  Frame& f = FrameFor(s.w, s.h);
  pixolt::prim::SetThreadCount(threads);
  for (auto _ : state) {
    c.body(f);
    benchmark::ClobberMemory();
  }
  // Counts w*h per iteration, pixels and not bytes of each layout, so throughput figures for
  // different ops at one size can be compared.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * s.w * s.h);
}

// Wraps a libswscale context that converts a format to itself at a new size. Scale passes a single
// plane with its stride, so only packed formats fit it.
struct Swscaler {
  SwsContext* ctx = nullptr;
  Swscaler(int sw, int sh, AVPixelFormat fmt, int dw, int dh, int flags) {
    ctx = sws_getContext(sw, sh, fmt, dw, dh, fmt, flags, nullptr, nullptr, nullptr);
  }
  ~Swscaler() { sws_freeContext(ctx); }
  void Scale(const uint8_t* src, int srcStep, int sh, uint8_t* dst, int dstStep) const {
    const uint8_t* const in[1] = {src};
    uint8_t* const out[1] = {dst};
    sws_scale(ctx, in, &srcStep, 0, sh, out, &dstStep);
  }
};

// Every op has one "ours" entry and one or more anchors with the same op string; the ratio tables
// later pair entries by that string.
std::vector<Case> Cases() {
  std::vector<Case> c;
  c.push_back({"RGB32ToYCbCr420Planar", "ours", [](Frame& f) {
                 RGB32ToYCbCr420Planar(f.c4.data(), f.w * 4, f.y.data(), f.w, f.u.data(), f.w / 2, f.v.data(), f.w / 2,
                                       f.w, f.h);
               }});
  c.push_back({"RGB32ToYCbCr420Planar", "libyuv ARGBToI420", [](Frame& f) {
                 libyuv::ARGBToI420(f.c4.data(), f.w * 4, f.y.data(), f.w, f.u.data(), f.w / 2, f.v.data(), f.w / 2,
                                    f.w, f.h);
               }});
  c.push_back({"RGB888ToYCbCr420Planar", "ours", [](Frame& f) {
                 RGB888ToYCbCr420Planar(f.c3.data(), f.w * 3, f.y.data(), f.w, f.u.data(), f.w / 2, f.v.data(), f.w / 2,
                                        f.w, f.h);
               }});
  c.push_back({"RGB888ToYCbCr420Planar", "libyuv RGB24ToI420", [](Frame& f) {
                 libyuv::RGB24ToI420(f.c3.data(), f.w * 3, f.y.data(), f.w, f.u.data(), f.w / 2, f.v.data(), f.w / 2,
                                     f.w, f.h);
               }});
  c.push_back({"YCbCr420PlanarToSemiPlanar", "ours", [](Frame& f) {
                 YCbCr420PlanarToSemiPlanar(f.y.data(), f.w, f.u.data(), f.w / 2, f.v.data(), f.w / 2, f.y2.data(), f.w,
                                            f.uv.data(), f.w, f.w, f.h);
               }});
  c.push_back({"YCbCr420PlanarToSemiPlanar", "libyuv I420ToNV12", [](Frame& f) {
                 libyuv::I420ToNV12(f.y.data(), f.w, f.u.data(), f.w / 2, f.v.data(), f.w / 2, f.y2.data(), f.w,
                                    f.uv.data(), f.w, f.w, f.h);
               }});
  c.push_back({"YCbCr420SemiPlanarToPlanar", "ours", [](Frame& f) {
                 YCbCr420SemiPlanarToPlanar(f.y.data(), f.w, f.uv.data(), f.w, f.y2.data(), f.w, f.u2.data(), f.w / 2,
                                            f.v2.data(), f.w / 2, f.w, f.h);
               }});
  c.push_back({"YCbCr420SemiPlanarToPlanar", "libyuv NV12ToI420", [](Frame& f) {
                 libyuv::NV12ToI420(f.y.data(), f.w, f.uv.data(), f.w, f.y2.data(), f.w, f.u2.data(), f.w / 2,
                                    f.v2.data(), f.w / 2, f.w, f.h);
               }});
  c.push_back({"RGBToNV12", "ours",
               [](Frame& f) { RGBToNV12(f.c3.data(), f.w * 3, f.y.data(), f.w, f.uv.data(), f.w, f.w, f.h); }});
  // The anchor takes two passes, going through out4 as a 4-byte intermediate frame; the per-frame
  // rows further down deal with that buffer staying in cache.
  c.push_back({"RGBToNV12", "libyuv RAWToARGB+ARGBToNV12", [](Frame& f) {
                 libyuv::RAWToARGB(f.c3.data(), f.w * 3, f.out4.data(), f.w * 4, f.w, f.h);
                 libyuv::ARGBToNV12(f.out4.data(), f.w * 4, f.y.data(), f.w, f.uv.data(), f.w, f.w, f.h);
               }});
  c.push_back({"FastCopyRGB888", "ours",
               [](Frame& f) { FastCopyRGB888(f.c3.data(), f.w * 3, f.out3.data(), f.w * 3, f.w, f.h); }});
  // One memcpy of the whole buffer matches ours because both strides equal the row width in bytes.
  c.push_back({"FastCopyRGB888", "memcpy", [](Frame& f) { memcpy(f.out3.data(), f.c3.data(), f.c3.size()); }});
  c.push_back({"FastCopyRGB32", "ours",
               [](Frame& f) { FastCopyRGB32(f.c4.data(), f.w * 4, f.out4.data(), f.w * 4, f.w, f.h); }});
  c.push_back({"FastCopyRGB32", "memcpy", [](Frame& f) { memcpy(f.out4.data(), f.c4.data(), f.c4.size()); }});
  c.push_back({"FastCopyC1", "ours", [](Frame& f) { FastCopyC1(f.y.data(), f.w, f.y2.data(), f.w, f.w, f.h); }});
  c.push_back({"FastCopyC1", "memcpy", [](Frame& f) { memcpy(f.y2.data(), f.y.data(), f.y.size()); }});
  c.push_back({"SwapC4ToC3", "ours", [](Frame& f) {
                 // The anchor drops the fourth byte of each pixel; ours is given the channel order
                 // {0, 1, 2}.
                 static const int32_t order[3] = {0, 1, 2};
                 SwapC4ToC3(f.c4.data(), f.w * 4, f.out3.data(), f.w * 3, f.w, f.h, order);
               }});
  c.push_back({"SwapC4ToC3", "libyuv ARGBToRGB24",
               [](Frame& f) { libyuv::ARGBToRGB24(f.c4.data(), f.w * 4, f.out3.data(), f.w * 3, f.w, f.h); }});
  // Resize to two thirds of each side, bilinear and bicubic.
  struct Kernel {
    // mode is the value given to our resize, sws the libswscale flag and yuv libyuv's filter mode
    // for the same kernel.
    int mode;
    int sws;
    libyuv::FilterMode yuv;
    const char* name;
  };
  for (const Kernel k : {Kernel{1, SWS_BILINEAR, libyuv::kFilterBilinear, "bilinear"},
                         Kernel{2, SWS_BICUBIC, libyuv::kFilterBox, "bicubic"}}) {
    const std::string c3 = std::string("ResizeC3 ") + k.name, c4 = std::string("ResizeAC4 ") + k.name;
    c.push_back({c3, "ours", [k](Frame& f) {
                   // Two thirds of each side: 1920x1080 becomes 1280x720. The destination stride
                   // stays the full source row, f.w * 3.
                   ResizeC3(f.c3.data(), f.w * 3, f.w, f.h, f.out3.data(), f.w * 3, f.w * 2 / 3, f.h * 2 / 3, k.mode);
                 }});
    c.push_back({c4, "ours", [k](Frame& f) {
                   ResizeAC4(f.c4.data(), f.w * 4, f.w, f.h, f.out4.data(), f.w * 4, f.w * 2 / 3, f.h * 2 / 3, k.mode);
                 }});
    c.push_back({c3, "libswscale", [k](Frame& f) {
                   // The context is made on the first call at a source width and reused
                   // afterwards, so its setup falls outside the later timed iterations.
                   static std::map<int, Swscaler*> s;
                   auto& p = s[f.w];
                   // BGR24 and BGRA stand for the packed 3- and 4-byte layouts that ours resizes.
                   if (!p) p = new Swscaler(f.w, f.h, AV_PIX_FMT_BGR24, f.w * 2 / 3, f.h * 2 / 3, k.sws);
                   p->Scale(f.c3.data(), f.w * 3, f.h, f.out3.data(), f.w * 3);
                 }});
    c.push_back({c4, "libswscale", [k](Frame& f) {
                   static std::map<int, Swscaler*> s;
                   auto& p = s[f.w];
                   if (!p) p = new Swscaler(f.w, f.h, AV_PIX_FMT_BGRA, f.w * 2 / 3, f.h * 2 / 3, k.sws);
                   p->Scale(f.c4.data(), f.w * 4, f.h, f.out4.data(), f.w * 4);
                 }});
    if (k.mode == 1) {
      c.push_back({c3, "libyuv RGBScale", [k](Frame& f) {
                     libyuv::RGBScale(f.c3.data(), f.w * 3, f.w, f.h, f.out3.data(), f.w * 3, f.w * 2 / 3, f.h * 2 / 3,
                                      k.yuv);
                   }});
      c.push_back({c4, "libyuv ARGBScale", [k](Frame& f) {
                     libyuv::ARGBScale(f.c4.data(), f.w * 4, f.w, f.h, f.out4.data(), f.w * 4, f.w * 2 / 3, f.h * 2 / 3,
                                       k.yuv);
                   }});
    }
  }
  return c;
}

// ResizeAC4 bilinear at the sizes capture scales between, against libyuv's
// ARGBScale, and how close each comes to libswscale's bilinear kernel
// (per channel, as the resize tests compare), on smooth content with edges.
struct ResizePair {
  int sw, sh, dw, dh;
  // For example "1920x1080->1280x720"; it is both the cache key and part of the benchmark name.
  std::string Name() const {
    return std::to_string(sw) + "x" + std::to_string(sh) + "->" + std::to_string(dw) + "x" + std::to_string(dh);
  }
};
// Two downscales, one upscale and one non-integer ratio (1920 to 1366 across).
const ResizePair kResizePairs[] = {
    {1920, 1080, 1280, 720}, {3840, 2160, 1920, 1080}, {1280, 720, 1920, 1080}, {1920, 1080, 1366, 768}};

struct ResizeImages {
  // Ours and libyuv each get a destination, so PSNR can be taken afterwards from the last output
  // of each.
  std::vector<uint8_t> src, ours, yuv;
};

// Built once per pair and cached by name.
ResizeImages& ResizeImagesFor(const ResizePair& p) {
  static std::map<std::string, ResizeImages*> images;
  auto& r = images[p.Name()];
  if (r) return *r;
  r = new ResizeImages;
  r->src.resize(static_cast<size_t>(p.sw) * p.sh * 4);
  std::mt19937 rng(3);
  for (int y = 0; y < p.sh; ++y)
    for (int x = 0; x < p.sw; ++x)
      for (int c = 0; c < 4; ++c) {
        // Normalised coordinates, with a different phase per channel c, so the four channels
        // differ.
        const double u = static_cast<double>(x) / p.sw, v = static_cast<double>(y) / p.sh;
        double t = 110 + 60 * std::sin(9 * u + 3 * c) * std::cos(7 * v) + 40 * std::sin(60 * u * v + c);
        if ((x / 97 + y / 61) % 5 == 0) t = 255 - t;  // hard edges, like windows on a desktop
        // Noise in [-3, 3] from a fixed seed, then clamped to 0..255 on the next line.
        t += static_cast<double>(rng() % 7) - 3;
        r->src[(static_cast<size_t>(y) * p.sw + x) * 4 + c] = static_cast<uint8_t>(t < 0 ? 0 : (t > 255 ? 255 : t));
      }
  // Zero-filled here; PrintResizeRows runs both resizes in its alternating rounds before it takes
  // PSNR, so the outputs are filled even when the benchmark filter skipped these rows.
  r->ours.assign(static_cast<size_t>(p.dw) * p.dh * 4, 0);
  r->yuv = r->ours;
  return *r;
}

void ResizeOurs(const ResizePair& p, ResizeImages& im) {
  // Mode 1, the mode the Kernel table pairs with SWS_BILINEAR.
  ResizeAC4(im.src.data(), p.sw * 4, p.sw, p.sh, im.ours.data(), p.dw * 4, p.dw, p.dh, 1);
}
void ResizeLibyuv(const ResizePair& p, ResizeImages& im) {
  libyuv::ARGBScale(im.src.data(), p.sw * 4, p.sw, p.sh, im.yuv.data(), p.dw * 4, p.dw, p.dh, libyuv::kFilterBilinear);
}

// Registered apart from the Cases table, always on one primitive thread and timed on the wall
// clock; the names end "/threads:1" like the other one-thread rows.
void RegisterResizeRows() {
  for (const ResizePair& p : kResizePairs)
    for (int anchor = 0; anchor < 2; ++anchor) {
      const std::string name =
          "ResizeAC4 bilinear/" + p.Name() + (anchor ? "/libyuv ARGBScale" : "/ours") + "/threads:1";
      benchmark::RegisterBenchmark(name.c_str(),
                                   [p, anchor](benchmark::State& st) {
                                     ResizeImages& im = ResizeImagesFor(p);
                                     pixolt::prim::SetThreadCount(1);
                                     for (auto _ : st) {
                                       anchor ? ResizeLibyuv(p, im) : ResizeOurs(p, im);
                                       benchmark::ClobberMemory();
                                     }
                                   })
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime();
    }
}

// PSNR of the first three channels of `img` against libswscale's bilinear.
double PsnrAgainstSwscale(const ResizePair& p, const std::vector<uint8_t>& src, const std::vector<uint8_t>& img) {
  // One channel at a time: in holds one channel of the source and out libswscale's result for it.
  std::vector<uint8_t> in(static_cast<size_t>(p.sw) * p.sh), out(static_cast<size_t>(p.dw) * p.dh);
  double se = 0;
  // GRAY8 in and out makes libswscale scale a single channel per pass with accurate rounding; the
  // same context serves all three channels.
  SwsContext* ctx = sws_getContext(p.sw, p.sh, AV_PIX_FMT_GRAY8, p.dw, p.dh, AV_PIX_FMT_GRAY8,
                                   SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  for (int c = 0; c < 3; ++c) {
    for (size_t i = 0; i < in.size(); ++i) in[i] = src[4 * i + c];
    const uint8_t* const inPlanes[1] = {in.data()};
    uint8_t* const outPlanes[1] = {out.data()};
    // Strides equal the widths because the planes are packed.
    sws_scale(ctx, inPlanes, &p.sw, 0, p.sh, outPlanes, &p.dw);
    for (size_t i = 0; i < out.size(); ++i) {
      const double d = static_cast<double>(img[4 * i + c]) - out[i];
      se += d * d;
    }
  }
  sws_freeContext(ctx);
  // Averaged over 3 channels times the destination pixels; the fourth channel is not compared.
  const double mse = se / (3.0 * out.size());
  // Identical output returns 99 in place of an infinite PSNR.
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Processor time of the calling thread, in seconds.
double ThreadSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

// On a shared machine the load drifts between two benchmark rows run one
// after the other, so the ratio comes from short alternating rounds: the
// median over rounds of ours/anchor, in the thread's processor time.
// `before` runs ahead of every call, outside the timing.
template <class Ours, class Anchor, class Before>
double AlternatingRatio(const Ours& ours, const Anchor& anchor, int calls, const Before& before) {
  // Forces one primitive thread, so the processor time of this thread covers all of ours.
  pixolt::prim::SetThreadCount(1);
  std::vector<double> ratios;
  for (int round = 0; round < 31; ++round) {
    double t[2] = {0, 0};
    for (int which = 0; which < 2; ++which)
      for (int k = 0; k < calls; ++k) {
        before();
        const double start = ThreadSeconds();
        which ? anchor() : ours();
        t[which] += ThreadSeconds() - start;
      }
    // The round's ratio is ours over anchor; 3 ms against 4 ms gives 0.75.
    ratios.push_back(t[0] / t[1]);
  }
  std::sort(ratios.begin(), ratios.end());
  // The median of 31 rounds, index 15 after sorting.
  return ratios[ratios.size() / 2];
}
template <class Ours, class Anchor>
double AlternatingRatio(const Ours& ours, const Anchor& anchor) {
  // Five calls per side per round, with nothing run between calls.
  return AlternatingRatio(ours, anchor, 5, [] {});
}

// Capture converts each frame once, and the frame is new. The rows above
// repeat one call back to back, so a two-pass anchor finds its intermediate
// frame still in cache (at 1080p libyuv's 8 MB ARGB frame, which saves it
// about a fifth of its time); the alternating rounds lose that only because
// our call in between evicts it. These figures evict, before every call of
// either side, the source alone (a new frame arrives, all else as the other
// side's last call left it), or every buffer of the frame, the anchor's
// intermediate included (other work, such as the encoder, ran in between).
using Buffer = std::vector<uint8_t> Frame::*;
struct PerFrameOp {
  const char* op;
  // The buffers the op reads, which a newly arrived frame would replace.
  std::vector<Buffer> sources;
};
const PerFrameOp kPerFrameOps[] = {
    {"RGB32ToYCbCr420Planar", {&Frame::c4}},
    {"RGB888ToYCbCr420Planar", {&Frame::c3}},
    {"YCbCr420PlanarToSemiPlanar", {&Frame::y, &Frame::u, &Frame::v}},
    {"YCbCr420SemiPlanarToPlanar", {&Frame::y, &Frame::uv}},
    {"RGBToNV12", {&Frame::c3}},
};
// Every buffer of the frame, out4 included, which is where the two-pass RGBToNV12 anchor keeps its
// intermediate frame.
const Buffer kAllBuffers[] = {&Frame::c4,   &Frame::c3,   &Frame::y,  &Frame::u,  &Frame::v,  &Frame::uv,
                              &Frame::out4, &Frame::out3, &Frame::y2, &Frame::u2, &Frame::v2, &Frame::uv2};

template <class List>
void Evict(Frame& f, const List& buffers) {
  for (const Buffer b : buffers) {
    const std::vector<uint8_t>& v = f.*b;
    // Flushes every 64th byte, one per 64-byte line; the extra flush of the last byte covers a
    // final line that the stride misses when the data is not 64-byte aligned.
    for (size_t i = 0; i < v.size(); i += 64) _mm_clflush(v.data() + i);
    if (!v.empty()) _mm_clflush(v.data() + v.size() - 1);
  }
  // The fence keeps the flushes ahead of the timed call that follows.
  _mm_mfence();
}

// `ran` gets "op/size/" and reports whether the one-thread "ours" row for it ran, so the benchmark
// filter also limits these rows.
void PrintPerFrameRows(const std::vector<Case>& cases, const std::function<bool(const std::string&)>& ran) {
  std::printf(
      "\nours/anchor processor time per call, one thread, median of 31 alternating rounds of one call\n"
      "each, caches evicted before every call: the source only / every buffer\n");
  for (const auto& s : kSizes)
    for (const PerFrameOp& p : kPerFrameOps) {
      Frame& f = FrameFor(s.w, s.h);
      const Case* ours = nullptr;
      for (const Case& c : cases)
        if (c.op == p.op && c.impl == "ours") ours = &c;
      for (const Case& c : cases) {
        if (c.op != p.op || c.impl == "ours" || !ours || !ran(c.op + "/" + s.name + "/")) continue;
        // Turns a case into a call on this size's frame; it holds references, which stay valid
        // because the cases vector and the frame outlive the rounds.
        const auto run = [&](const Case& k) { return [&f, &k] { k.body(f); }; };
        // One call per side per round, with the eviction done untimed before each call.
        const double fresh = AlternatingRatio(run(*ours), run(c), 1, [&] { Evict(f, p.sources); });
        const double cold = AlternatingRatio(run(*ours), run(c), 1, [&] { Evict(f, kAllBuffers); });
        std::printf("  %-28s %-6s %-30s %6.2f / %4.2f\n", p.op, s.name, c.impl.c_str(), fresh, cold);
      }
    }
}

void PrintResizeRows() {
  std::printf(
      "\nResizeAC4 bilinear, one thread: ours/libyuv ARGBScale processor time (median of 31 alternating\n"
      "rounds), PSNR against libswscale bilinear\n");
  for (const ResizePair& p : kResizePairs) {
    ResizeImages& im = ResizeImagesFor(p);
    const double ratio = AlternatingRatio([&] { ResizeOurs(p, im); }, [&] { ResizeLibyuv(p, im); });
    std::printf("  %-24s ratio %5.2f  PSNR ours %5.2f dB  libyuv %5.2f dB\n", p.Name().c_str(), ratio,
                PsnrAgainstSwscale(p, im.src, im.ours), PsnrAgainstSwscale(p, im.src, im.yuv));
  }
}

// Collects the time per iteration of every run.
class Collector : public benchmark::ConsoleReporter {
 public:
  // Adjusted real and processor time per iteration, keyed by the full run name, for example
  // "RGBToNV12/1080p/ours/threads:1/real_time".
  std::map<std::string, double> ns, cpu;
  // Names with a median aggregate; once a name is here, later plain iteration runs no longer
  // overwrite its times.
  std::set<std::string> medians;
  // With --benchmark_repetitions the median of the repetitions stands for
  // the run (a shared machine makes single runs swing).
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (median || (r.run_type == Run::RT_Iteration && r.iterations > 0 && !medians.count(r.run_name.str()))) {
        if (median) medians.insert(r.run_name.str());
        ns[r.run_name.str()] = r.GetAdjustedRealTime();
        cpu[r.run_name.str()] = r.GetAdjustedCPUTime();
      }
    }
    // Passed on so the console output still appears.
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  ImgLibInitStatic();
  // The primitive team's thread count gives the second thread setting of every case.
  const int cores = pixolt::prim::ThreadCount();
  const std::vector<Case> cases = Cases();
  for (const auto& s : kSizes)
    for (const auto& c : cases)
      for (int threads : {1, cores}) {
        // With one core both settings would register the same name, so the second is skipped.
        if (threads == cores && cores == 1) continue;
        // UseRealTime adds "/real_time" to this name, and the lookups below include that suffix.
        const std::string name = c.op + "/" + s.name + "/" + c.impl + "/threads:" + std::to_string(threads);
        benchmark::RegisterBenchmark(name.c_str(), [c, s, threads](benchmark::State& st) { Run(st, c, s, threads); })
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
      }
  RegisterResizeRows();
  benchmark::Initialize(&argc, argv);
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);

  // Wall-clock ratios; for one thread also the ratio of the calling
  // thread's processor time, steadier on a busy machine.
  std::printf("\nours/anchor time ratio (below 1: ours faster)\n");
  for (const auto& s : kSizes)
    for (const auto& c : cases) {
      if (c.impl == "ours") continue;
      for (int threads : {1, cores}) {
        const std::string tail = "/threads:" + std::to_string(threads) + "/real_time";
        const auto ours = collector.ns.find(c.op + "/" + s.name + "/ours" + tail);
        // The anchor is always looked up at one thread, so the multi-thread ratio is ours on the
        // team against the anchor on one thread.
        const auto anchor = collector.ns.find(c.op + "/" + s.name + "/" + c.impl + "/threads:1/real_time");
        // Skipped when either row did not run, for example because the filter left it out.
        if (ours == collector.ns.end() || anchor == collector.ns.end()) continue;
        const std::string oursName = c.op + "/" + s.name + "/ours" + tail;
        const std::string anchorName = c.op + "/" + s.name + "/" + c.impl + "/threads:1/real_time";
        std::printf("  %-28s %-6s %-30s threads %-2d wall %6.2f", c.op.c_str(), s.name, c.impl.c_str(), threads,
                    ours->second / anchor->second);
        if (threads == 1) std::printf("  cpu %6.2f", collector.cpu[oursName] / collector.cpu[anchorName]);
        std::printf("\n");
      }
    }
  // The rows above run one after the other while the load drifts; the
  // one-thread ratios again from alternating rounds.
  std::printf("\nours/anchor processor time, one thread, median of 31 alternating rounds\n");
  for (const auto& s : kSizes)
    for (const auto& c : cases) {
      if (c.impl == "ours") continue;
      const std::string head = c.op + "/" + s.name + "/", tail = "/threads:1/real_time";
      // Rounds are run only for ops and sizes whose both one-thread rows ran.
      if (!collector.ns.count(head + "ours" + tail) || !collector.ns.count(head + c.impl + tail)) continue;
      const auto ours =
          std::find_if(cases.begin(), cases.end(), [&](const Case& o) { return o.op == c.op && o.impl == "ours"; });
      Frame& f = FrameFor(s.w, s.h);
      std::printf("  %-28s %-6s %-30s %6.2f\n", c.op.c_str(), s.name, c.impl.c_str(),
                  AlternatingRatio([&] { ours->body(f); }, [&] { c.body(f); }));
    }
  // Builds the name of the one-thread "ours" row from the head PrintPerFrameRows passes in.
  PrintPerFrameRows(
      cases, [&](const std::string& head) { return collector.ns.count(head + "ours/threads:1/real_time") != 0; });
  PrintResizeRows();
  benchmark::Shutdown();
  return 0;
}
