// Resize kernels and the warp against libswscale with the same kernel, on
// natural-looking content. 40 dB would do; we hold 50 dB on every channel so
// a neighbouring kernel (bilinear for bicubic, say, about 47 dB) fails.
#include <gtest/gtest.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <string>
#include <thread>
#include <vector>

#include "pixolt/Pixolt.h"
#include "pixolt/primitives/aligned_buffer.h"
#include "pixolt/primitives/baseline.h"
#include "pixolt/primitives/primitives.h"
#include "pixolt_test_util.h"

namespace {

using pixolt_test::Plane;

// One channel scaled by libswscale as a grey plane.
std::vector<uint8_t> SwsChannel(const Plane& src, int bpp, int channel, int sw, int sh, int dw, int dh, int flags) {
  std::vector<uint8_t> in(static_cast<size_t>(sw) * sh), out(static_cast<size_t>(dw) * dh);
  for (int y = 0; y < sh; ++y)
    for (int x = 0; x < sw; ++x) in[y * sw + x] = src.Row(y)[x * bpp + channel];
  SwsContext* ctx = sws_getContext(sw, sh, AV_PIX_FMT_GRAY8, dw, dh, AV_PIX_FMT_GRAY8, flags | SWS_ACCURATE_RND,
                                   nullptr, nullptr, nullptr);
  EXPECT_NE(ctx, nullptr);
  const uint8_t* const inPlanes[1] = {in.data()};
  const int inSteps[1] = {sw};
  uint8_t* const outPlanes[1] = {out.data()};
  const int outSteps[1] = {dw};
  sws_scale(ctx, inPlanes, inSteps, 0, sh, outPlanes, outSteps);
  sws_freeContext(ctx);
  return out;
}

double ChannelPsnr(const Plane& ours, int bpp, int channel, const std::vector<uint8_t>& ref, int dw, int dh) {
  double se = 0;
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x) {
      const double d = static_cast<double>(ours.Row(y)[x * bpp + channel]) - ref[static_cast<size_t>(y) * dw + x];
      se += d * d;
    }
  return pixolt_test::PsnrFromError(se, static_cast<long>(dw) * dh);
}

struct Kernel {
  int mode;
  int swsFlags;
  const char* name;
};
const Kernel kKernels[] = {{0, SWS_POINT, "nearest"},
                           {1, SWS_BILINEAR, "bilinear"},
                           {2, SWS_BICUBIC, "bicubic"},
                           {3, SWS_AREA, "super-sampling"},
                           {4, SWS_LANCZOS, "Lanczos"}};

TEST(PixoltResize, MatchesLibswscaleWithTheSameKernel) {
  const int sw = 320, sh = 240;
  const int sizes[][2] = {{480, 360}, {200, 150}, {100, 75}, {641, 97}};
  struct Export {
    const char* name;
    int bpp;
  };
  const Export exports[] = {{"ResizeC1", 1}, {"ResizeC3", 3}, {"ResizeAC4", 4}};
  for (const auto& e : exports) {
    std::mt19937 rng(7);
    Plane src(sw * e.bpp, sh, rng);
    pixolt_test::FillNatural(src, sw, sh, e.bpp, rng);
    for (const auto& k : kKernels) {
      for (const auto& s : sizes) {
        const int dw = s[0], dh = s[1];
        Plane dst(dw * e.bpp, dh, rng);
        int st = -99;
        if (e.bpp == 1) st = ResizeC1(src.data, src.step, sw, sh, dst.data, dst.step, dw, dh, k.mode);
        if (e.bpp == 3) st = ResizeC3(src.data, src.step, sw, sh, dst.data, dst.step, dw, dh, k.mode);
        if (e.bpp == 4) st = ResizeAC4(src.data, src.step, sw, sh, dst.data, dst.step, dw, dh, k.mode);
        ASSERT_EQ(st, 0);
        for (int c = 0; c < (e.bpp == 4 ? 3 : e.bpp); ++c) {
          const double psnr = ChannelPsnr(dst, e.bpp, c, SwsChannel(src, e.bpp, c, sw, sh, dw, dh, k.swsFlags), dw, dh);
          EXPECT_GE(psnr, 50.0) << e.name << " " << k.name << " " << sw << "x" << sh << " -> " << dw << "x" << dh
                                << " channel " << c;
        }
      }
    }
  }
}

