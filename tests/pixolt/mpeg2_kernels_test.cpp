// The MPEG-2 encoder's primitives in their three builds, held against
// double-precision transforms and the decoder's inverse quantisation rules,
// and the code tables' prefix property.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pixolt/mpeg2/Mpeg2Tables.h"
#include "pixolt/primitives/primitives.h"

namespace prim = pixolt::prim;
namespace m2 = pixolt::mpeg2;

namespace {

// Entry points of one build of the kernels; every test runs each Column from Columns() and
// compares its output with the first one.
struct Column {
  const char* name;
  prim::SlotType_Mpeg2FwdDctMb* fwd;
  prim::SlotType_Mpeg2FwdDctResidualMb* fwdResidual;
  prim::SlotType_Mpeg2QuantIntraMb* quantIntra;
  prim::SlotType_Mpeg2QuantInterMb* quantInter;
  prim::SlotType_Mpeg2QuantInvIntra* invIntra;
  prim::SlotType_Mpeg2QuantInvInter* invInter;
  prim::SlotType_Mpeg2IdctPutMb* put;
  prim::SlotType_Mpeg2IdctAddMb* add;
};

// Builds a Column from the kernels in prim::ns, turning the namespace into the name that failure
// messages print.
#define PIXOLT_MPEG2_COLUMN(ns)                                                                     \
  Column {                                                                                          \
#ns, &prim::ns::Mpeg2FwdDctMb, &prim::ns::Mpeg2FwdDctResidualMb, &prim::ns::Mpeg2QuantIntraMb,  \
        &prim::ns::Mpeg2QuantInterMb, &prim::ns::Mpeg2QuantInvIntra, &prim::ns::Mpeg2QuantInvInter, \
        &prim::ns::Mpeg2IdctPutMb, &prim::ns::Mpeg2IdctAddMb                                        \
  }

// The avx build is tested only when the CPU reports both AVX2 and FMA; otherwise only sse2 and
// sse41 run.
bool HaveAvx2() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"); }

// Order matters: index 0 is sse2, the build the others are compared against. The CPU check gives
// the same list on every call, so Columns()[k].name matches results[k].
std::vector<Column> Columns() {
  std::vector<Column> c = {PIXOLT_MPEG2_COLUMN(sse2), PIXOLT_MPEG2_COLUMN(sse41)};
  if (HaveAvx2()) c.push_back(PIXOLT_MPEG2_COLUMN(avx));
  return c;
}

// A macroblock's planes: 16x16 luma and 8x8 Cb, Cr, with odd steps.
struct Mb {
  // Row steps of 21, 11 and 13 are wider than the 16 and 8 pixel rows and differ per plane. A
  // kernel that assumes step equals width, or pairs a step with the wrong plane, reads the wrong
  // pixels.
  std::vector<uint8_t> y = std::vector<uint8_t>(16 * 21), cb = std::vector<uint8_t>(8 * 11),
                       cr = std::vector<uint8_t>(8 * 13);
  // Source and Target point at the same buffers, so a Target write is what a later Source reads.
  prim::Mpeg2MbSource Source() const { return {y.data(), 21, cb.data(), 11, cr.data(), 13}; }
  prim::Mpeg2MbTarget Target() { return {y.data(), 21, cb.data(), 11, cr.data(), 13}; }
  // Pixel (x, y) of block b (0..5).
  uint8_t& At(int b, int x, int yy) {
    // Luma blocks 0..3 are in raster order: b >> 1 picks the block row, b & 1 the column. Example:
    // b = 3, x = 2, yy = 5 gives row 13, column 10, index 13 * 21 + 10 = 283. Block 4 is Cb and 5
    // is Cr.
    if (b < 4) return y[(yy + 8 * (b >> 1)) * 21 + x + 8 * (b & 1)];
    return b == 4 ? cb[yy * 11 + x] : cr[yy * 13 + x];
  }
};

// Padding bytes past each row's width are filled too. Draws go through y, cb, cr in order, so a
// given seed always gives the same pictures.
void Fill(Mb* mb, std::mt19937* rng, int lo, int hi) {
  std::uniform_int_distribution<int> d(lo, hi);
  for (auto* p : {&mb->y, &mb->cb, &mb->cr}) {
    for (auto& v : *p) v = static_cast<uint8_t>(d(*rng));
  }
}

// Orthonormal 8-point DCT basis: the scale sqrt(1/8) for u = 0 and 1/2 otherwise makes every basis
// vector unit length.
double Basis(int u, int k) {
  const double c = u == 0 ? std::sqrt(0.125) : 0.5;
  return c * std::cos((2 * k + 1) * u * M_PI / 16);
}

// Coefficient (h, v) of the double-precision DCT sits at index h * 8 + v.
void ReferenceDct(const double f[8][8], double out[64]) {
  // h is the horizontal frequency, paired with x, and v the vertical one, paired with yy. The
  // output is therefore column-major.
  for (int h = 0; h < 8; ++h) {
    for (int v = 0; v < 8; ++v) {
      double s = 0;
      for (int yy = 0; yy < 8; ++yy) {
        for (int x = 0; x < 8; ++x) s += Basis(v, yy) * Basis(h, x) * f[yy][x];
      }
      out[h * 8 + v] = s;
    }
  }
}

// Sums the same separable basis with the indices swapped, so in doubles it exactly inverts
// ReferenceDct. It reads coefficients in the same h * 8 + v layout.
void ReferenceIdct(const int16_t* c, double out[8][8]) {
  for (int yy = 0; yy < 8; ++yy) {
    for (int x = 0; x < 8; ++x) {
      double s = 0;
      for (int h = 0; h < 8; ++h) {
        for (int v = 0; v < 8; ++v) s += Basis(v, yy) * Basis(h, x) * c[h * 8 + v];
      }
      out[yy][x] = s;
    }
  }
}

// Inverse quantisation as a decoder does it: the arithmetic, saturation and
// mismatch control of the standard, written plainly.
void ReferenceDequant(int16_t* blk, int scale, const int16_t* w, bool intra) {
  // The sum of the saturated values decides the mismatch-control toggle at the end.
  int sum = 0;
  for (int i = 0; i < 64; ++i) {
    int f;
    // The intra DC is copied as given, and the caller supplies it already in final form. For
    // non-intra levels, k adds the sign of q, e.g. q = -3, w = 16, scale = 4: (-6 - 1) * 16 * 4 /
    // 32 = -14. Integer division truncates towards zero.
    if (intra && i == 0) {
      f = blk[0];
    } else {
      const int q = blk[i];
      const int k = intra ? 0 : (q > 0) - (q < 0);
      f = ((2 * q + k) * w[i] * scale) / 32;
    }
    // Saturation comes before the sum, so the parity check sees the clamped values.
    f = f > 2047 ? 2047 : f < -2048 ? -2048 : f;
    blk[i] = static_cast<int16_t>(f);
    sum += f;
  }
  // When the sum is even, the low bit of coefficient 63 flips: an odd value drops by one and an
  // even one rises by one, e.g. 0 becomes 1. This runs after clamping.
  if ((sum & 1) == 0) blk[63] = static_cast<int16_t>((blk[63] & 1) ? blk[63] - 1 : blk[63] + 1);
}

}  // namespace

