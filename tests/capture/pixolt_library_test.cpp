// The Pixolt binding against stand-in libraries built by this suite and
// against the real libPixolt.so beside the test program.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/PixoltLibrary.h"

namespace {

// Stub("complete") names libcomplete.so in PIXOLT_STUB_DIR.
std::string Stub(const std::string& variant) { return std::string(PIXOLT_STUB_DIR) + "/lib" + variant + ".so"; }

// FilledEntries reads the table as an array of words, so it must be exactly kEntryCount pointers
// with nothing else in it.
static_assert(sizeof(PixoltEntries) == PixoltLibrary::kEntryCount * sizeof(void*), "one word per entry");

// How many of the 24 entries hold an address.
int FilledEntries(const PixoltLibrary& library) {
  // Binds to the library's PixoltEntries part, which the loop then reads word by word.
  const PixoltEntries& entries = library;
  int filled = 0;
  for (int i = 0; i < PixoltLibrary::kEntryCount; ++i) {
    void* word = nullptr;
    // memcpy reads each word without treating the struct as a pointer array; word i starts at i x
    // sizeof(void*).
    std::memcpy(&word, reinterpret_cast<const char*>(&entries) + i * sizeof(void*), sizeof word);
    if (word != nullptr) ++filled;
  }
  return filled;
}

bool StillMapped(const std::string& path) {
  // RTLD_NOLOAD gives a handle only when the library is already mapped, without loading it; the
  // extra reference this adds is dropped at once.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

// Keeps a library mapped so its call counter survives the binding's release.
class Pinned {
 public:
  // Holds its own reference, so the binding's dlclose leaves the stub mapped and its static call
  // count intact.
  explicit Pinned(const std::string& path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {}
  ~Pinned() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  int InitCalls() const {
    auto calls = reinterpret_cast<int32_t (*)()>(dlsym(handle_, "PixoltStubInitCalls"));
    // -1 when the counter export is not found, a value no real count takes.
    return calls != nullptr ? calls() : -1;
  }

 private:
  void* handle_;
};

}  // namespace

TEST(PixoltLibrary, AFailedLoadHoldsNothingAndTheNextLoadTriesAgain) {
  const struct {
    const char* what;
    std::string path;
  } cases[] = {
      {"last export missing", Stub("WITHOUT_OvEncodeEncSetParam")},
      {"an export in the middle missing", Stub("WITHOUT_JpegEncInit")},
      {"initialisation answers 0", Stub("INIT_FAILS")},
      {"no such file", Stub("absent")},
      {"a bare name, which would go through the search path", "libPixolt.so"},
      {"a relative path", "pixolt_stubs/libcomplete.so"},
  };
  // Each case, including a bare name and a relative path, is loaded twice: a failure must leave no
  // entry, no mapping and no loaded state, and a second Load must fail the same way.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PixoltLibrary library(c.path);
    EXPECT_EQ(library.Load(), -1);
    EXPECT_FALSE(library.IsLoaded());
    EXPECT_EQ(FilledEntries(library), 0);
    EXPECT_FALSE(StillMapped(c.path));
    EXPECT_EQ(library.Load(), -1);
    // Unload after failed loads has nothing to release and answers 0.
    EXPECT_EQ(library.Unload(), 0);
  }
}

TEST(PixoltLibrary, FailedInitialisationIsRetriedByTheNextLoad) {
  // Without the pin, the failed loads would unmap the stub and lose its count; two loads giving
  // two initialisation calls show that a failure is not remembered.
  Pinned pin(Stub("INIT_FAILS"));
  PixoltLibrary library(Stub("INIT_FAILS"));
  EXPECT_EQ(library.Load(), -1);
  EXPECT_EQ(library.Load(), -1);
  EXPECT_EQ(pin.InitCalls(), 2);
}

TEST(PixoltLibrary, LoadAndUnloadTwice) {
  const std::string path = Stub("complete");
  Pinned pin(path);
  PixoltLibrary library(path);
  EXPECT_EQ(library.Unload(), 0);  // nothing loaded yet: nothing happens

  ASSERT_EQ(library.Load(), 0);
  EXPECT_EQ(FilledEntries(library), PixoltLibrary::kEntryCount);
  EXPECT_EQ(pin.InitCalls(), 1);
  EXPECT_EQ(library.Load(), 0);  // already loaded: not initialised again
  EXPECT_EQ(pin.InitCalls(), 1);

  EXPECT_EQ(library.Unload(), 0);
  EXPECT_FALSE(library.IsLoaded());
  EXPECT_EQ(FilledEntries(library), 0);
  EXPECT_EQ(library.Unload(), 0);

  ASSERT_EQ(library.Load(), 0);  // loaded and initialised afresh
  EXPECT_EQ(pin.InitCalls(), 2);
  EXPECT_EQ(FilledEntries(library), PixoltLibrary::kEntryCount);
}

TEST(PixoltLibrary, UnloadReleasesTheLibrary) {
  const std::string path = Stub("complete");
  {
    // No pin here, so the binding's handle is the only one and Unload must leave the library
    // unmapped.
    PixoltLibrary library(path);
    ASSERT_EQ(library.Load(), 0);
    EXPECT_TRUE(StillMapped(path));
    library.Unload();
    EXPECT_FALSE(StillMapped(path));
    ASSERT_EQ(library.Load(), 0);
  }
  EXPECT_FALSE(StillMapped(path));  // and so does the end of the table
}

TEST(PixoltLibrary, TheRealLibraryIsFoundBesideTheProgramFromAnyFolder) {
  char previous[PATH_MAX];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  // While Load runs the working directory is /, so success shows the library is found from the
  // program's location; the directory is restored before the assertion so that a failure cannot
  // leave it changed.
  ASSERT_EQ(chdir("/"), 0);
  PixoltLibrary library;
  const int loaded = library.Load();
  ASSERT_EQ(chdir(previous), 0);
  ASSERT_EQ(loaded, 0);
  EXPECT_EQ(FilledEntries(library), PixoltLibrary::kEntryCount);

  // A bound conversion works: blue, green, red and a fourth byte lose the fourth.
  const uint8_t src[8] = {1, 2, 3, 99, 4, 5, 6, 99};
  uint8_t dst[6] = {};
  // src and dst are each passed with their byte sizes, 8 and 6; the two 4-byte pixels come out as
  // 3 bytes each.
  ASSERT_EQ(library.RGB32ToRGB888(src, 8, dst, 6, 2, 1), 0);
  EXPECT_EQ(std::vector<uint8_t>(dst, dst + 6), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
}
