/*
 * Tests the Preferences store, which serves "Section.Key" names from a table of defaults layered
 * with the values in an INI file, setup.ini. Set with true writes the file as well as memory and
 * returns whether the file was written. Memory always takes the value, even when the save is
 * refused. The process-wide instance is tested by starting this same test binary again in a
 * temporary HOME, where the disabled child test prints what it saw as NAME=value lines. Other
 * tests cover the file's mode and folder permissions, malformed files left untouched, rewrite
 * order, refused keys and values, concurrent saves, the script version marker and the data and
 * screenshot paths.
 */
#include "core/Preferences.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <thread>
#include <vector>

#include "core/PreferenceKeys.h"
#include "core/string_util.h"
#include "store_check.h"
#include "test_support.h"

namespace {

using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// 8-4-4-4-12 lower-case hexadecimal digits, version 4, RFC 4122 variant.
bool IsUuidV4(const std::string& text) {
  // Worked: position 14 holds the version digit and must be '4', and position 19 holds the variant
  // and must be one of 8, 9, a or b. Upper-case hex is rejected.
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = text[i];
    if (dash != (c == '-')) return false;
    if (!dash && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return text[14] == '4' && std::string("89ab").find(text[19]) != std::string::npos;
}

std::string U(const std::wstring& text) { return WideToUtf8(text); }

bool HasDefault(const std::wstring& key) {
  for (size_t i = 0; i < kPreferenceDefaultCount; ++i) {
    if (key == kPreferenceDefaults[i].key) return true;
  }
  return false;
}

// readlink does not add a terminating zero, so only n bytes are used. One byte is kept spare in
// the buffer, and any failure gives an empty string.
std::string SelfPath() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : "";
}

// Finds the first "NAME=" and returns the text up to the next newline, or to the end of the text
// if no newline follows. A missing name returns a readable marker instead of an empty string, so a
// failing comparison shows what was absent.
std::string LineValue(const std::string& output, const std::string& name) {
  const size_t at = output.find(name + "=");
  if (at == std::string::npos) return "<missing " + name + ">";
  const size_t start = at + name.size() + 1;
  return output.substr(start, output.find('\n', start) - start);
}

// Settings that would send the user's token elsewhere.
const wchar_t* const kPlantable[] = {L"Servers.Cloud", L"Servers.Api", L"Servers.SignIn", L"Servers.WebSite",
                                     kOwnOriginHostSetting};

// Started by PreferencesStart below as a program start of its own: the
// process-wide store in the HOME that the parent chose.
TEST(PreferencesStartChild, DISABLED_Run) {
  // The variable is set only by StartIn, which guards against an accidental run. The DISABLED_
  // prefix already keeps normal runs from starting this test.
  const char* run = getenv("TOVANA_STORE_CHILD");
  ASSERT_NE(run, nullptr);
  Preferences* store = Preferences::GetInstance();
  std::cout << "UID=" << U(store->Get(L"Tovana.UID")) << "\n";
  std::cout << "DEVICE_ID=" << U(store->Get(L"TOVANA_PREFER.DEVICE_ID")) << "\n";
  std::cout << "PATH=" << U(Preferences::GetDataPath(L"setup.ini")) << "\n";
  for (const wchar_t* key : kPlantable) std::cout << U(key) << "=" << U(store->Get(key)) << "\n";
  // The bool result prints as 1 or 0 because the stream has no boolalpha. "device-" plus the run
  // label lets the parent see which start wrote the value.
  std::cout << "SAVED=" << store->Set(true, L"TOVANA_PREFER.DEVICE_ID", L"device-" + Utf8ToWide(run)) << std::endl;
}

// A program start in `home`: PreferencesStartChild's output.
testsupport::ProcessResult StartIn(const TempDir& home, const std::string& run) {
  // Removing XDG_CONFIG_HOME makes the data path fall back to HOME/.config. The child's test is
  // disabled, so it needs --gtest_also_run_disabled_tests as well as the filter.
  return testsupport::RunProcess({"env", "-u", "XDG_CONFIG_HOME", "HOME=" + home.path(), "TOVANA_STORE_CHILD=" + run,
                                  SelfPath(), "--gtest_also_run_disabled_tests",
                                  "--gtest_filter=PreferencesStartChild.DISABLED_Run"});
}

TEST(PreferencesStart, FirstStartMakesTheFileAndLaterStartsKeepUidAndUnknownKeys) {
  TempDir home;
  auto start = [&](const std::string& run) { return StartIn(home, run); };
  const std::string settings = home.path() + "/.config/Tovana/Tovana_Tovana/setup.ini";

  const testsupport::ProcessResult first = start("1");
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  const std::string uid = LineValue(first.out, "UID");
  EXPECT_TRUE(IsUuidV4(uid)) << uid;
  // The first start has no device id, and then saves "device-1". The second start must read that
  // value back before it saves "device-2".
  EXPECT_EQ(LineValue(first.out, "DEVICE_ID"), "");
  EXPECT_EQ(LineValue(first.out, "PATH"), settings);
  EXPECT_EQ(LineValue(first.out, "SAVED"), "1");

  storecheck::IniReading reading = storecheck::ReadWithConfigParser(settings);
  ASSERT_TRUE(reading.ok) << reading.error;
  // After the first start the file holds only the UID and the one value that was set, not every
  // default.
  const std::map<std::string, std::string> expected = {{"Tovana.UID", uid}, {"TOVANA_PREFER.DEVICE_ID", "device-1"}};
  EXPECT_EQ(reading.values, expected);
  struct stat info {};
  ASSERT_EQ(stat(settings.c_str(), &info), 0);
  // The file must be readable and writable by its owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "the settings file may hold the sign-in token";

  // Another program adds keys the store has no default for.
  WriteFile(settings, ReadFile(settings) + "[Extra]\r\nKey=kept value\r\n");
  // The second start must keep the UID and carry the "[Extra]" section through its own save, even
  // though no default exists for Extra.Key.
  const testsupport::ProcessResult second = start("2");
  ASSERT_EQ(second.exit_code, 0) << second.out << second.err;
  EXPECT_EQ(LineValue(second.out, "UID"), uid);
  EXPECT_EQ(LineValue(second.out, "DEVICE_ID"), "device-1");

  reading = storecheck::ReadWithConfigParser(settings);
  ASSERT_TRUE(reading.ok) << reading.error;
  const std::map<std::string, std::string> kept = {
      {"Tovana.UID", uid}, {"TOVANA_PREFER.DEVICE_ID", "device-2"}, {"Extra.Key", "kept value"}};
  EXPECT_EQ(reading.values, kept);
}

// A settings file in a folder another local user can write may be theirs:
// the program starts with the defaults, writes nothing there and says why.
// The same file in the user's private folder is used (so the test sees
// planted values when they are read).
TEST(PreferencesStart, SettingsInAFolderOthersCanWriteAreNotUsed) {
  const struct {
    const char* folder;  // under <home>/.config
    mode_t mode;
    uid_t owner;
    const char* why;  // "" when the file is used
  } cases[] = {
      {"Tovana/Tovana_Tovana", 0700, geteuid(), ""},
      {"Tovana/Tovana_Tovana", 0770, geteuid(), "is writable by group or others"},
      {"Tovana/Tovana_Tovana", 0702, geteuid(), "is writable by group or others"},
      {"Tovana", 0777, geteuid(), "is writable by group or others"},
      {"Tovana/Tovana_Tovana", 0700, 65534, "is owned by another user"},
  };
  for (const auto& c : cases) {
    // Handing a folder to uid 65534 needs root, so that case is skipped and reported without it.
    if (c.owner != geteuid() && geteuid() != 0) {
      std::cout << "not tried without root: a folder of another user's" << std::endl;
      continue;
    }
    TempDir home;
    const std::string data = home.path() + "/.config/Tovana/Tovana_Tovana";
    // Every level is created with 0700 so that only the case's chmod or chown makes the tree
    // unsafe. Case four loosens the parent folder, not the data folder.
    for (const std::string& made : {home.path() + "/.config", home.path() + "/.config/Tovana", data})
      ASSERT_EQ(mkdir(made.c_str(), 0700), 0) << made;
    std::string planted = "[Servers]\r\n";
    for (const char* key : {"Cloud", "Api", "SignIn", "WebSite"})
      planted += std::string(key) + "=https://planted.example/\r\n";
    planted += "[Tovana]\r\nOwnOriginHost=planted.example\r\nUID=planted-uid\r\n";
    WriteFile(data + "/setup.ini", planted);
    const std::string folder = home.path() + "/.config/" + c.folder;
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    // A gid of -1 leaves the group unchanged.
    ASSERT_EQ(chown(folder.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    const std::string label = std::string(c.folder) + " " + std::to_string(c.mode) + " " + std::to_string(c.owner);

    const testsupport::ProcessResult run = StartIn(home, "1");
    ASSERT_EQ(run.exit_code, 0) << label << run.out << run.err;
    // The file is used exactly when the case gives no reason.
    const bool used = *c.why == '\0';
    // Only plantable keys that have a default are checked. Each must show the planted value when
    // the file is used and the table default otherwise.
    for (size_t i = 0; i < kPreferenceDefaultCount; ++i) {
      for (const wchar_t* key : kPlantable) {
        if (key != std::wstring(kPreferenceDefaults[i].key)) continue;
        const std::string planted_value =
            key == std::wstring(kOwnOriginHostSetting) ? "planted.example" : "https://planted.example/";
        EXPECT_EQ(LineValue(run.out, U(key)), used ? planted_value : kPreferenceDefaults[i].value)
            << label << " " << U(key);
      }
    }
    EXPECT_EQ(LineValue(run.out, "UID") == "planted-uid", used) << label;
    // A folder the store will not use also means the store does not save, so Set prints 0.
    EXPECT_EQ(LineValue(run.out, "SAVED"), used ? "1" : "0") << label;
    if (!used) {
      EXPECT_EQ(ReadFile(data + "/setup.ini"), planted) << label << ": written into";
      // The error output must name the folder that failed and the reason, such as "is writable by
      // group or others".
      EXPECT_NE(run.err.find("the folder " + folder + " " + c.why), std::string::npos) << label << run.err;
    }
  }
}

// Each test gets its own empty folder. The path names setup.ini inside it, and that file does not
// exist until something writes it.
class PreferencesFile : public ::testing::Test {
 protected:
  std::string path() const { return folder_.File("setup.ini"); }
  TempDir folder_;
};

TEST_F(PreferencesFile, FreshStoreAnswersDefaultsAndOverlays) {
  Preferences store(path());
  EXPECT_TRUE(IsUuidV4(U(store.Get(L"Tovana.UID"))));
  // The buffer starts zeroed and one byte is held back, so the name stays terminated even if
  // gethostname truncates it.
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  const std::map<std::wstring, std::string> expected = {
      {L"Tovana.Mode", "0"},
      {L"TOVANA_PREFER.MYHOSTNAME", host},
      {L"TOVANA.PAGE_TO_BACK", "http://tests/main.html"},
      {L"Tovana.AudioOn", "1"},
      {L"TOVANA_PREFER.GA_FOR_DONGLE", "1"},
      {L"Media.MusicPlaylist", "{'playlist':{}}"},
      {L"Tovana.Family", "Tovana"},
      {L"Tovana.GATrackingID", "UA-61902738-17"},
      {L"Tovana.VendorId", ""},
      {L"Tovana.OvChannel", "false"},
      {L"Tovana.DirectIP", "192.168.203.1"},
      {L"Tovana.JsIvraVersion", "0"},
      {L"Tovana.Bookmark", ""},
      {L"TOVANA_FLOW.REQFUNC", ""},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(U(store.Get(key)), value) << U(key);
  // The VideoJs default is the full text of resources/SSOBridge.js, so this test depends on the
  // source tree being present.
  const std::string script = ReadFile(testsupport::SourceDir() + "/resources/SSOBridge.js");
  ASSERT_FALSE(script.empty());
  EXPECT_EQ(U(store.Get(L"Tovana.VideoJs")), script);
}

TEST_F(PreferencesFile, EveryKeyWithItsDefaultReadsBackWithConfigParser) {
  Preferences store(path());
  for (size_t i = 0; i < kPreferenceDefaultCount; ++i) {
    const std::wstring key = kPreferenceDefaults[i].key;
    // Saving each key with its own current value writes every default to the file.
    ASSERT_TRUE(store.Set(true, key, store.Get(key))) << U(key);
  }
  const storecheck::IniReading reading = storecheck::ReadWithConfigParser(path());
  ASSERT_TRUE(reading.ok) << reading.error;
  // One file entry per default shows that no two default names map to the same section and key.
  EXPECT_EQ(reading.values.size(), kPreferenceDefaultCount);
  for (size_t i = 0; i < kPreferenceDefaultCount; ++i) {
    const std::string key = U(kPreferenceDefaults[i].key);
    const auto found = reading.values.find(key);
    ASSERT_NE(found, reading.values.end()) << key;
    EXPECT_EQ(found->second, U(store.Get(kPreferenceDefaults[i].key))) << key;
  }
  // Read back by a later start, too.
  Preferences later(path());
  EXPECT_EQ(later.Get(L"Tovana.Offline"), store.Get(L"Tovana.Offline"));
  EXPECT_EQ(later.Get(L"Tovana.UID"), store.Get(L"Tovana.UID"));
}

TEST_F(PreferencesFile, ParallelSavesOfDifferentKeysLoseNone) {
  Preferences store(path());
  constexpr int kThreads = 16;
  constexpr int kRounds = 4;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Worked: t = 5 writes Section1.Key5. Four sections are each shared by four threads, but
      // every key has a single writer.
      const std::wstring key = L"Section" + std::to_wstring(t % 4) + L".Key" + std::to_wstring(t);
      for (int round = 0; round < kRounds; ++round) {
        if (!store.Set(true, key, L"value " + std::to_wstring(t) + L"/" + std::to_wstring(round))) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  const storecheck::IniReading reading = storecheck::ReadWithConfigParser(path());
  ASSERT_TRUE(reading.ok) << reading.error;
  for (int t = 0; t < kThreads; ++t) {
    const std::string key = "Section" + std::to_string(t % 4) + ".Key" + std::to_string(t);
    // Each key must hold its last round's value, for example "value 5/3", so concurrent saves may
    // not lose another thread's key or keep a stale value.
    EXPECT_EQ(reading.values.count(key) ? reading.values.at(key) : "<lost>",
              "value " + std::to_string(t) + "/" + std::to_string(kRounds - 1))
        << key;
  }
  // 16 keys plus the UID written at start-up give 17 entries.
  EXPECT_EQ(reading.values.size(), static_cast<size_t>(kThreads) + 1);  // and the UID
}

TEST_F(PreferencesFile, MalformedFileIsNeitherUsedNorOverwritten) {
  const struct {
    const char* what;
    const char* text;
  } kCases[] = {
      {"byte-order mark", "\xEF\xBB\xBF[Tovana]\r\nUID=abc\r\nMode=ovdebug\r\n"},
      {"unclosed section", "[Tovana\r\nUID=abc\r\n"},
      {"line without '='", "[Tovana]\r\nUID=abc\r\nMode\r\n"},
      {"line starting with '='", "[Tovana]\r\nUID=abc\r\n=ovdebug\r\n"},
      {"section twice", "[Tovana]\r\nUID=abc\r\n[Tovana]\r\nMode=ovdebug\r\n"},
      {"key twice", "[Tovana]\r\nUID=abc\r\nUID=def\r\n"},
  };
  // For each malformed text, the store falls back to its defaults and a fresh UUID rather than
  // "abc". It refuses to save while still keeping the value in memory, and leaves the file byte
  // for byte as it was. A byte-order mark before the first section counts as malformed.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    WriteFile(path(), c.text);
    Preferences store(path());
    EXPECT_EQ(U(store.Get(L"Tovana.Mode")), "0");
    const std::string uid = U(store.Get(L"Tovana.UID"));
    EXPECT_TRUE(IsUuidV4(uid)) << uid;
    EXPECT_FALSE(store.Set(true, L"Tovana.Mode", L"ovdebug"));
    EXPECT_EQ(U(store.Get(L"Tovana.Mode")), "ovdebug");
    EXPECT_EQ(ReadFile(path()), c.text);
  }
}

TEST_F(PreferencesFile, SavingRewritesInFirstAppearanceOrder) {
  // The input has comment lines, a key before any section, spaces around a key and its value, a
  // blank line and a final LF without CR.
  WriteFile(path(),
            "; written by hand\r\n"
            "top=1\r\n"
            "[TOVANA_PREFER]\r\n"
            "  USE_DEVICE =  1 \r\n"
            "Other=x\r\n"
            "\r\n"
            "# more\r\n"
            "[Tovana]\r\n"
            "UID=u-1\n");
  Preferences store(path());
  EXPECT_EQ(U(store.Get(L"TOVANA_PREFER.USE_DEVICE")), "1");
  EXPECT_EQ(U(store.Get(L"Tovana.UID")), "u-1");
  // Keys without a default are not loaded into memory, yet a save keeps them in the file.
  EXPECT_EQ(U(store.Get(L"TOVANA_PREFER.Other")), "") << "a key without a default is not loaded";
  ASSERT_TRUE(store.Set(true, L"TOVANA_PREFER.SSID", L"home net"));
  ASSERT_TRUE(store.Set(true, L"Media.Playlist", L"{\"a\":[1,2]}"));
  ASSERT_TRUE(store.Set(true, L"TOVANA_PREFER.USE_DEVICE", L"0"));
  // On rewrite, comments and blank lines are dropped, whitespace is trimmed and every line ends in
  // CR LF. Sections keep the order in which they first appeared. A new key goes at the end of its
  // section (SSID after Other), and a new section such as Media goes at the end of the file.
  EXPECT_EQ(ReadFile(path()),
            "top=1\r\n"
            "[TOVANA_PREFER]\r\n"
            "USE_DEVICE=0\r\n"
            "Other=x\r\n"
            "SSID=home net\r\n"
            "[Tovana]\r\n"
            "UID=u-1\r\n"
            "[Media]\r\n"
            "Playlist={\"a\":[1,2]}\r\n");
}

TEST_F(PreferencesFile, EmbeddedApplicationInformationWinsOverTheFile) {
  // The file tries to override values built into the program. Family and AppTitle must stay
  // "Tovana", DirectIP keeps its built-in address, and Offline ignores "saved".
  WriteFile(path(), "[Tovana]\r\nUID=u-1\r\nFamily=VIRAZAZOV\r\nAppTitle=Other\r\nOffline=saved\r\n");
  Preferences store(path());
  EXPECT_EQ(U(store.Get(L"Tovana.Family")), "Tovana");
  EXPECT_EQ(U(store.Get(L"Tovana.AppTitle")), "Tovana");
  EXPECT_EQ(U(store.Get(L"Tovana.DirectIP")), "192.168.203.1");
  EXPECT_EQ(U(store.Get(L"Tovana.Offline")).rfind("{\"tovana\":\"enable\"", 0), 0u) << U(store.Get(L"Tovana.Offline"));
}

TEST_F(PreferencesFile, ScreenshotModeForcesUseDeviceOffInMemoryOnly) {
  const std::string text = "[TOVANA_PREFER]\r\nUSE_DEVICE=1\r\n[Tovana]\r\nUID=u-1\r\n";
  WriteFile(path(), text);
  Preferences store(path());
  EXPECT_EQ(U(store.Get(L"TOVANA_PREFER.USE_DEVICE")), "1");
  // With the flag set, the next Get forces USE_DEVICE to "0". That forced value remains after the
  // flag is cleared, but it is never written to the file.
  store.screenshotMode = true;
  store.Get(L"Tovana.Mode");
  store.screenshotMode = false;
  EXPECT_EQ(U(store.Get(L"TOVANA_PREFER.USE_DEVICE")), "0");
  EXPECT_EQ(ReadFile(path()), text);
}

TEST_F(PreferencesFile, ValuesThatWouldBreakTheFileStayInMemory) {
  Preferences store(path());
  const std::string before = ReadFile(path());
  // A value containing line breaks cannot be stored as one INI line, so the save is refused and
  // only memory keeps the value.
  EXPECT_FALSE(store.Set(true, L"Media.VideoPlaylist", L"{\n  \"playlist\": {}\n}"));
  EXPECT_EQ(U(store.Get(L"Media.VideoPlaylist")), "{\n  \"playlist\": {}\n}");
  EXPECT_EQ(ReadFile(path()), before);

  // When the folder is missing, Set also returns false without creating the folder, and memory
  // still updates.
  Preferences nowhere(folder_.File("missing/setup.ini"));
  EXPECT_FALSE(nowhere.Set(true, L"Tovana.Mode", L"ovdebug"));
  EXPECT_EQ(U(nowhere.Get(L"Tovana.Mode")), "ovdebug");
}

// A top-level key may share its name with a section: the start-up save of
// the UID must leave a file that later starts read and save.
TEST_F(PreferencesFile, TopLevelKeyNamedLikeASectionStaysReadable) {
  // A top-level key named like the section that the start-up UID save will create.
  WriteFile(path(), "Tovana=1\r\n");
  std::string uid;
  {
    Preferences first(path());
    uid = U(first.Get(L"Tovana.UID"));
    ASSERT_TRUE(IsUuidV4(uid)) << uid;
  }
  Preferences later(path());
  EXPECT_EQ(U(later.Get(L"Tovana.UID")), uid);
  EXPECT_TRUE(later.Set(true, L"Tovana.Mode", L"ovdebug"));
  EXPECT_EQ(U(Preferences(path()).Get(L"Tovana.Mode")), "ovdebug");
  const storecheck::IniReading reading = storecheck::ReadWithConfigParser(path());
  ASSERT_TRUE(reading.ok) << reading.error;
  // configparser sees the top-level "Tovana" and the keys of section Tovana as separate entries,
  // so both survived two saves.
  const std::map<std::string, std::string> expected = {
      {"Tovana", "1"}, {"Tovana.UID", uid}, {"Tovana.Mode", "ovdebug"}};
  EXPECT_EQ(reading.values, expected);
}

// Whatever a save accepts reads back byte for byte, in a later start and with
// configparser; whatever the file cannot hold is refused with a log line and
// leaves the file as it was, still readable.
TEST_F(PreferencesFile, SavesReadBackUnchangedOrAreRefused) {
  const struct {
    const wchar_t* key;
    const wchar_t* value;
    bool saved;
  } kCases[] = {
      // Keys.
      {L"", L"v", false},
      {L"[Tovana", L"v", false},
      {L"Tovana.[x]", L"v", false},
      {L"[Tovana].x", L"v", false},
      {L"Tov]ana.x", L"v", false},
      {L"a=b", L"v", false},
      {L"Tovana.a=b", L"v", false},
      {L"Tovana.a\nb", L"v", false},
      {L"Tov\rana.x", L"v", false},
      {L"Tovana.", L"v", false},
      {L".x", L"v", false},
      {L"Tovana. x", L"v", false},
      {L"Tovana.x\t", L"v", false},
      {L" Tovana.x", L"v", false},
      {L"Tovana.;x", L"v", false},
      {L"Tovana.#x", L"v", false},
      {L"top", L"level", true},
      {L"Media.list.2", L"v", true},
      {L"Media.a[1]", L"v", true},
      {L"Me[dia.x", L"v", true},
      // Values.
      {L"TOVANA_PREFER.SSID", L" home net", false},
      {L"TOVANA_PREFER.SSID", L"home net\t", false},
      {L"TOVANA_PREFER.SSID", L"two\r\nlines", false},
      {L"TOVANA_PREFER.SSID", L"a = b ; c # d [e] = ", false},
      {L"TOVANA_PREFER.SSID", L"a = b ; c # d [e]", true},
      {L"TOVANA_PREFER.DEVICE_CUSTOMNAME", L"Wohnzimmer \u2013 K\u00fcche", true},
      {L"TOVANA_PREFER.DEVICE_ID", L"", true},
      {L"Settings.Data", L"=[x]", true},
  };
  // The table defines the save rules. A key is refused if it is empty, if its section or name is
  // empty, if its section contains "]" or a "[" before a "]", if it contains "=", CR or LF, if it
  // has whitespace at either end or after the dot, or if its name starts with ";" or "#". A value
  // is refused if it has whitespace at either end or contains a line break. Inner "=", ";", "#"
  // and brackets, empty values and non-ASCII text are accepted.
  Preferences store(path());
  std::map<std::wstring, std::wstring> saved;
  for (const auto& c : kCases) {
    SCOPED_TRACE("key \"" + U(c.key) + "\" value \"" + U(c.value) + "\"");
    const std::string before = ReadFile(path());
    testsupport::LogCapture capture;
    EXPECT_EQ(store.Set(true, c.key, c.value), c.saved);
    // A refusal writes exactly one log line, and a success writes none.
    EXPECT_EQ(capture.Lines().size(), c.saved ? 0u : 1u);
    EXPECT_EQ(store.Get(c.key), c.value) << "memory keeps the value either way";
    if (c.saved) {
      // A repeated key keeps only its last saved value, which is the value the file must hold.
      saved[c.key] = c.value;
    } else {
      EXPECT_EQ(ReadFile(path()), before);
    }
  }
  Preferences later(path());
  const storecheck::IniReading reading = storecheck::ReadWithConfigParser(path());
  ASSERT_TRUE(reading.ok) << reading.error;
  for (const auto& [key, value] : saved) {
    const std::string name = U(key);
    EXPECT_EQ(reading.values.count(name) ? reading.values.at(name) : "<missing>", U(value)) << name;
    // A start loads the keys it knows; the others stay in the file.
    if (HasDefault(key)) {
      EXPECT_EQ(U(later.Get(key)), U(value)) << name;
    }
  }
  // The saved map holds distinct keys, so the file's entry count is that number plus the UID.
  EXPECT_EQ(reading.values.size(), saved.size() + 1);  // and the UID
}

TEST_F(PreferencesFile, ScriptVersionMarker) {
  const struct {
    const char* script;
    const char* version;  // null: unchanged
  } kCases[] = {
      {"var v = 'JL_JAVASCRIPT_VERSION:0.0.0.2_NEW_2015_07_13_13:12:53;';", "0.0.0.2_NEW_2015_07_13_13:12:53"},
      {"JL_JAVASCRIPT_VERSIONss:ss1.2;", "1.2"},
      {"JL_JAVASCRIPT_VERSION:a\nb;", "a\nb"},
      {"JL_JAVASCRIPT_VERSION:1.0 JL_JAVASCRIPT_VERSION:2.0;", "1.0 JL_JAVASCRIPT_VERSION:2.0"},
      {"JL_JAVASCRIPT_VERSION= 1; JL_JAVASCRIPT_VERSION:3;", "3"},
      {"JL_JAVASCRIPT_VERSION : 1.2;", nullptr},
      {"JL_JAVASCRIPT_VERSION:1.0", nullptr},
      {"no marker", nullptr},
  };
  Preferences store(path());
  // Across these cases the version runs up to the first ";" after the marker and may contain a
  // newline or a second marker. A space before the colon, a missing ";" or a missing marker leaves
  // the stored version unchanged. UpdateJsVersion returns true every time.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.script);
    // The version is reset to "old" before each case so that an unchanged result can be detected.
    store.Set(false, L"Tovana.JsVersion", L"old");
    EXPECT_TRUE(store.UpdateJsVersion(c.script));
    EXPECT_EQ(U(store.Get(L"Tovana.JsVersion")), c.version ? c.version : "old");
  }
}

TEST(FuncSwitch, EmbeddedSwitchesAreOffAndNeedTheirPrefix) {
  // None of these names reports as enabled, including the same switch without its prefix or in
  // lower case.
  for (const wchar_t* name : {L"FUNC.UPDATE", L"FUNC.MIRACODE", L"FUNC.FORCERESO", L"UPDATE", L"func.update"}) {
    EXPECT_FALSE(FuncSwitch::IsEnabled(name)) << U(name);
  }
}

TEST(PreferencesDataPath, FollowsTheConfigurationFolder) {
  TempDir config;
  const std::string saved = getenv("XDG_CONFIG_HOME");
  // The variable is restored before any expectation runs, so a failure here cannot leak the
  // temporary folder into later tests.
  setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
  const std::string path = U(Preferences::GetDataPath(L"setup.ini"));
  // An empty name gives the folder itself with no trailing slash, and the folder must already
  // exist when the path is returned.
  const std::string folder = U(Preferences::GetDataPath(L""));
  setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
  EXPECT_EQ(path, config.path() + "/Tovana/Tovana_Tovana/setup.ini");
  EXPECT_EQ(folder, config.path() + "/Tovana/Tovana_Tovana");
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
}

TEST_F(PreferencesFile, ScreenshotPathUnderTheExecutablesFolderPerFamily) {
  Preferences store(path());
  const std::string exe = SelfPath();
  // Screenshots go beside the running binary, in a Screenshot folder named after the family.
  // GetScreenshotPath creates that folder.
  const std::string folder = exe.substr(0, exe.rfind('/')) + "/Screenshot/Tovana";
  EXPECT_EQ(U(store.GetScreenshotPath(L"main.png")), folder + "/main.png");
  struct stat info {};
  EXPECT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
}

TEST(PreferencesInstance, ConcurrentFirstCallsShareOneStore) {
  std::vector<Preferences*> seen(8, nullptr);
  std::vector<std::thread> threads;
  // Eight threads race on the first GetInstance call, and all must get the same store, which must
  // not be null.
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = Preferences::GetInstance(); });
  for (std::thread& thread : threads) thread.join();
  for (Preferences* store : seen) EXPECT_EQ(store, seen[0]);
  EXPECT_NE(seen[0], nullptr);
}

}  // namespace