// All builds must agree bit for bit on both intra and residual transforms. Then the shared result
// must lie within 1 of the double-precision DCT.
TEST(Mpeg2Kernels, ForwardDctIsWithinOneOfTheExactTransformInEveryBuild) {
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    Mb src, ref;
    // Even rounds use a narrow 100..140 source, odd rounds the full 0..255 range.
    Fill(&src, &rng, round % 2 ? 0 : 100, round % 2 ? 255 : 140);
    Fill(&ref, &rng, 0, 255);
    std::vector<std::vector<int16_t>> results;
    for (const Column& c : Columns()) {
      // Each output holds six blocks of 64 coefficients in block order 0..5.
      alignas(32) int16_t intra[384], residual[384];
      const prim::Mpeg2MbSource s = src.Source(), r = ref.Source();
      c.fwd(&s, intra);
      c.fwdResidual(&s, &r, residual);
      results.emplace_back(intra, intra + 384);
      // Each entry joins the intra output and then the residual output, so index 384 * residual +
      // 64 * b + i finds either one.
      results.back().insert(results.back().end(), residual, residual + 384);
    }
    for (size_t k = 1; k < results.size(); ++k) ASSERT_EQ(results[k], results[0]) << Columns()[k].name;
    for (int b = 0; b < 6; ++b) {
      for (int residual = 0; residual < 2; ++residual) {
        double f[8][8], exact[64];
        for (int yy = 0; yy < 8; ++yy) {
          // The intra transform takes the pixels with no level shift. The residual subtracts the
          // reference pixel first.
          for (int x = 0; x < 8; ++x) f[yy][x] = src.At(b, x, yy) - (residual ? ref.At(b, x, yy) : 0);
        }
        ReferenceDct(f, exact);
        for (int i = 0; i < 64; ++i) {
          ASSERT_LE(std::fabs(results[0][384 * residual + 64 * b + i] - exact[i]), 1.0)
              << "block " << b << " coefficient " << i << (residual ? " (residual)" : "");
        }
      }
    }
  }
}