TEST(PixoltResize, PlanarResizeScalesEachPlaneAlike) {
  std::mt19937 rng(8);
  const int sw = 160, sh = 90, dw = 250, dh = 61;
  Plane c3(sw * 3, sh, rng);
  pixolt_test::FillNatural(c3, sw, sh, 3, rng);
  Plane planes[3] = {Plane(sw, sh, rng), Plane(sw, sh, rng), Plane(sw, sh, rng)};
  const int step = sw + 5;
  std::vector<uint8_t> p[3], q[3];
  for (int k = 0; k < 3; ++k) {
    p[k].assign(static_cast<size_t>(step) * sh, 0);
    q[k].assign(static_cast<size_t>(dw + 3) * dh, 0);
    for (int y = 0; y < sh; ++y)
      for (int x = 0; x < sw; ++x) p[k][y * step + x] = c3.Row(y)[3 * x + k];
  }
  Plane d3(dw * 3, dh, rng);
  for (int mode = 0; mode < 5; ++mode) {
    ASSERT_EQ(ResizeP3(p[0].data(), p[1].data(), p[2].data(), step, sw, sh, q[0].data(), q[1].data(), q[2].data(),
                       dw + 3, dw, dh, mode),
              0);
    ASSERT_EQ(ResizeC3(c3.data, c3.step, sw, sh, d3.data, d3.step, dw, dh, mode), 0);
    for (int k = 0; k < 3; ++k)
      for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x)
          ASSERT_EQ(q[k][y * (dw + 3) + x], d3.Row(y)[3 * x + k]) << "mode " << mode << " plane " << k;
  }
}

TEST(PixoltWarp, RectangleMatchesBilinearScalingAndOutsideIsBlack) {
  std::mt19937 rng(9);
  const int sw = 200, sh = 120, dw = 300, dh = 180;
  Plane src(sw * 3, sh, rng);
  pixolt_test::FillNatural(src, sw, sh, 3, rng);
  Plane dst(dw * 3, dh, rng);
  const int32_t whole[8] = {0, 0, dw, 0, dw, dh, 0, dh};
  ASSERT_EQ(WarpRGB888(src.data, src.step, sw, sh, dst.data, dst.step, dw, dh, whole), 0);
  for (int c = 0; c < 3; ++c)
    EXPECT_GE(ChannelPsnr(dst, 3, c, SwsChannel(src, 3, c, sw, sh, dw, dh, SWS_BILINEAR), dw, dh), 50.0) << c;

  // A smaller quadrilateral leaves black around it.
  const int32_t inner[8] = {30, 20, 250, 40, 270, 160, 10, 150};
  ASSERT_EQ(WarpRGB888(src.data, src.step, sw, sh, dst.data, dst.step, dw, dh, inner), 0);
  for (const auto& p : {std::pair<int, int>{0, 0}, {dw - 1, 0}, {dw - 1, dh - 1}, {0, dh - 1}, {150, 5}})
    for (int k = 0; k < 3; ++k) EXPECT_EQ(dst.Row(p.second)[3 * p.first + k], 0) << p.first << "," << p.second;
  // Its centre is painted from the source centre.
  const uint8_t* mid = dst.Row(90) + 3 * 140;
  EXPECT_GT(mid[0] + mid[1] + mid[2], 0);

  // Quadrilaterals collapsed to a point or a line paint nothing.
  const int32_t point[8] = {5, 5, 5, 5, 5, 5, 5, 5};
  const int32_t line[8] = {0, 10, 200, 10, 200, 10, 0, 10};
  for (const int32_t* q : {point, line}) {
    ASSERT_EQ(WarpRGB888(src.data, src.step, sw, sh, dst.data, dst.step, dw, dh, q), 0);
    for (int y = 0; y < dh; ++y)
      for (int x = 0; x < 3 * dw; ++x) ASSERT_EQ(dst.Row(y)[x], 0) << x / 3 << "," << y;
  }
}

