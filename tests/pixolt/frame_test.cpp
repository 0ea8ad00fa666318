// The library frame: the export set, loading by name, and the waterfall
// that picks the primitive builds.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "pixolt/Pixolt.h"
#include "pixolt/primitives/waterfall.h"
#include "test_support.h"

namespace prim = pixolt::prim;

namespace {

// The slots as the loader left them, before any test ran the waterfall.
const std::vector<prim::Entry> kSlotsAtLoad(prim::g_slots, prim::g_slots + prim::kSlotCount);

// Every name the library must export as a defined function. The export test compares it with the
// output of nm, and the loading test looks up each name with dlsym.
const char* const kExports[] = {"ImgLibInitStatic",
                                "JpegDecInit",
                                "JpegDecRelease",
                                "JpegDecGetImageInfo",
                                "JpegDecDecode",
                                "JpegEncInit",
                                "JpegEncRelease",
                                "JpegEncEncodeYCbCr420Planar",
                                "JpegEncEncodeRGB888",
                                "OvEncodeEncInit",
                                "OvEncodeEncRelease",
                                "OvEncodeEncEncode",
                                "OvEncodeEncSetParam",
                                "ResizeC1",
                                "ResizeC3",
                                "ResizeAC4",
                                "ResizeP3",
                                "MirrorRGB888",
                                "MirrorRGB32",
                                "WarpRGB888",
                                "RotateRight90RGB888",
                                "RotateLeft90RGB888",
                                "Rotate180RGB888",
                                "RGB32ToRGB888",
                                "RGB888ToRGB32",
                                "BGR32ToRGB888",
                                "BGR888ToRGB888",
                                "SwapC4ToC3",
                                "RGB888ToYCbCr420Planar",
                                "RGB32ToYCbCr420Planar",
                                "RGBToNV12",
                                "YCbCr420PlanarToSemiPlanar",
                                "YCbCr420SemiPlanarToPlanar",
                                "YCbCr422PlanarToInterleaved",
                                "YCbCr422InterleavedToPlanar",
                                "RGB888ToYCbCr444PlanarJPEG",
                                "YCbCr444PlanarToRGB888JPEG",
                                "YCbCr422PlanarToRGB888JPEG",
                                "YCbCr420PlanarToRGB888JPEG",
                                "YCbCr400PlanarToRGB888JPEG",
                                "SampleUpH2V1JPEG",
                                "SampleUpH2V2JPEG",
                                "YCbCr422InterleavedToRGB888_BT601",
                                "YCbCr422InterleavedToRGB32_BT601",
                                "YCbCr422InterleavedToRGB888_BT709",
                                "YCbCr422InterleavedToRGB32_BT709",
                                "YCbCr420PlanerToRGB888_BT601",
                                "YCbCr420PlanerToRGB32_BT601",
                                "YCbCr420PlanerToRGB888_BT709",
                                "YCbCr420PlanerToRGB32_BT709",
                                "YCbCr444PlanarTo420Planar",
                                "YCbCr444PlanarTo422Planar",
                                "FastCopyC1",
                                "FastCopyRGB32",
                                "FastCopyRGB888",
                                "FastCopyConstBorderRGB888",
                                "FastCopy",
                                "FastSetRGB888",
                                "FastSetRGB32",
                                "FastSet",
                                "FastSetC4"};

// Runs nm on the library's dynamic symbols and collects them into a set, so duplicates and order
// in the listing do not matter. It then checks that readelf's dynamic section does not mention
// either library by substring.
TEST(PixoltFrame, LibraryExportsExactlyTheSixtyOneFunctions) {
  auto r = testsupport::RunProcess({"nm", "-D", "--defined-only", PIXOLT_LIBRARY_PATH});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::set<std::string> found;
  // Splits the listing into lines. A last line with no trailing newline is still read, because
  // find gives npos and end becomes the output's size.
  size_t pos = 0;
  while (pos < r.out.size()) {
    size_t end = r.out.find('\n', pos);
    if (end == std::string::npos) end = r.out.size();
    std::string line = r.out.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) continue;
    // The name is everything after the last space, and the character just before that space is the
    // symbol type. For example, "0000000000012340 T FastSet" gives the name "FastSet" with type
    // 'T', which is code in the text section.
    const size_t sp = line.rfind(' ');
    EXPECT_EQ(line[sp - 1], 'T') << "not a function: " << line;
    found.insert(line.substr(sp + 1));
  }
  const std::set<std::string> expected(std::begin(kExports), std::end(kExports));
  // Checks the table itself, because a name listed twice would make the set smaller than 61 and
  // the comparison below would then prove less.
  ASSERT_EQ(expected.size(), 61u);
  EXPECT_EQ(found, expected);