TEST(Mpeg2Kernels, InverseDctIsWithinOneOfTheExactTransformInEveryBuild) {
  std::mt19937 rng(5);
  for (int round = 0; round < 300; ++round) {
    // Coefficients of small, medium and large range; sparse in half the rounds.
    const int range = round % 3 == 0 ? 5 : round % 3 == 1 ? 300 : 2000;
    std::uniform_int_distribution<int> d(-range, range);
    alignas(32) int16_t blocks[384];
    // In sparse rounds (bit 2 of round set) only indices 0..10 of each block are random.
    for (int i = 0; i < 384; ++i) blocks[i] = static_cast<int16_t>((round & 4) && (i % 64) > 10 ? 0 : d(rng));
    Mb base;
    Fill(&base, &rng, 0, 255);
    // pattern runs through all 64 coded block patterns. Bit 0x20 >> b marks block b, so 0x21 codes
    // blocks 0 and 5.
    const int pattern = round % 64;
    std::vector<std::vector<uint8_t>> results;
    for (const Column& c : Columns()) {
      // Both targets start from the same prediction. put overwrites it and add adds to it.
      Mb put = base, add = base;
      prim::Mpeg2MbTarget tp = put.Target(), ta = add.Target();
      c.put(blocks, &tp);
      // Blocks left out of the pattern hold no coefficients.
      alignas(32) int16_t coded[384];
      for (int b = 0; b < 6; ++b) {
        for (int i = 0; i < 64; ++i) coded[64 * b + i] = (pattern & (0x20 >> b)) ? blocks[64 * b + i] : 0;
      }
      // Blocks outside the pattern must keep their prediction pixels untouched; the check below
      // expects base unchanged there.
      c.add(coded, pattern, &ta);
      std::vector<uint8_t> all;
      for (auto* m : {&put, &add}) {
        for (auto* p : {&m->y, &m->cb, &m->cr}) all.insert(all.end(), p->begin(), p->end());
      }
      results.push_back(all);
      // Only the first build is checked against the double reference. Later builds must match it
      // byte for byte over all planes of both outputs.
      if (results.size() > 1) {
        ASSERT_EQ(results.back(), results[0]) << c.name;
        continue;
      }
      for (int b = 0; b < 6; ++b) {
        double exact[8][8];
        ReferenceIdct(blocks + 64 * b, exact);
        for (int yy = 0; yy < 8; ++yy) {
          for (int x = 0; x < 8; ++x) {
            // The exact residual is clamped to -256..255 as a decoder does. put then clamps it to
            // 0..255; add rounds it, adds the prediction and clamps the sum.
            const double r = std::min(255.0, std::max(-256.0, exact[yy][x]));
            ASSERT_LE(std::fabs(put.At(b, x, yy) - std::min(255.0, std::max(0.0, r))), 1.0) << "block " << b;
            const double withPrediction = (pattern & (0x20 >> b))
                                              ? std::min(255.0, std::max(0.0, base.At(b, x, yy) + std::round(r)))
                                              : base.At(b, x, yy);
            ASSERT_LE(std::fabs(add.At(b, x, yy) - withPrediction), 1.0) << "block " << b << " pattern " << pattern;
          }
        }
      }
    }
  }
}

// The integer transforms the kernels compute, written plainly: 14-bit
// basis constants, a rounded shift to 16 bits (saturating) after each pass.
int IntBasis(int u, int k) { return static_cast<int>(std::lround(16384 * Basis(u, k))); }