TEST(PixoltWarp, QuarterTurnQuadMatchesTheRotation) {
  std::mt19937 rng(10);
  const int w = 33, h = 20;
  Plane src(w * 3, h, rng), viaWarp(h * 3, w, rng), viaRotate(h * 3, w, rng);
  // Top-left goes to the top-right corner, and so on clockwise.
  const int32_t quad[8] = {h, 0, h, w, 0, w, 0, 0};
  ASSERT_EQ(WarpRGB888(src.data, src.step, w, h, viaWarp.data, viaWarp.step, h, w, quad), 0);
  ASSERT_EQ(RotateRight90RGB888(src.data, src.step, w, h, viaRotate.data, viaRotate.step), 0);
  for (int y = 0; y < w; ++y)
    for (int x = 0; x < 3 * h; ++x) ASSERT_EQ(viaWarp.Row(y)[x], viaRotate.Row(y)[x]) << x / 3 << "," << y;
}

}  // namespace

namespace {

// The thread team serves one caller at a time; others run alone. Either
// way every caller gets the bytes a single thread gives.
TEST(PixoltResize, ConcurrentCallersOnTheThreadTeamGetSerialResults) {
  std::mt19937 rng(12);
  const int sw = 211, sh = 97, dw = 150, dh = 133;
  Plane src(sw * 3, sh, rng);
  pixolt_test::FillNatural(src, sw, sh, 3, rng);
  std::vector<uint8_t> expected(static_cast<size_t>(dw) * 3 * dh);
  pixolt::prim::SetThreadCount(1);
  ASSERT_EQ(ResizeC3(src.data, src.step, sw, sh, expected.data(), dw * 3, dw, dh, 4), 0);
  pixolt::prim::SetThreadCount(4);
  std::vector<std::vector<uint8_t>> out(4, std::vector<uint8_t>(expected.size()));
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round)
        EXPECT_EQ(ResizeC3(src.data, src.step, sw, sh, out[t].data(), dw * 3, dw, dh, 4), 0);
    });
  for (auto& c : callers) c.join();
  pixolt::prim::SetThreadCount(1);
  for (int t = 0; t < 4; ++t) EXPECT_EQ(out[t], expected) << "caller " << t;
}

}  // namespace

