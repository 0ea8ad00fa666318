#pragma once
// Pixolt's own primitive kit: the kernels behind the exports, each in three
// builds (columns) for three processor generations, reached through one slot
// per primitive so that one table copy at start-up picks the builds.
//
// How a family adds primitives (image, jpeg, mpeg2):
//
//  * Rows. Each family lists its slotted primitives in
//    pixolt/primitives/slots_<family>.def, one row per primitive:
//        PIXOLT_SLOT(Name, function type)       three builds
//        PIXOLT_SLOT_ONE(Name, function type)   one build in all three columns
//        PIXOLT_SLOT_IDLE(Name, function type)  filled but never called
//    The function type is written in the row, e.g.
//        PIXOLT_SLOT(CopyBytes, void(const uint8_t*, int, uint8_t*, int, int, int))
//    Types other than built-ins that a row names go into
//    pixolt/primitives/slot_types_<family>.h (included below, before rows).
//    Rows are laid out in the order image, jpeg, mpeg2; the table size is
//    computed from them (the kit holds at most kMaxSlots rows).
//
//  * Builds. A PIXOLT_SLOT primitive is defined once, in a kernel source
//    pixolt/<where>/<unit>.inl, inside `namespace PIXOLT_COLUMN_NS`. Three
//    thin files include it:
//        <unit>_sse2.cpp   #define PIXOLT_COLUMN_NS sse2  + #include "<unit>.inl"
//        <unit>_sse41.cpp  #define PIXOLT_COLUMN_NS sse41 + #include "<unit>.inl"
//        <unit>_avx.cpp    #define PIXOLT_COLUMN_NS avx   + #include "<unit>.inl"
//    pixolt/CMakeLists.txt compiles by file name: *_sse2.cpp with -msse2,
//    *_sse41.cpp with -msse4.1 (SSSE3 too), *_avx.cpp with -mavx -mavx2 -mfma;
//    everything else is baseline x86-64 (SSE2 at most). PIXOLT_COLUMN is 0, 1
//    or 2 in the three builds for kernels that pick intrinsics by column
//    (or test __AVX2__ / __SSE4_1__). All pixolt sources build with
//    -ffp-contract=off so the three builds compute the same bytes.
//    The definition must match the row's type exactly, e.g.
//        namespace pixolt { namespace prim { namespace PIXOLT_COLUMN_NS {
//        void CopyBytes(const uint8_t* s, int ss, uint8_t* d, int ds, int n, int h) {...}
//        }}}
//    Kernel sources use no inline function or template from outside their
//    column namespace that could be emitted out of line (std::vector,
//    std::min on odd types, helpers in shared headers): the linker keeps one
//    copy of such code, possibly the AVX one, for every build. Helpers live
//    inside the .inl, in the column namespace.
//    PIXOLT_SLOT_ONE and PIXOLT_SLOT_IDLE primitives are defined once in
//    namespace pixolt::prim (ordinary baseline file).
//
//  * Calls. An export calls a slotted primitive through its slot:
//        PIXOLT_CALL(CopyBytes)(src, srcStep, dst, dstStep, bytes, h);
//    Primitives outside the slot table are plain functions in pixolt::prim.
//
//  * Threads. Multi-threaded primitives split their rows with ParallelFor()
//    below; it honours the primitive thread count (ThreadCount()) that
//    ImgLibInitStatic sets, 1 until then.
#include <stddef.h>
#include <stdint.h>

#include "pixolt/Pixolt.h"
#include "pixolt/primitives/slot_types_image.h"
#include "pixolt/primitives/slot_types_jpeg.h"
#include "pixolt/primitives/slot_types_mpeg2.h"

