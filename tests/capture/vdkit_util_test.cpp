// The kit's utilities: the masked debug print, the key store behind its
// registry helpers, fault-code names and the rectangle union.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "capture/vdkit/ALUtil.h"
#include "platform/key_store.h"
#include "test_support.h"

namespace {

// Sets the print mask for one test and puts it back.
class MaskScope {
 public:
  // exchange sets the new mask and returns the old one in one step; the destructor restores it for
  // later tests.
  explicit MaskScope(uint32_t mask) : saved_(DebugLevelAL.exchange(mask)) {}
  ~MaskScope() { DebugLevelAL = saved_; }

 private:
  uint32_t saved_;
};

// A level prints when it shares a bit with the mask: 64 matches 0x40, 1 does not, and 0xFFFFFFFF
// matches any nonzero mask.
TEST(ALUtilDebugPrint, MaskSelectsLevels) {
  testsupport::LogCapture log;
  MaskScope mask(0x40);
  ALUtilDebugPrint(64, L"trace %d\n", 7);
  ALUtilDebugPrint(1, L"error line\n");
  ALUtilDebugPrint(0xFFFFFFFF, L"banner\n");
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  // The text follows a prefix that ends in "]:".
  EXPECT_NE(lines[0].find("]:trace 7\n"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("]:banner\n"), std::string::npos) << lines[1];
}

TEST(ALUtilDebugPrint, SilentWithMaskZero) {
  testsupport::LogCapture log;
  MaskScope mask(0);
  ALUtilDebugPrint(0xFFFFFFFF, L"anything\n");
  // Mask 0 silences the banner as well.
  ALUtilBannerPrint();
  EXPECT_TRUE(log.Lines().empty());
}

TEST(ALUtilDebugPrint, PrefixAndWindowsStringLetters) {
  testsupport::LogCapture log;
  MaskScope mask(1);
  // %s is a wide string and %S a narrow one, as in the kit's texts.
  ALUtilDebugPrint(1, L"%s|%S|%5.02d|%c|%%\n", L"w\u00e9de", "narrow", 3, L'x');
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  char prefix[64];
  // The prefix starts with "AL [" and the process id padded to at least four digits.
  std::snprintf(prefix, sizeof prefix, "AL [%04d:", int(getpid()));
  EXPECT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("]:w\xc3\xa9"
                          "de|narrow|   03|x|%\n"),
            std::string::npos)
      << lines[0];
}

TEST(ALUtilDebugPrint, LongMessageIsCutAt4096Characters) {
  testsupport::LogCapture log;
  MaskScope mask(1);
  const std::wstring text(10000, L'a');
  ALUtilDebugPrint(1, L"%s", text.c_str());
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  // 10000 characters are cut to 4095, prefix included.
  EXPECT_EQ(lines[0].size(), 4095u);  // a buffer of 4096 with its terminator
}

TEST(ALUtilExceptionCodePrint, NamesAndUnknownCodes) {
  MaskScope mask(1);
  const struct {
    uint32_t code;
    const char* text;
  } cases[] = {
      {0xC0000005, "EXCEPTION_ACCESS_VIOLATION\n"},       {0x80000029, "STATUS_UNWIND_CONSOLIDATE\n"},
      {0xC0000090, "STATUS_FLOAT_INVALID_OPERATION\n"},   {0xC00000FD, "EXCEPTION_STACK_OVERFLOW\n"},
      {0xE06D7363, "EXCEPTION_XXX -529697949 unknown\n"},
  };
  for (const auto& c : cases) {
    testsupport::LogCapture log;
    ALUtilExceptionCodePrint(c.code);
    const auto lines = log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    EXPECT_EQ(line.substr(line.find("]:") + 2), c.text) << std::hex << c.code;
  }
}

TEST(ALUtilGuardedRun, ReportsFaultCodeAndGoesOn) {
  testsupport::LogCapture log;
  MaskScope mask(1);
  // The translated code makes the guarded run return false and log both the caller's name and the
  // code's name; a body that returns normally gives true.
  EXPECT_FALSE(ALUtilGuardedRun("Kit::Handler", [] { ALUtilStructuredExceptionTranslate(0xC0000094); }));
  EXPECT_TRUE(log.Contains("]:Kit::Handler failed! STRUCTURED EXCEPTION\n"));
  EXPECT_TRUE(log.Contains("]:EXCEPTION_INT_DIVIDE_BY_ZERO\n"));
  EXPECT_TRUE(ALUtilGuardedRun("Kit::Handler", [] {}));
}

// Screen of 1920 x 1080: widened edges are clamped, so left -5 becomes 0 and right 5000 becomes
// 1920, while the 15 and 30 of the other rect are taken as they are.
TEST(ALUtilRectUnion, WidensWithinTheScreen) {
  const struct {
    ALRect rect, other, expected;
  } cases[] = {
      {{10, 10, 20, 20}, {-5, 15, 5000, 30}, {0, 10, 1920, 30}},
      {{10, 10, 20, 20}, {12, 12, 18, 18}, {10, 10, 20, 20}},
      // Edges that are not widened keep their value, even out of range.
      {{-3, 5, 3000, 6}, {0, 0, 100, 100}, {-3, 0, 3000, 100}},
  };
  for (const auto& c : cases) {
    ALRect r = c.rect;
    ALUtilRectUnion(&r, c.other, 1920, 1080);
    EXPECT_EQ(r.left, c.expected.left);
    EXPECT_EQ(r.top, c.expected.top);
    EXPECT_EQ(r.right, c.expected.right);
    EXPECT_EQ(r.bottom, c.expected.bottom);
  }
}

TEST(KeyStore, ValuesKeysAndPrivateFile) {
  testsupport::TempDir dir;
  // The store file lives inside the temp folder; setting a value creates the missing parent keys.
  platform::KeyStore store(dir.File("cfg/Tovana/keys.ini"));
  uint32_t value = 0;
  EXPECT_EQ(store.GetNumber("Software\\x", "v", &value), platform::kKeyStoreNotFound);
  EXPECT_EQ(store.SetNumber("Software\\datronicsoft\\v3DDK\\Enum\\Mon A", "MonitorAssignment", 2), 0u);
  // Names match without regard to case; parents exist.
  EXPECT_EQ(store.GetNumber("software\\DATRONICSOFT\\v3ddk\\enum\\mon a", "monitorassignment", &value), 0u);
  EXPECT_EQ(value, 2u);
  EXPECT_EQ(store.KeyExists("Software\\datronicsoft"), 0u);
  struct stat st;
  ASSERT_EQ(stat(store.path().c_str(), &st), 0);
  // The file is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Text that would break the file is refused.
  EXPECT_EQ(store.SetNumber("Software\\[bad]", "v", 1), platform::kKeyStoreBadName);
  EXPECT_EQ(store.SetNumber("Software\\ok", "v=1", 1), platform::kKeyStoreBadName);
  // An empty subkey empties the key but keeps it.
  EXPECT_EQ(store.DeleteTree("Software\\datronicsoft\\v3DDK\\Enum", ""), 0u);
  EXPECT_EQ(store.KeyExists("Software\\datronicsoft\\v3DDK\\Enum"), 0u);
  EXPECT_EQ(store.KeyExists("Software\\datronicsoft\\v3DDK\\Enum\\Mon A"), platform::kKeyStoreNotFound);
  // Deleting a named subkey removes it with everything below it while the parent stays.
  EXPECT_EQ(store.DeleteTree("Software", "datronicsoft"), 0u);
  EXPECT_EQ(store.KeyExists("Software\\datronicsoft\\v3DDK"), platform::kKeyStoreNotFound);
  EXPECT_EQ(store.KeyExists("Software"), 0u);
}

TEST(ALUtilRegistry, MaskAndAssignmentThroughTheStore) {
  MaskScope mask(0);
  platform::KeyStore store;
  // ALUtilDebugLevelLoad takes its mask from this value.
  ASSERT_EQ(store.SetNumber("SYSTEM\\CurrentControlSet\\Services\\zuvevaruvService", "DebugLevelAL", 0x41), 0u);
  ALUtilDebugLevelLoad();
  EXPECT_EQ(DebugLevelAL.load(), 0x41u);
  DebugLevelAL = 1;

  // The key name holds a non-ASCII letter, which the store must carry through to reading.
  EXPECT_TRUE(ALUtilRegistryValueSet(L"Software\\datronicsoft\\v3DDK\\Enum\\Monitor\u00c9", 5));
  ALRegKey key;
  ASSERT_EQ(ALUtilRegistryKeyOpen(L"Software\\datronicsoft\\v3DDK\\Enum\\Monitor\u00c9", &key), 0u);
  uint32_t value = 0;
  EXPECT_TRUE(ALUtilRegistryValueGet(L"MonitorAssignment", &value, &key));
  EXPECT_EQ(value, 5u);
  // Reading a value closes the key it used.
  EXPECT_FALSE(key.open);

  testsupport::LogCapture log;
  ASSERT_EQ(ALUtilRegistryKeyOpen(L"Software\\datronicsoft\\v3DDK\\Enum\\Monitor\u00c9", &key), 0u);
  EXPECT_FALSE(ALUtilRegistryValueGet(L"Missing", &value, &key));
  // The failed read is logged under mask 1 with the value name and the error name.
  EXPECT_TRUE(log.Contains("]:ALUtilRegistryValueGet RegQueryValueExW failed! Missing ERROR_FILE_NOT_FOUND\n"));

  // A null subkey empties Enum, so the monitor key below it is gone.
  ALUtilRegistryKeyDelete(L"Software\\datronicsoft\\v3DDK\\Enum", nullptr);
  EXPECT_EQ(ALUtilRegistryKeyOpen(L"Software\\datronicsoft\\v3DDK\\Enum\\Monitor\u00c9", &key),
            platform::kKeyStoreNotFound);
}

}  // namespace