namespace {

namespace prim = pixolt::prim;

// The rule every build computes, from the plan's own tables: vertical
// (sum + 128) >> 8 into 16 bits, horizontal (sum + 2^19) >> 20 clamped; the
// fourth byte of 4-byte pixels is left as it was.
void ResizeByTheRule(const Plane& src, int bpp, int sw, int sh, Plane& dst, int dw, int dh, int interpolation) {
  int size = 0;
  ASSERT_EQ(prim::ResizeGetBufSize(sw, sh, dw, dh, bpp, interpolation, &size), 0);
  std::vector<uint64_t> buffer(static_cast<size_t>(size) / 8 + 1);
  prim::ResizeJob j{};
  prim::PlanResize(buffer.data(), size, sw, sh, dw, dh, bpp, interpolation, &j);
  std::vector<int> row(static_cast<size_t>(sw + j.xTaps) * bpp, 0);
  for (int y = 0; y < dh; ++y) {
    for (int i = 0; i < sw * bpp; ++i) {
      int acc = 128;
      for (int t = 0; t < j.yTaps; ++t) acc += src.Row(j.yStart[y] + t)[i] * j.yCoef[y * j.yTaps + t];
      row[static_cast<size_t>(i)] = acc >> 8;
    }
    for (int x = 0; x < dw; ++x)
      for (int c = 0; c < (bpp == 4 ? 3 : bpp); ++c) {
        int acc = 1 << 19;
        for (int t = 0; t < j.xTaps; ++t)
          acc += row[static_cast<size_t>((j.xStart[x] + t) * bpp + c)] * j.xCoef[x * j.xTaps + t];
        acc >>= 20;
        dst.Row(y)[x * bpp + c] = static_cast<uint8_t>(acc < 0 ? 0 : (acc > 255 ? 255 : acc));
      }
  }
}

// A resize planned again right after one that differs in a single argument
// (sizes, pixel size, kernel) gets the tables it gets when planned after
// unrelated resizes only; and so does the first one, planned once more.
TEST(PixoltResize, PlansAskedForAgainAreThoseBuiltAfresh) {
  struct Key {
    int sw, sh, dw, dh, bpp, kind;
  };
  // The tables a kernel reads, gathered from the job.
  const auto plan = [](const Key& k) {
    int size = 0;
    EXPECT_EQ(prim::ResizeGetBufSize(k.sw, k.sh, k.dw, k.dh, k.bpp, k.kind, &size), 0);
    const pixolt::AlignedArray<uint8_t, 64> buffer = pixolt::AllocateAligned<uint8_t, 64>(static_cast<size_t>(size));
    prim::ResizeJob j{};
    prim::PlanResize(buffer.get(), size, k.sw, k.sh, k.dw, k.dh, k.bpp, k.kind, &j);
    std::vector<int> t = {j.xTaps, j.yTaps};
    t.insert(t.end(), j.xStart, j.xStart + k.dw);
    t.insert(t.end(), j.xCoef, j.xCoef + static_cast<size_t>(k.dw) * j.xTaps);
    t.insert(t.end(), j.yStart, j.yStart + k.dh);
    t.insert(t.end(), j.yCoef, j.yCoef + static_cast<size_t>(k.dh) * j.yTaps);
    const size_t groups = (static_cast<size_t>(k.dw) + 7) / 8;
    if (j.xGroupKind) t.insert(t.end(), j.xGroupKind, j.xGroupKind + groups);
    if (j.xPairCoef) t.insert(t.end(), j.xPairCoef, j.xPairCoef + groups * j.xTaps / 2 * 64);
    return t;
  };
  const Key base = {97, 41, 66, 29, 4, prim::kLinear};
  const Key others[] = {{41, 97, 66, 29, 4, prim::kLinear}, {97, 41, 29, 66, 4, prim::kLinear},
                        {97, 41, 67, 29, 4, prim::kLinear}, {97, 41, 66, 30, 4, prim::kLinear},
                        {97, 41, 66, 29, 3, prim::kLinear}, {97, 41, 66, 29, 1, prim::kLinear},
                        {97, 41, 66, 29, 4, prim::kCubic},  {97, 41, 66, 29, 4, prim::kSuper}};
  // Unrelated resizes, more of them than plans are kept.
  const auto unrelated = [&] {
    for (int i = 0; i < 6; ++i) plan({300 + i, 200, 150, 100 + i, 4, prim::kLanczos});
  };
  unrelated();
  const std::vector<int> baseAlone = plan(base);
  for (const Key& k : others) {
    unrelated();
    const std::vector<int> alone = plan(k);
    plan(base);
    EXPECT_EQ(plan(k), alone) << k.sw << "x" << k.sh << " -> " << k.dw << "x" << k.dh << ", " << k.bpp
                              << " bytes, kernel " << k.kind << " after the base resize";
    EXPECT_EQ(plan(base), baseAlone) << "the base resize after " << k.sw << "x" << k.sh << " -> " << k.dw << "x" << k.dh
                                     << ", " << k.bpp << " bytes, kernel " << k.kind;
  }
}

// An axis scaled by the same ratio as the other takes the rows it shares
// with it: each output's weights, by source position, are those of the
// same axis planned alone.
TEST(PixoltResize, AxesOfOneRatioGetTheWeightsOfEachAlone) {
  // Per output: the source positions and weights that are not zero.
  const auto weights = [](const prim::ResizeJob& j, bool across, int n) {
    std::vector<std::vector<std::pair<int, int>>> out(static_cast<size_t>(n));
    const int taps = across ? j.xTaps : j.yTaps;
    for (int i = 0; i < n; ++i)
      for (int t = 0; t < taps; ++t) {
        const int w = across ? j.xCoef[i * taps + t] : j.yCoef[i * taps + t];
        if (w != 0) out[static_cast<size_t>(i)].push_back({(across ? j.xStart[i] : j.yStart[i]) + t, w});
      }
    return out;
  };
  const auto plan = [](int sw, int sh, int dw, int dh, int kind, std::vector<uint64_t>& buffer) {
    int size = 0;
    EXPECT_EQ(prim::ResizeGetBufSize(sw, sh, dw, dh, 3, kind, &size), 0);
    buffer.assign(static_cast<size_t>(size) / 8 + 1, 0);
    prim::ResizeJob j{};
    prim::PlanResize(buffer.data(), size, sw, sh, dw, dh, 3, kind, &j);
    return j;
  };
  // Source and destination heights in the ratio of the widths, against a
  // plan whose width is that height and whose height scales otherwise.
  const int cases[][4] = {{1920, 1080, 1280, 720}, {384, 216, 192, 108}, {128, 72, 192, 108}, {90, 300, 60, 200}};
  for (const auto& z : cases)
    for (const int kind : {prim::kLinear, prim::kCubic, prim::kSuper, prim::kLanczos}) {
      std::vector<uint64_t> a, b;
      const prim::ResizeJob both = plan(z[0], z[1], z[2], z[3], kind, a);
      const prim::ResizeJob alone = plan(z[1], 7, z[3], 5, kind, b);
      EXPECT_EQ(weights(both, false, z[3]), weights(alone, true, z[3])) << z[0] << "x" << z[1] << " kind " << kind;
    }
}

// The ratios capture scales by (halving, two thirds, three halves, a
// ratio of no small fraction, none, doubling, enlarging by no small
// fraction), each kernel, every build, on one
// thread and on several (bands that start mid-image): the vector paths
// (byte weights where they are exact, exact halving, their fallbacks, the
// tails) give the rule's bytes, and write nothing outside the destination.
TEST(PixoltResize, EveryBuildComputesTheRuleAtCaptureRatios) {
  const int sizes[][4] = {{132, 38, 66, 19}, {99, 36, 66, 24},   {66, 24, 99, 36}, {101, 37, 72, 26},
                          {45, 17, 45, 17},  {136, 100, 68, 50}, {40, 16, 80, 32}, {50, 20, 87, 35}};
  const int bpps[] = {1, 3, 4};
  std::mt19937 rng(21);
  for (const auto& z : sizes)
    for (const int bpp : bpps)
      for (int mode = 0; mode < 5; ++mode) {
        const int sw = z[0], sh = z[1], dw = z[2], dh = z[3];
        Plane src(sw * bpp, sh, rng);
        pixolt_test::FillNatural(src, sw, sh, bpp, rng);
        Plane expected(dw * bpp, dh, rng);
        const std::vector<uint8_t> before = expected.mem;
        const int kinds[5] = {prim::kNearest, prim::kLinear, prim::kCubic, prim::kSuper, prim::kLanczos};
        ResizeByTheRule(src, bpp, sw, sh, expected, dw, dh, kinds[mode]);
        for (int run = 0; run < 6; ++run) {
          const int column = run % 3, threads = run < 3 ? 1 : 4;
          if (!pixolt_test::ColumnRuns(column)) continue;
          ASSERT_EQ(prim::PixoltApplyVariant(column), 1);
          prim::SetThreadCount(threads);
          Plane out;  // the destination as it was before the rule wrote it
          out.mem = before;
          out.step = expected.step;
          out.data = out.mem.data() + (expected.data - expected.mem.data());
          int st = -99;
          if (bpp == 1) st = ResizeC1(src.data, src.step, sw, sh, out.data, out.step, dw, dh, mode);
          if (bpp == 3) st = ResizeC3(src.data, src.step, sw, sh, out.data, out.step, dw, dh, mode);
          if (bpp == 4) st = ResizeAC4(src.data, src.step, sw, sh, out.data, out.step, dw, dh, mode);
          ASSERT_EQ(st, 0);
          size_t at = 0;
          while (at < out.mem.size() && out.mem[at] == expected.mem[at]) ++at;
          EXPECT_EQ(at, out.mem.size()) << bpp << " bytes, mode " << mode << ", " << sw << "x" << sh << " -> " << dw
                                        << "x" << dh << ", build " << column << ", " << threads
                                        << " threads: first difference at byte " << at;
        }
      }
  prim::SetThreadCount(1);
  prim::PixoltApplyVariant(0);
}

}  // namespace