  // readelf -d prints the dynamic section, which holds the library's needed entries.
  auto deps = testsupport::RunProcess({"readelf", "-d", PIXOLT_LIBRARY_PATH});
  EXPECT_EQ(deps.out.find("libcore"), std::string::npos);
  EXPECT_EQ(deps.out.find("libplatform"), std::string::npos);
}

// RTLD_NOW resolves every symbol while loading, so an unresolved dependency makes dlopen fail here
// instead of at a later call. RTLD_LOCAL keeps the library's symbols out of the global namespace.
TEST(PixoltFrame, LoadedByNameWorksBeforeAndAfterInitialisation) {
  void* lib = dlopen(PIXOLT_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char* name : kExports) EXPECT_NE(dlsym(lib, name), nullptr) << name;
  using SetFn = int32_t (*)(int32_t, int32_t, int32_t, uint8_t*, int32_t, int32_t, int32_t);
  using InitFn = int32_t (*)();
  // The calls below show the argument order. With arguments 255, 0, 0, a step of 15, a width of 5
  // and a height of 2, the byte at offset 2 of every pixel becomes 255. With arguments 0, 0, 7,
  // the byte at offset 0 becomes 7, so the first value goes to the last byte of each pixel.
  auto set = reinterpret_cast<SetFn>(dlsym(lib, "FastSetRGB888"));
  auto init = reinterpret_cast<InitFn>(dlsym(lib, "ImgLibInitStatic"));
  // Holds two rows of five pixels at three bytes each, so a row step of 15 gives 30 bytes. They
  // start at zero, which means a pixel the call skipped fails the loop below.
  uint8_t px[3 * 5 * 2] = {};
  // Calling this before ImgLibInitStatic shows that the slots can be used as soon as the library
  // is loaded.
  EXPECT_EQ(set(255, 0, 0, px, 15, 5, 2), 0);  // before initialisation
  for (int i = 0; i < 30; i += 3) EXPECT_EQ(px[i + 2], 255) << i;
  // Initialisation returns 1 both times, so a second call is not reported as an error.
  EXPECT_EQ(init(), 1);
  EXPECT_EQ(init(), 1);
  EXPECT_EQ(set(0, 0, 7, px, 15, 5, 2), 0);
  EXPECT_EQ(px[0], 7);
  dlclose(lib);
}

// The production table has one row per slot, and row i points at g_slots[i]. Its column 0 must
// equal the slots captured when this file was initialised, and no cell in any column may be null.
TEST(PixoltFrame, SlotsHoldTheSse2BuildsAtLoad) {
  const prim::WaterfallEnvironment& env = prim::ProductionEnvironment();
  ASSERT_EQ(env.rows, prim::kSlotCount);
  for (int i = 0; i < env.rows; ++i) {
    EXPECT_EQ(env.table[i].slot, &prim::g_slots[i]) << "row " << i;
    EXPECT_EQ(kSlotsAtLoad[i], env.table[i].column[0]) << "row " << i;
    for (int c = 0; c < 3; ++c) EXPECT_NE(env.table[i].column[c], nullptr) << "row " << i << " column " << c;
  }
}

// The second initialisation must leave exactly the same slot contents. The thread count follows
// the system's processor count.
TEST(PixoltFrame, InitialisingTwiceGivesOneAndTheSameTable) {
  ASSERT_EQ(ImgLibInitStatic(), 1);
  const std::vector<prim::Entry> first(prim::g_slots, prim::g_slots + prim::kSlotCount);
  ASSERT_EQ(ImgLibInitStatic(), 1);
  EXPECT_EQ(std::vector<prim::Entry>(prim::g_slots, prim::g_slots + prim::kSlotCount), first);
  EXPECT_EQ(prim::ThreadCount(), prim::SystemProcessorCount());
  // Puts back column 0 and one thread, so the tests after this one see the same state as at load.
  prim::PixoltApplyVariant(0);
  prim::SetThreadCount(1);
}

