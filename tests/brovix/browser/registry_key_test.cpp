// The registry key wrapper over our key store: texts written through a
// sub-key come back from a fresh store unchanged, and failures throw the
// registry's error line.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "brovix/browser/registry_key.h"
#include "core/string_util.h"
#include "test_support.h"

namespace {

// Every test opens this sub-key; the first test expects the key's path to be this text with one
// backslash added in front.
const wchar_t kGpuKey[] = L"Software\\Microsoft\\DirectX\\UserGpuPreferences";

// Values are written through CRegistryKey and read back by separate KeyStore objects on the same
// file, so they must come from the file and not from state held by the writer.
TEST(RegistryKey, StringValuesRoundTripThroughAFreshStore) {
  testsupport::TempDir dir;
  const std::string storePath = dir.File("cfg/Tovana/keys.ini");
  // The cases hold characters an ini-like text could take for syntax: brackets, newlines, quotes,
  // backslashes, control characters, non-ASCII text including a character beyond 16 bits, and an
  // empty value.
  const struct {
    const wchar_t* name;
    const wchar_t* value;
  } cases[] = {
      {L"/opt/tovana/Tovana", L"GpuPreference=1;"},
      {L"brackets", L"[section]\nname=value]"},
      {L"quotes", L"say \"hi\" 'there'"},
      {L"backslashes", L"C:\\Program Files\\x\\"},
      {L"escape-like", L"\\x41\\\"\\"},
      {L"controls", L"tab\there\r\nline\x7f end"},
      {L"na\u00efve \u65e5\u672c", L"\u00e9t\u00e9 \u2013 \u65e5\u672c\u8a9e \U0001F600"},
      {L"empty", L""},
  };
  {
    // The block ends both CRegistryKey objects before any store opens the file.
    WinReg::CRegistryKey root(storePath);
    WinReg::CRegistryKey key = root.OpenOrCreateSubKey(kGpuKey);
    EXPECT_EQ(key.path(), std::wstring(L"\\") + kGpuKey);
    EXPECT_EQ(key.access(), WinReg::kKeyAllAccess);
    for (const auto& c : cases) key.SetStringValue(c.name, c.value);
  }
  // A number beside the texts keeps the store's number format readable.
  platform::KeyStore fresh(storePath);
  // A third store adds a number after the texts, which makes it rewrite the file with both kinds
  // present; 0 is the success code.
  ASSERT_EQ(fresh.SetNumber(WideToUtf8(kGpuKey), "count", 0xdeadbeef), 0u);
  platform::KeyStore reread(storePath);
  for (const auto& c : cases) {
    // Seeded with "unset" so a GetString that returns without writing fails the comparison, the
    // empty case included.
    std::string got = "unset";
    EXPECT_EQ(reread.GetString(WideToUtf8(kGpuKey), WideToUtf8(c.name), &got), 0u) << WideToUtf8(c.name);
    EXPECT_EQ(got, WideToUtf8(c.value)) << WideToUtf8(c.name);
  }
  uint32_t number = 0;
  EXPECT_EQ(reread.GetNumber(WideToUtf8(kGpuKey), "count", &number), 0u);
  EXPECT_EQ(number, 0xdeadbeefu);
  // A value is found only as the kind it was written as.
  EXPECT_EQ(reread.GetNumber(WideToUtf8(kGpuKey), "empty", &number), platform::kKeyStoreNotFound);
  std::string text;
  EXPECT_EQ(reread.GetString(WideToUtf8(kGpuKey), "count", &text), platform::kKeyStoreNotFound);
  // The number is stored as lowercase hex after "dword:", followed by a newline.
  EXPECT_NE(testsupport::ReadFile(storePath).find("count=dword:deadbeef\n"), std::string::npos);
}

TEST(RegistryKey, EmptySubKeyReopensTheParentAndTheRootIsReadOnly) {
  testsupport::TempDir dir;
  WinReg::CRegistryKey root(dir.File("keys.ini"));
  EXPECT_EQ(root.access(), WinReg::kKeyRead);
  // An empty sub-key name gives a key with an empty path, yet that key has full access while the
  // root has only read access.
  WinReg::CRegistryKey same = root.OpenOrCreateSubKey(L"");
  EXPECT_EQ(same.path(), L"");
  EXPECT_EQ(same.access(), WinReg::kKeyAllAccess);
  // Reaching ADD_FAILURE means nothing was thrown; the catch also checks the exact message.
  try {
    root.SetStringValue(L"v", L"x");
    ADD_FAILURE() << "a value written through a read-only root";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Utils::SetStringValue: Function->::RegSetValueEx HRESULT->5 Permission denied");
  }
}

// Runs `body` on a thread without the capabilities that let root pass file
// permissions (capabilities belong to a thread), so a folder's mode counts.
template <typename Body>
void WithoutOverride(Body body) {
  // Capabilities belong to each thread, so dropping them on a new thread leaves the test's own
  // thread as it was.
  std::thread thread([&] {
    // Version 3 fills two data structs; pid 0 means the calling thread.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
    // Only data[0] is changed, which holds the capabilities numbered below 32.
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
    ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
    body();
  });
  thread.join();
}

TEST(RegistryKey, FailuresThrowTheRegistryErrorLine) {
  testsupport::TempDir dir;
  // Mode 0500 lets the folder be read and entered but not written, so creating the store's folders
  // inside it fails once the override capabilities are gone.
  ASSERT_EQ(mkdir(dir.File("locked").c_str(), 0500), 0);
  // A plain file where a folder is needed makes creating the path below it fail with a different
  // error.
  testsupport::WriteFile(dir.File("file"), "");
  const struct {
    const char* storePath;
    const wchar_t* subKey;
    const char* what;
  } cases[] = {
      {"locked/Tovana/keys.ini", kGpuKey,
       "CRegistryKey::CRegistryKey: Function->::RegCreateKeyEx HRESULT->5 Permission denied"},
      {"file/Tovana/keys.ini", kGpuKey,
       "CRegistryKey::CRegistryKey: Function->::RegCreateKeyEx HRESULT->1021 Input/output error"},
      {"keys.ini", L"Software\\[bad]",
       "CRegistryKey::CRegistryKey: Function->::RegCreateKeyEx HRESULT->87 Invalid argument"},
  };
  // Each case opens a sub-key, because the expected text names the CRegistryKey constructor and
  // RegCreateKeyEx.
  for (const auto& c : cases) {
    WithoutOverride([&] {
      WinReg::CRegistryKey root(dir.File(c.storePath));
      try {
        WinReg::CRegistryKey key = root.OpenOrCreateSubKey(c.subKey);
        ADD_FAILURE() << c.storePath << ": created";
      } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), c.what) << c.storePath;
      }
    });
  }
  struct stat st;
  // The failed creation left no folder behind.
  EXPECT_NE(stat(dir.File("locked/Tovana").c_str(), &st), 0);
  // Write access is restored so the temporary folder can be removed.
  chmod(dir.File("locked").c_str(), 0700);
}

TEST(RegistryKey, AccessValuesPassThroughAndOnlyTheUserRootMaps) {
  // Single-bit values and the named masks come back unchanged from AccessToSam.
  for (uint32_t access : {1u, 2u, 4u, 8u, 16u, WinReg::kKeyWrite, WinReg::kKeyRead, WinReg::kKeyAllAccess}) {
    EXPECT_EQ(Utils::AccessToSam(access), access);
  }
  // 3, a mix of two single bits, maps to 0.
  EXPECT_EQ(Utils::AccessToSam(3), 0u);
  std::string path = "unset";
  // Only kRootCurrentUser maps, to an empty path; root value 2 gives false.
  EXPECT_TRUE(Utils::enumHKeyToHKey(WinReg::kRootCurrentUser, &path));
  EXPECT_EQ(path, "");
  EXPECT_FALSE(Utils::enumHKeyToHKey(2, &path));
}

}  // namespace
