#pragma once
// Choosing the build of every primitive for the processor (the waterfall),
// and the seams through which tests drive it with a made-up processor and
// variant table. Internal to the library; not exported.
#include <stdint.h>

#include "pixolt/primitives/primitives.h"

namespace pixolt {
namespace prim {

// Processor feature bits of the kit's mask.
enum CpuFeature : uint64_t {
  kCpuSse2 = 1u << 0,
  kCpuSsse3 = 1u << 1,
  kCpuSse41 = 1u << 2,
  kCpuAvx = 1u << 3,         // AVX, AVX2 and FMA together
  kCpuAvxOsState = 1u << 4,  // the operating system saves the AVX registers
  // AVX-512 F and BW, with the operating system saving the 512-bit and mask
  // registers: no column of its own, kernels of the AVX column widen to it.
  kCpuAvx512Bw = 1u << 5,
};

// Variant table row: the slot, then its SSE2, SSE4.1 and AVX builds.
// A null cell is empty.
struct VariantRow {
  Entry* slot;
  Entry column[3];
};

// The try-order of a variant code: columns to try, ended by 3.
extern const int kTryOrder[3][4];

// Queries the processor: 0 and the mask on success, nonzero on failure.
using FeatureQuery = int (*)(uint64_t* mask);
int QueryCpuFeatures(uint64_t* mask);

// The processor count reported by the system.
using ProcessorCount = int (*)();
int SystemProcessorCount();

// What the waterfall works with. Production uses the real query, the real
// variant table and the system's processor count.
struct WaterfallEnvironment {
  FeatureQuery query;
  const VariantRow* table;
  int rows;
  ProcessorCount processors;
};
const WaterfallEnvironment& ProductionEnvironment();

// Copies one column of the variant table into the slots, row by row; stops
// at the first empty cell. 1 when every row was stored, 0 otherwise.
int PixoltApplyVariant(int column);
int PixoltApplyVariant(const WaterfallEnvironment& env, int column);

// The whole procedure: thread count, variant code, try order, message.
// 1 when a column was installed, 0 (and the message on standard output)
// when none fits.
int PixoltWaterfallInit();
int PixoltWaterfallInit(const WaterfallEnvironment& env);

// Variant code for a feature mask: 2 AVX with OS state, 1 SSE4.1, else 0.
int VariantCodeFor(uint64_t mask);

}  // namespace prim
}  // namespace pixolt