// A made-up kit: four slots, three columns of distinct entries, a processor
// of our choosing.
void E0() {}
// These four functions are distinct, so comparing addresses shows which column's entry reached a
// slot.
void E1() {}
void E2() {}
void E3() {}
// The slots that the waterfall writes in these tests. Each case clears them first.
prim::Entry g_fakeSlots[4];
// The mask and result that FakeQuery reports, set per case.
uint64_t g_mask = 0;
int g_queryResult = 0;
// Read by FakeProcessors. The waterfall's thread count comes from this value, as the thread-count
// test shows.
int g_processors = 3;
// Counts how many times FakeQuery has been called.
int g_queries = 0;

// Writes g_mask through the pointer whatever result it returns. The "query fails" case therefore
// hands over the full AVX mask together with -1, and the waterfall must still choose column 0.
int FakeQuery(uint64_t* mask) {
  ++g_queries;
  *mask = g_mask;
  return g_queryResult;
}
int FakeProcessors() { return g_processors; }

// One waterfall scenario: the processor features reported, the query's result, which cells of row
// 2 are cleared, and the expected outcome.
struct WaterfallCase {
  const char* name;
  uint64_t mask;
  int queryResult;
  std::vector<int> emptyColumns;  // columns whose cell in row 2 is empty
  int expectedResult;
  int expectedColumn;  // column whose entries end up in the slots (-1: none fully)
};

// Column 2 is taken only when both the AVX bit and the AVX OS-state bit are set. Column 1 needs
// SSE4.1, or AVX without the OS state. A failed query falls back to column 0. A column with an
// empty cell is skipped for the next lower one. When every column is skipped, the result is 0 and
// a message is printed.
TEST(PixoltFrame, WaterfallPicksTheColumnByFeaturesAndFallsBack) {
  const uint64_t avx = prim::kCpuSse2 | prim::kCpuSse41 | prim::kCpuAvx;
  const WaterfallCase cases[] = {
      {"plain SSE2", prim::kCpuSse2, 0, {}, 1, 0},
      {"SSE4.1", prim::kCpuSse2 | prim::kCpuSse41, 0, {}, 1, 1},
      {"AVX with OS state", avx | prim::kCpuAvxOsState, 0, {}, 1, 2},
      {"AVX without OS state", avx, 0, {}, 1, 1},
      {"OS state without AVX", prim::kCpuSse41 | prim::kCpuAvxOsState, 0, {}, 1, 1},
      {"query fails", avx | prim::kCpuAvxOsState, -1, {}, 1, 0},
      {"AVX cell empty", avx | prim::kCpuAvxOsState, 0, {2}, 1, 1},
      {"AVX and SSE4.1 empty", avx | prim::kCpuAvxOsState, 0, {2, 1}, 1, 0},
      {"every column empty", avx | prim::kCpuAvxOsState, 0, {0, 1, 2}, 0, -1},
      {"SSE2 empty on an SSE2 processor", prim::kCpuSse2, 0, {0}, 0, -1},
  };
  // With k as the column and r as the row, each cell holds e[(r + k) % 4]. For example, row 3 of
  // column 1 holds e[0], while row 3 of column 0 holds e[3].
  prim::Entry e[4] = {E0, E1, E2, E3};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prim::VariantRow table[4];
    for (int r = 0; r < 4; ++r) {
      table[r].slot = &g_fakeSlots[r];
      // Column k of row r holds e[(r + k) % 4]: every column differs.
      for (int k = 0; k < 3; ++k) table[r].column[k] = e[(r + k) % 4];
    }
    // A cleared cell sits in the middle of the table, so the slots show whether rows 0 and 1 were
    // written before the waterfall reached it.
    for (int k : c.emptyColumns) table[2].column[k] = nullptr;
    // Clears the slots, so a row that the waterfall never wrote reads as null.
    std::fill(std::begin(g_fakeSlots), std::end(g_fakeSlots), nullptr);
    g_mask = c.mask;
    g_queryResult = c.queryResult;
    // The fields in order are the feature query, the table, the row count, and the processor-count
    // function.
    const prim::WaterfallEnvironment env = {&FakeQuery, table, 4, &FakeProcessors};

    // Captures stdout because the only sign of total failure, apart from the result, is the
    // printed message.
    testing::internal::CaptureStdout();
    const int result = prim::PixoltWaterfallInit(env);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, c.expectedResult);
    if (c.expectedColumn >= 0) {
      EXPECT_EQ(out, "");
      // For example, when column 1 is expected, row 3 must hold e[(3 + 1) % 4], which is e[0].
      for (int r = 0; r < 4; ++r) EXPECT_EQ(g_fakeSlots[r], e[(r + c.expectedColumn) % 4]) << "row " << r;
    } else {
      EXPECT_EQ(out, "No IPP matching to examined CPU was found during the Waterfall procedure\n");
      // The last column tried (0) wrote its rows up to the empty cell.
      EXPECT_EQ(g_fakeSlots[0], e[0]);
      EXPECT_EQ(g_fakeSlots[1], e[1]);
      // Row 2 reads null whether its empty cell was copied or the copy stopped before it. Row 3
      // staying null shows that the copy stopped.
      EXPECT_EQ(g_fakeSlots[2], nullptr);
      EXPECT_EQ(g_fakeSlots[3], nullptr);
    }
  }
  // Each init above set the thread count from FakeProcessors, so it is reset to one for later
  // tests.
  prim::SetThreadCount(1);
}