// Adds half of 2^shift, shifts, then saturates to int16. Example: 3072 at shift 11 gives (3072 +
// 1024) >> 11 = 2, and -1024 gives 0, so halves round upward.
int16_t RoundShift16(int64_t sum, int shift) {
  const int64_t v = (sum + (int64_t{1} << (shift - 1))) >> shift;
  return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

// Residual rows of a block of column-major coefficients, clamped as a
// decoder does.
void ModelIdct(const int16_t* c, int out[8][8]) {
  // The constants carry 14 fraction bits and the shift of 11 keeps 3 of them in mid. The second
  // pass adds 14 more, which the shift of 17 removes to give integer pixels. The horizontal pass
  // comes first; exact agreement needs the kernels' order and shifts.
  int16_t mid[8][8];  // [horizontal position][vertical frequency]
  for (int x = 0; x < 8; ++x) {
    for (int v = 0; v < 8; ++v) {
      int64_t s = 0;
      for (int h = 0; h < 8; ++h) s += int64_t{IntBasis(h, x)} * c[h * 8 + v];
      mid[x][v] = RoundShift16(s, 11);
    }
  }
  for (int yy = 0; yy < 8; ++yy) {
    for (int x = 0; x < 8; ++x) {
      int64_t s = 0;
      for (int v = 0; v < 8; ++v) s += int64_t{IntBasis(v, yy)} * mid[x][v];
      // Rounded values are clamped to -256..255, the range put and add then take to 0..255.
      out[yy][x] = std::min(255, std::max(-256, static_cast<int>(RoundShift16(s, 17))));
    }
  }
}

// The vertical pass runs first. Its shift of 10 leaves mid = f * 2^4, and the second shift of 18
// (4 + 14) returns coefficients on the orthonormal scale. The output uses the same column-major h
// * 8 + v layout as the reference.
void ModelDct(const int f[8][8], int16_t out[64]) {
  int16_t mid[8][8];  // [vertical frequency][horizontal position]
  for (int v = 0; v < 8; ++v) {
    for (int x = 0; x < 8; ++x) {
      int64_t s = 0;
      for (int yy = 0; yy < 8; ++yy) s += int64_t{IntBasis(v, yy)} * f[yy][x];
      mid[v][x] = RoundShift16(s, 10);
    }
  }
  for (int h = 0; h < 8; ++h) {
    for (int v = 0; v < 8; ++v) {
      int64_t s = 0;
      for (int x = 0; x < 8; ++x) s += int64_t{IntBasis(h, x)} * mid[v][x];
      out[h * 8 + v] = RoundShift16(s, 18);
    }
  }
}

// Extreme and random pixels: every build gives exactly the integer model's
// coefficients, for pictures and for residuals.
TEST(Mpeg2Kernels, ForwardDctIsTheIntegerTransformExactly) {
  // Each build's intra and residual output must equal ModelDct exactly.
  std::mt19937 rng(3);
  for (int round = 0; round < 120; ++round) {
    Mb src, ref;
    if (round < 4) {
      // Checkerboards and flat extremes: the largest sums either pass sees.
      for (int b = 0; b < 6; ++b) {
        for (int yy = 0; yy < 8; ++yy) {
          for (int x = 0; x < 8; ++x) {
            // Rounds 0 and 1 use a checkerboard whose phase flips with block parity. Round 2 sets
            // every block but block 0 to 255, and round 3 only block 0. ref is always the inverse,
            // so residuals are ±255 at every pixel.
            const bool on = round < 2 ? ((x + yy + b) & 1) != 0 : (round == 2) != (b == 0);
            src.At(b, x, yy) = on ? 255 : 0;
            ref.At(b, x, yy) = on ? 0 : 255;
          }
        }
      }
    } else {
      Fill(&src, &rng, 0, 255);
      // Even rounds keep the reference near mid-grey (120..136), odd rounds use the full range.
      Fill(&ref, &rng, round % 2 ? 0 : 120, round % 2 ? 255 : 136);
    }
    for (const Column& c : Columns()) {
      alignas(32) int16_t intra[384], residual[384];
      const prim::Mpeg2MbSource s = src.Source(), r = ref.Source();
      c.fwd(&s, intra);
      c.fwdResidual(&s, &r, residual);
      for (int b = 0; b < 6; ++b) {
        for (int withRef = 0; withRef < 2; ++withRef) {
          int f[8][8];
          for (int yy = 0; yy < 8; ++yy) {
            for (int x = 0; x < 8; ++x) f[yy][x] = src.At(b, x, yy) - (withRef ? ref.At(b, x, yy) : 0);
          }
          int16_t expected[64];
          ModelDct(f, expected);
          const int16_t* got = (withRef ? residual : intra) + 64 * b;
          for (int i = 0; i < 64; ++i) {
            ASSERT_EQ(got[i], expected[i])
                << c.name << " round " << round << " block " << b << " index " << i << (withRef ? " (residual)" : "");
          }
        }
      }
    }
  }
}

// Coefficient shapes the transform treats apart (the last coefficient is
// the one mismatch control sets), mixed within the pairs the wide build
// transforms together: every build gives exactly the integer model's pixels.
TEST(Mpeg2Kernels, InverseDctIsTheIntegerTransformExactlyForEveryShape) {
  // keeps(h, v) says whether coefficient h * 8 + v is drawn at random or left at zero.
  struct Shape {
    const char* name;
    bool (*keeps)(int h, int v);
  };
  const Shape shapes[] = {
      {"dense", [](int, int) { return true; }},
      {"low vertical", [](int h, int v) { return v < 4 || h * 8 + v == 63; }},
      {"low corner", [](int h, int v) { return (h < 4 && v < 4) || h * 8 + v == 63; }},
      {"DC and last", [](int h, int v) { return h * 8 + v == 0 || h * 8 + v == 63; }},
      {"one high vertical", [](int h, int v) { return (h < 4 && v < 4) || (h == 2 && v == 6); }},
      {"one high horizontal", [](int h, int v) { return (h < 4 && v < 4) || (h == 6 && v == 1); }},
      {"DC and one low", [](int h, int v) { return h * 8 + v == 0 || h * 8 + v == 9 || h * 8 + v == 63; }},
      {"last only", [](int h, int v) { return h * 8 + v == 63; }},
      {"empty", [](int, int) { return false; }},
  };
  const int kShapes = static_cast<int>(sizeof(shapes) / sizeof(shapes[0]));
  std::mt19937 rng(8);
  // There are 4 * 9 * 9 = 324 rounds. round / 4 runs through every pair of shapes, and round % 4
  // picks a range of 3, 200, 2047 or 2047.
  for (int round = 0; round < 4 * kShapes * kShapes; ++round) {
    const int range = round % 4 == 0 ? 3 : round % 4 == 1 ? 200 : 2047;
    std::uniform_int_distribution<int> d(-range, range);
    alignas(32) int16_t blocks[384];
    for (int b = 0; b < 6; ++b) {
      // Neighbouring blocks (transformed side by side) take two shapes.
      const Shape& shape = shapes[(b & 1) ? (round / 4) % kShapes : (round / 4 / kShapes + b) % kShapes];
      for (int i = 0; i < 64; ++i) blocks[64 * b + i] = static_cast<int16_t>(shape.keeps(i >> 3, i & 7) ? d(rng) : 0);
    }
    Mb base;
    Fill(&base, &rng, 0, 255);
    for (const Column& c : Columns()) {
      Mb put = base, add = base;
      prim::Mpeg2MbTarget tp = put.Target(), ta = add.Target();
      c.put(blocks, &tp);
      // Pattern 0x3F codes all six blocks, so add applies every residual.
      c.add(blocks, 0x3F, &ta);
      for (int b = 0; b < 6; ++b) {
        int r[8][8];
        ModelIdct(blocks + 64 * b, r);
        for (int yy = 0; yy < 8; ++yy) {
          for (int x = 0; x < 8; ++x) {
            // Unlike the tolerance test, put and add must equal the integer model's clamped pixels
            // exactly.
            ASSERT_EQ(put.At(b, x, yy), std::min(255, std::max(0, r[yy][x])))
                << c.name << " round " << round << " block " << b;
            ASSERT_EQ(add.At(b, x, yy), std::min(255, std::max(0, base.At(b, x, yy) + r[yy][x])))
                << c.name << " round " << round << " block " << b;
          }
        }
      }
    }
  }
}

TEST(Mpeg2Kernels, InverseQuantisationFollowsTheDecoderRules) {
  int16_t intraW[64], interW[64];
  for (int n = 0; n < 64; ++n) {
    // Moves the table entry at row n >> 3, column n & 7 to index 8 * column + row, the
    // column-major layout the kernels use. Example: n = 1 goes to 8.
    const int c = (n & 7) * 8 + (n >> 3);
    intraW[c] = m2::kIntraMatrix[n];
    interW[c] = m2::kNonIntraMatrix[n];
  }
  struct Case {
    const char* what;
    int scale;
    // Random cases may repeat an index; the later level wins when they are written.
    std::vector<std::pair<int, int>> levels;  // index, level; the rest are 0
  };
  const Case cases[] = {
      {"saturates high", 112, {{0, 2040}, {63, 2047}, {9, 600}}},
      {"saturates low", 112, {{0, 8}, {62, -2047}, {1, -900}}},
      {"even sum toggles the last", 4, {{0, 16}, {1, 2}}},
      {"odd last coefficient is lowered", 8, {{0, 24}, {63, 3}, {2, 2}}},
      {"negative truncates towards zero", 3, {{0, 2}, {5, -1}, {7, -3}, {20, -7}}},
      {"lone DC", 1, {{0, 1020}}},
  };
  std::mt19937 rng(3);
  std::vector<Case> all(std::begin(cases), std::end(cases));
  for (int i = 0; i < 200; ++i) {
    std::uniform_int_distribution<int> lv(-2047, 2047), pos(0, 63), sc(1, 112);
    Case c{"random", sc(rng), {}};
    // Odd cases draw levels over the full ±2047 range. Even cases divide by 64, giving -31..31.
    for (int k = 0; k < 1 + i % 20; ++k) c.levels.push_back({pos(rng), i % 2 ? lv(rng) : lv(rng) / 64});
    all.push_back(c);
  }
  for (const Case& c : all) {
    for (int intra = 0; intra < 2; ++intra) {
      int16_t levels[64] = {};
      for (auto [i, l] : c.levels) levels[i] = static_cast<int16_t>(l);
      // The intra DC is replaced by (2 * |level|) % 2041, a value in 0..2040. Example: the lone DC
      // 1020 becomes 2040.
      if (intra) levels[0] = static_cast<int16_t>(2 * (levels[0] < 0 ? -levels[0] : levels[0]) % 2041);
      int16_t expected[64];
      std::memcpy(expected, levels, sizeof(levels));
      // The reference and each build start from the same copy of the levels.
      ReferenceDequant(expected, c.scale, intra ? intraW : interW, intra);
      for (const Column& col : Columns()) {
        int16_t got[64];
        std::memcpy(got, levels, sizeof(levels));
        (intra ? col.invIntra : col.invInter)(got, c.scale, intra ? intraW : interW);
        for (int i = 0; i < 64; ++i) {
          ASSERT_EQ(got[i], expected[i]) << c.what << (intra ? " intra" : " non-intra") << " scale " << c.scale
                                         << " index " << i << " build " << col.name;
        }
      }
    }
  }
}

TEST(Mpeg2Kernels, QuantisersAgreeClampAndMarkNonZeroLevels) {
  float intraR[64], interR[64];
  for (int n = 0; n < 64; ++n) {
    // Reciprocals of the weights, stored in the same transposed column-major order.
    const int c = (n & 7) * 8 + (n >> 3);
    intraR[c] = 1.0f / m2::kIntraMatrix[n];
    interR[c] = 1.0f / m2::kNonIntraMatrix[n];
  }
  std::mt19937 rng(9);
  std::uniform_int_distribution<int> d(-2048, 2047);
  for (int round = 0; round < 100; ++round) {
    alignas(32) int16_t input[384];
    // Even rounds keep inputs small (-51..51), so many levels quantise to zero or one.
    for (auto& v : input) v = static_cast<int16_t>(round % 2 ? d(rng) : d(rng) / 40);
    // Scales come from entries 1..31 of kNonLinearScale.
    const int scale = m2::kNonLinearScale[1 + round % 31];
    for (int intra = 0; intra < 2; ++intra) {
      std::vector<int16_t> first;
      for (const Column& col : Columns()) {
        alignas(32) int16_t q[384];
        // One 64-bit mask per block; bit i must be set exactly when level i is non-zero.
        uint64_t masks[6];
        (intra ? col.quantIntra : col.quantInter)(input, q, scale, intra ? intraR : interR, masks);
        for (int b = 0; b < 6; ++b) {
          uint64_t nonzero = 0;
          for (int i = 0; i < 64; ++i) {
            const int v = q[64 * b + i];
            // The intra DC must pass through unchanged, and its bit is never expected in the mask.
            if (intra && i == 0) {
              ASSERT_EQ(v, input[64 * b]) << "intra DC is left alone";
              continue;
            }
            ASSERT_LE(std::abs(v), 2047);
            // Nearest level (intra) or the one below (non-intra), up to the
            // reciprocal's rounding.
            const int w = intra ? m2::kIntraMatrix[(i % 8) * 8 + i / 8] : m2::kNonIntraMatrix[(i % 8) * 8 + i / 8];
            // Example: input 100, weight 16, scale 2 gives 100 * 16 / 32 = 50, plus 0.5 for intra,
            // so the expected level is 50 within 1.
            const double exact = std::fabs(input[64 * b + i]) * 16.0 / (w * scale) + (intra ? 0.5 : 0.0);
            ASSERT_LE(std::fabs(std::abs(v) - std::min(2047.0, std::floor(exact))), 1.0);
            // A non-zero level must keep the input's sign.
            ASSERT_TRUE(v == 0 || (v < 0) == (input[64 * b + i] < 0));
            if (v != 0) nonzero |= uint64_t{1} << i;
          }
          ASSERT_EQ(masks[b], nonzero) << "block " << b;
        }
        const std::vector<int16_t> out(q, q + 384);
        if (first.empty()) {
          first = out;
        } else {
          // Every build must produce the same levels as the first one.
          ASSERT_EQ(out, first) << col.name;
        }
      }
    }
  }
}

// No code in a table may be a prefix of another, which lets a decoder stop as soon as a code
// matches.
TEST(Mpeg2Tables, CodeTablesArePrefixFree) {
  struct Code {
    uint32_t bits;
    int length;
  };
  auto check = [](const char* name, const std::vector<Code>& codes) {
    for (size_t i = 0; i < codes.size(); ++i) {
      for (size_t j = 0; j < codes.size(); ++j) {
        if (i == j) continue;
        const Code& a = codes[i];
        const Code& b = codes[j];
        // Only a code no longer than b can be its prefix; b's top a.length bits are compared with
        // a. Equal lengths shift by zero, which also catches duplicate codes.
        if (a.length > b.length) continue;
        EXPECT_NE(b.bits >> (b.length - a.length), a.bits) << name << ": code " << i << " is a prefix of code " << j;
      }
    }
  };
  std::vector<Code> inc;
  // Increments 1..33 and the escape share one code space, so they are checked together.
  for (int i = 1; i <= 33; ++i) inc.push_back({m2::kAddressIncrement[i].code, m2::kAddressIncrement[i].length});
  inc.push_back({m2::kMacroblockEscape.code, m2::kMacroblockEscape.length});
  check("macroblock_address_increment", inc);
  std::vector<Code> cbp, luma, chroma;
  for (const auto& c : m2::kCodedBlockPattern) cbp.push_back({c.code, c.length});
  for (const auto& c : m2::kDcSizeLuma) luma.push_back({c.code, c.length});
  for (const auto& c : m2::kDcSizeChroma) chroma.push_back({c.code, c.length});
  check("coded_block_pattern", cbp);
  check("dct_dc_size_luminance", luma);
  check("dct_dc_size_chrominance", chroma);
  // DctTableOne fills a caller-supplied array of kRunLevelEntries entries.
  m2::RunLevelEntry one[m2::kRunLevelEntries];
  m2::DctTableOne(one);
  const std::pair<const m2::RunLevelEntry*, m2::VlcCode> tables[] = {{m2::kDctTableZero, m2::kEndOfBlockZero},
                                                                     {one, m2::kEndOfBlockOne}};
  for (const auto& [table, eob] : tables) {
    // End of block and escape are part of each table's code space.
    std::vector<Code> codes = {{eob.code, eob.length}, {m2::kEscape.code, m2::kEscape.length}};
    // Each run and level pair may appear only once. The array bounds need run below 32 and level
    // below 41.
    bool seen[32][41] = {};
    for (int i = 0; i < m2::kRunLevelEntries; ++i) {
      const m2::RunLevelEntry& e = table[i];
      ASSERT_FALSE(seen[e.run][e.level]) << "run " << int(e.run) << " level " << int(e.level) << " twice";
      seen[e.run][e.level] = true;
      codes.push_back({e.code, e.length});
    }
    // The table is named by pointer identity.
    check(table == m2::kDctTableZero ? "DCT table zero" : "DCT table one", codes);
  }
}
