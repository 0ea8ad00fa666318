// The slot table, the variant table and the waterfall that copies one of its
// columns into the slots.
#include <stdio.h>
#include <unistd.h>

#include "pixolt/primitives/waterfall.h"

namespace pixolt {
namespace prim {

// Casts each function's address to Entry so that functions of every slot's type fit in one array.
#define PIXOLT_ENTRY(fn) reinterpret_cast<Entry>(&(fn))

// Every slot starts with the SSE2 build, so the exports work before
// initialisation.
Entry g_slots[kSlotCount] = {
#define PIXOLT_SLOT(name, type) PIXOLT_ENTRY(sse2::name),
#define PIXOLT_SLOT_ONE(name, type) PIXOLT_ENTRY(name),
#define PIXOLT_SLOT_IDLE(name, type) PIXOLT_ENTRY(name),
#include "pixolt/primitives/slots_image.def"
#include "pixolt/primitives/slots_jpeg.def"
#include "pixolt/primitives/slots_mpeg2.def"
#undef PIXOLT_SLOT
#undef PIXOLT_SLOT_ONE
#undef PIXOLT_SLOT_IDLE
};

namespace {

// Rows follow the same .def order as g_slots, so row i points at slot i; single-build slots repeat
// one function in all three columns, so installing any column leaves them unchanged.
const VariantRow kVariantTable[kSlotCount] = {
#define PIXOLT_SLOT(name, type) \
  {&g_slots[kSlot_##name], {PIXOLT_ENTRY(sse2::name), PIXOLT_ENTRY(sse41::name), PIXOLT_ENTRY(avx::name)}},
#define PIXOLT_SLOT_ONE(name, type) \
  {&g_slots[kSlot_##name], {PIXOLT_ENTRY(name), PIXOLT_ENTRY(name), PIXOLT_ENTRY(name)}},
#define PIXOLT_SLOT_IDLE(name, type) PIXOLT_SLOT_ONE(name, type)
#include "pixolt/primitives/slots_image.def"
#include "pixolt/primitives/slots_jpeg.def"
#include "pixolt/primitives/slots_mpeg2.def"
#undef PIXOLT_SLOT
#undef PIXOLT_SLOT_ONE
#undef PIXOLT_SLOT_IDLE
};

const char kNoMatchMessage[] = "No IPP matching to examined CPU was found during the Waterfall procedure\n";

}  // namespace

// One row per variant code, listing columns best first and ended by 3: code 2 tries AVX, then
// SSE4.1, then SSE2, while code 0 tries SSE2 only.
const int kTryOrder[3][4] = {{0, 3, 3, 3}, {1, 0, 3, 3}, {2, 1, 0, 3}};

int SystemProcessorCount() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  // Clamps to the int range; a failed query (-1) or zero passes through, and SetThreadCount then
  // refuses it.
  return n > 0x7fffffff ? 0x7fffffff : static_cast<int>(n);
}

const WaterfallEnvironment& ProductionEnvironment() {
  static const WaterfallEnvironment env = {&QueryCpuFeatures, kVariantTable, kSlotCount, &SystemProcessorCount};
  return env;
}

int VariantCodeFor(uint64_t mask) {
  // AVX also needs the OS-state bit; AVX without it falls through to the SSE4.1 check.
  if ((mask & kCpuAvx) && (mask & kCpuAvxOsState)) return 2;
  if (mask & kCpuSse41) return 1;
  return 0;
}

int PixoltApplyVariant(const WaterfallEnvironment& env, int column) {
  for (int row = 0; row < env.rows; ++row) {
    Entry cell = env.table[row].column[column];
    // Slots of earlier rows keep the entries already stored from this column.
    if (cell == nullptr) return 0;
    *env.table[row].slot = cell;
  }
  return 1;
}

int PixoltApplyVariant(int column) { return PixoltApplyVariant(ProductionEnvironment(), column); }

int PixoltWaterfallInit(const WaterfallEnvironment& env) {
  SetThreadCount(env.processors());  // a count of zero or less is refused

  uint64_t mask = 0;
  // A failed query counts as code 0.
  int code = env.query(&mask) == 0 ? VariantCodeFor(mask) : 0;

  for (const int* column = kTryOrder[code]; *column != 3; ++column) {
    if (PixoltApplyVariant(env, *column)) return 1;
  }
  // Reached only when every column tried had an empty cell.
  fputs(kNoMatchMessage, stdout);
  fflush(stdout);
  return 0;
}

int PixoltWaterfallInit() { return PixoltWaterfallInit(ProductionEnvironment()); }

}  // namespace prim
}  // namespace pixolt