// The pairs are the processor count reported and the thread count expected. A count of 0 or -2
// leaves the previous value of 5 in place, so these cases depend on their order.
TEST(PixoltFrame, ThreadCountFollowsTheProcessorCountButRefusesNonPositive) {
  prim::VariantRow table[1] = {{&g_fakeSlots[0], {E0, E1, E2}}};
  const prim::WaterfallEnvironment env = {&FakeQuery, table, 1, &FakeProcessors};
  g_mask = prim::kCpuSse2;
  g_queryResult = 0;
  // Each case runs against a one-row table with a plain SSE2 mask, so only the thread count
  // differs between cases.
  const int cases[][2] = {{5, 5}, {0, 5}, {-2, 5}, {1, 1}, {12, 12}};
  prim::SetThreadCount(1);
  for (const auto& c : cases) {
    g_processors = c[0];
    EXPECT_EQ(prim::PixoltWaterfallInit(env), 1);
    EXPECT_EQ(prim::ThreadCount(), c[1]) << "processors " << c[0];
  }
  prim::SetThreadCount(1);
}

// Asks the real processor. AVX must come with SSE4.1, and the AVX-512 BW bit may appear only with
// both AVX bits.
TEST(PixoltFrame, RealProcessorMaskIsConsistent) {
  uint64_t mask = 0;
  ASSERT_EQ(prim::QueryCpuFeatures(&mask), 0);
  EXPECT_TRUE(mask & prim::kCpuSse2);
  if (mask & prim::kCpuAvx) {
    EXPECT_TRUE(mask & prim::kCpuSse41);
  }
  // The AVX build widens to 512 bits only where it runs itself.
  if (mask & prim::kCpuAvx512Bw) {
    EXPECT_TRUE(mask & prim::kCpuAvx);
    EXPECT_TRUE(mask & prim::kCpuAvxOsState);
  }
}

}  // namespace

namespace {

// The codec records keep their words in order, pointers at full width.
TEST(PixoltFrame, RecordsHoldPointerSizedPointersInWordOrder) {
  // The size field follows the data pointer, at offset 8 on a 64-bit build and 4 on a 32-bit
  // build.
  EXPECT_EQ(offsetof(PixoltJpegInput, size), sizeof(void*));
  // Height is the second 32-bit word, directly after width.
  EXPECT_EQ(offsetof(PixoltJpegImageInfo, height), 4u);
  EXPECT_EQ(offsetof(PixoltJpegImageInfo, format), 24u);  // the seventh word
  EXPECT_EQ(offsetof(PixoltJpegOutput, yStep), sizeof(void*));
  EXPECT_LT(offsetof(PixoltJpegOutput, cbStep), offsetof(PixoltJpegOutput, cr));
  // Scale sits three 32-bit words after width.
  EXPECT_EQ(offsetof(PixoltJpegOutput, scale), offsetof(PixoltJpegOutput, width) + 12);
  // crStep follows five pointer-sized words.
  EXPECT_EQ(offsetof(PixoltMpegFrame, crStep), 5 * sizeof(void*));
  // Height follows one pointer and two 32-bit words.
  EXPECT_EQ(offsetof(PixoltMpegResult, height), sizeof(void*) + 8);
  // This record's size is fixed at 12 bytes on any pointer width.
  EXPECT_EQ(sizeof(PixoltMpegParam), 12u);
}

}  // namespace