namespace pixolt {
namespace prim {

// Status codes of the kit.
// Status codes of the kit: the public ones of Pixolt.h.
enum Status : int {
  kOk = PIXOLT_OK,
  kNullPtrErr = PIXOLT_ERR_NULL_PTR,
  kSizeErr = PIXOLT_ERR_SIZE,
  kStepErr = PIXOLT_ERR_STEP,
  kChannelOrderErr = PIXOLT_ERR_CHANNEL_ORDER,
  kMemAllocErr = PIXOLT_ERR_MEM_ALLOC,
  kDoubleSizeWarn = PIXOLT_WARN_ODD_SIZE,  // an odd width or height where the format needs even sizes
};

// A slot holds the entry address of one primitive.
using Entry = void (*)();

// Slot indices, laid out family by family.
enum SlotIndex : int {
#define PIXOLT_SLOT(name, type) kSlot_##name,
#define PIXOLT_SLOT_ONE(name, type) kSlot_##name,
#define PIXOLT_SLOT_IDLE(name, type) kSlot_##name,
#include "pixolt/primitives/slots_image.def"
#include "pixolt/primitives/slots_jpeg.def"
#include "pixolt/primitives/slots_mpeg2.def"
#undef PIXOLT_SLOT
#undef PIXOLT_SLOT_ONE
#undef PIXOLT_SLOT_IDLE
  kSlotCount
};
constexpr int kMaxSlots = 94;
static_assert(kSlotCount <= kMaxSlots, "the kit holds at most 94 primitive slots");

// The function type of each slot.
#define PIXOLT_SLOT(name, type) using SlotType_##name = type;
#define PIXOLT_SLOT_ONE(name, type) using SlotType_##name = type;
#define PIXOLT_SLOT_IDLE(name, type) using SlotType_##name = type;
#include "pixolt/primitives/slots_image.def"
#include "pixolt/primitives/slots_jpeg.def"
#include "pixolt/primitives/slots_mpeg2.def"
#undef PIXOLT_SLOT
#undef PIXOLT_SLOT_ONE
#undef PIXOLT_SLOT_IDLE

// The three builds of every PIXOLT_SLOT primitive, and the single build of
// the others.
#define PIXOLT_SLOT(name, type) SlotType_##name name;
#define PIXOLT_SLOT_ONE(name, type)
#define PIXOLT_SLOT_IDLE(name, type)
namespace sse2 {
#include "pixolt/primitives/slots_image.def"
#include "pixolt/primitives/slots_jpeg.def"
#include "pixolt/primitives/slots_mpeg2.def"
}  // namespace sse2
namespace sse41 {
#include "pixolt/primitives/slots_image.def"
#include "pixolt/primitives/slots_jpeg.def"
#include "pixolt/primitives/slots_mpeg2.def"
}  // namespace sse41
namespace avx {
#include "pixolt/primitives/slots_image.def"
#include "pixolt/primitives/slots_jpeg.def"
#include "pixolt/primitives/slots_mpeg2.def"
}  // namespace avx
#undef PIXOLT_SLOT
#undef PIXOLT_SLOT_ONE
#undef PIXOLT_SLOT_IDLE
#define PIXOLT_SLOT(name, type)
#define PIXOLT_SLOT_ONE(name, type) SlotType_##name name;
#define PIXOLT_SLOT_IDLE(name, type) SlotType_##name name;
#include "pixolt/primitives/slots_image.def"
#include "pixolt/primitives/slots_jpeg.def"
#include "pixolt/primitives/slots_mpeg2.def"
#undef PIXOLT_SLOT
#undef PIXOLT_SLOT_ONE
#undef PIXOLT_SLOT_IDLE

// The slot table. At load time every slot holds the SSE2 build.
extern Entry g_slots[kSlotCount];

#define PIXOLT_CALL(name) \
  (reinterpret_cast<::pixolt::prim::SlotType_##name*>(::pixolt::prim::g_slots[::pixolt::prim::kSlot_##name]))

// ---- Primitive thread count and the thread team ----
int ThreadCount();
// Refuses counts of zero or less (kSizeErr) and keeps the old value.
int SetThreadCount(int count);

// Runs body(ctx, chunk, begin, end) over [0, count) split into at most
// ThreadCount() contiguous chunks (chunk = 0, 1, ...), each a whole multiple
// of `grain` except the last, on the kit's thread team; the calling thread
// takes a chunk too. Returns when every chunk is done. Runs everything on the
// calling thread (one chunk) when the team is busy with another caller.
// Returns the number of chunks the work was split into.
int ParallelFor(int count, int grain, void (*body)(void* ctx, int chunk, int begin, int end), void* ctx);

// The same with a callable f(chunk, begin, end).
template <class F>
int ParallelFor(int count, int grain, const F& f) {
  return ParallelFor(
      count, grain, [](void* ctx, int c, int b, int e) { (*static_cast<const F*>(ctx))(c, b, e); }, const_cast<F*>(&f));
}

}  // namespace prim
}  // namespace pixolt
