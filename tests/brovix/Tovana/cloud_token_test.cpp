// The cloud token store against a real Secret Service (gnome-keyring-daemon,
// unlocked, on a D-Bus session bus of the test's own) and its file fallback
// without one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>

#include <chrono>
#include <functional>
#include <future>
#include <iostream>

#include "brovix/Tovana/cloud/CloudToken.h"
#include "core/PreferenceKeys.h"
#include "core/Preferences.h"
#include "core/string_util.h"
#include "platform/atomic_file.h"
#include "test_support.h"
#include "wait_for.h"

// Declared here for the copy of this process's environment that PrivateKeyring::Start hands to the
// keyring daemon.
extern char** environ;

namespace {

// DBUS_SESSION_BUS_ADDRESS as the test sets it, restored afterwards.
class SessionAddress {
 public:
  // Records whether the variable was set and to what, so the destructor can restore exactly that
  // state: the old value put back, or the variable removed if it was absent.
  SessionAddress() {
    if (const char* value = getenv("DBUS_SESSION_BUS_ADDRESS")) previous_ = value, had_ = true;
  }
  ~SessionAddress() {
    if (had_)
      setenv("DBUS_SESSION_BUS_ADDRESS", previous_.c_str(), 1);
    else
      unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  // The store follows this variable: the keyring test shows a load finding the token with the
  // address set and nothing with it unset.
  void Set(const std::string& address) { setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1); }
  void Unset() { unsetenv("DBUS_SESSION_BUS_ADDRESS"); }

 private:
  std::string previous_;
  bool had_ = false;
};

// Asks the bus daemon at the address whether any connection owns the name. It gives false when the
// bus cannot be reached or the call fails or takes over 30000 ms, so callers can poll it until a
// service appears.
bool NameHasOwner(const std::string& address, const char* name) {
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
  // Starts as FALSE so a failed or timed-out call reads as "not owned".
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  // Each call opens and closes its own connection, since WaitFor calls this repeatedly.
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return owned;
}

// A session bus and an unlocked keyring on it, both the test's own.
class PrivateKeyring {
 public:
  // keyring_pid_ stays -1 unless the spawn succeeded, so only a started daemon is killed and
  // reaped.
  ~PrivateKeyring() {
    if (keyring_pid_ > 0) {
      kill(keyring_pid_, SIGTERM);
      waitpid(keyring_pid_, nullptr, 0);
    }
  }
  // The steps run in order: start the bus, take its printed address, spawn the keyring with that
  // address in its environment, write the password, then wait for the secrets name. Any failed
  // step returns false.
  bool Start() {
    if (!bus_.Start(
            {"dbus-daemon", "--session", "--nofork", "--print-address=1", "--address=unix:path=" + dir_.File("bus")},
            "unix:path="))
      return false;
    address_ = bus_.ready_line();
    // The data and run folders are 0700 and become XDG_DATA_HOME and XDG_RUNTIME_DIR, so the
    // keyring's files stay under the temporary folder (see KeyringFolder).
    mkdir(dir_.File("data").c_str(), 0700);
    mkdir(dir_.File("run").c_str(), 0700);
    // The password comes on standard input, which must then end.
    int input[2];
    // O_CLOEXEC keeps both ends out of other children. The dup2 file action makes the read end the
    // daemon's standard input, and dup2 clears close-on-exec on the new descriptor.
    if (pipe2(input, O_CLOEXEC) != 0) return false;
    std::vector<std::string> env = {"DBUS_SESSION_BUS_ADDRESS=" + address_, "XDG_DATA_HOME=" + dir_.File("data"),
                                    "XDG_RUNTIME_DIR=" + dir_.File("run"), "HOME=" + dir_.path()};
    // rfind(prefix, 0) is 0 only on a match, so the chain of nonzero results keeps entries that
    // match none of the four prefixes. This leaves one value for each of those variables: the one
    // set above.
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      if (entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) && entry.rfind("XDG_DATA_HOME=", 0) &&
          entry.rfind("XDG_RUNTIME_DIR=", 0) && entry.rfind("HOME=", 0))
        env.push_back(entry);
    }
    std::vector<char*> envp;
    // The pointers from data() stay valid while env and args live, which covers the posix_spawnp
    // call.
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {"gnome-keyring-daemon", "--unlock", "--components=secrets", "--foreground"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    // posix_spawnp looks the program up on PATH.
    const int spawned = posix_spawnp(&keyring_pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its copy of the read end. Once the write end is closed as well, the daemon
    // reads end-of-file after the password.
    close(input[0]);
    if (spawned != 0) {
      close(input[1]);
      keyring_pid_ = -1;
      return false;
    }
    const std::string password = "keyring-test-password";
    const bool written = write(input[1], password.data(), password.size()) == static_cast<ssize_t>(password.size());
    close(input[1]);
    // The keyring counts as ready only when it owns org.freedesktop.secrets on the private bus,
    // not merely when the process exists.
    return written && testsupport::WaitFor([&] { return NameHasOwner(address_, "org.freedesktop.secrets"); });
  }
  const std::string& address() const { return address_; }
  // The keyring's own files.
  std::string KeyringFolder() const { return dir_.File("data") + "/keyrings"; }

 private:
  testsupport::TempDir dir_;
  testsupport::PeerProcess bus_;
  std::string address_;
  pid_t keyring_pid_ = -1;
};

// Stores the token as older versions did; returns the setting's text.
std::string StoreLegacy(const std::string& token) {
  // Reproduces the old form: the token XORed with the key setting's text, then Base64-encoded and
  // kept under Settings.UgcToken. The returned text lets a test search setup.ini for it.
  Preferences* settings = Preferences::GetInstance();
  const std::string scrambled = XorString(token, WideToUtf8(settings->Get(kTokenKeySetting)));
  const std::string text = Base64Encode({scrambled.begin(), scrambled.end()});
  settings->SetUtf8(true, L"Settings.UgcToken", text);
  return text;
}

// Empty once the store has moved the token out of the old setting.
std::string Legacy() { return WideToUtf8(Preferences::GetInstance()->Get(L"Settings.UgcToken")); }

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Every file under the folder holds none of the text's bytes in a row.
bool NoFileHolds(const std::string& folder, const std::string& text) {
  // -r searches recursively, -l lists matching files, -F matches a fixed string. grep exits 1 only
  // when the search found no match, so a match (0) or an error (2) both fail this check.
  const testsupport::ProcessResult found = testsupport::RunProcess({"grep", "-rlF", text, folder});
  return found.exit_code == 1;
}

class CloudToken : public ::testing::Test {
 protected:
  // Each test begins and ends with no bus address, so the store falls back to its file, and with
  // nothing stored.
  void SetUp() override {
    address_.Unset();
    tovana::SaveCloudToken("");
  }
  void TearDown() override {
    address_.Unset();
    tovana::SaveCloudToken("");
  }
  SessionAddress address_;
};

TEST_F(CloudToken, FileWithoutAKeyringSurvivesARestartAndOnlyItsOwnerReadsIt) {
  testsupport::LogCapture log;
  EXPECT_EQ(tovana::LoadCloudToken(), "");
  // With no bus address, the save can only go to the file. The file holds the raw token bytes with
  // mode 0600.
  ASSERT_EQ(tovana::SaveCloudToken("cloud-tok-1"), tovana::TokenPlace::kFile);
  struct stat st;
  ASSERT_EQ(stat(tovana::CloudTokenFilePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string bytes;
  ASSERT_TRUE(platform::ReadWholeFile(tovana::CloudTokenFilePath(), &bytes));
  EXPECT_EQ(bytes, "cloud-tok-1");
  EXPECT_EQ(Legacy(), "");

  // The store keeps nothing in memory: what a restarted program reads is the file.
  EXPECT_EQ(tovana::LoadCloudToken(), "cloud-tok-1");
  // Saving an empty token removes the file and reports kNowhere.
  EXPECT_EQ(tovana::SaveCloudToken(""), tovana::TokenPlace::kNowhere);
  EXPECT_FALSE(FileExists(tovana::CloudTokenFilePath()));
  EXPECT_EQ(tovana::LoadCloudToken(), "");
  for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("cloud-tok"), std::string::npos) << line;
}

TEST_F(CloudToken, OldScrambledSettingIsReadOnceAndRewritten) {
  // The non-ASCII character makes the XOR and Base64 round trip cover multi-byte UTF-8.
  const std::string scrambled = StoreLegacy("old-tok-Ω");
  std::string ini;
  ASSERT_TRUE(platform::ReadWholeFile(WideToUtf8(Preferences::GetDataPath(L"setup.ini")), &ini));
  ASSERT_NE(ini.find(scrambled), std::string::npos);
  // The first load decodes the old setting, clears it both in memory and in setup.ini, and writes
  // the token into the file.
  EXPECT_EQ(tovana::LoadCloudToken(), "old-tok-Ω");
  EXPECT_EQ(Legacy(), "");  // gone from the settings, and from their file
  ASSERT_TRUE(platform::ReadWholeFile(WideToUtf8(Preferences::GetDataPath(L"setup.ini")), &ini));
  EXPECT_EQ(ini.find(scrambled), std::string::npos);
  EXPECT_TRUE(FileExists(tovana::CloudTokenFilePath()));
  EXPECT_EQ(tovana::LoadCloudToken(), "old-tok-Ω");
}

TEST_F(CloudToken, KeyringHoldsTheTokenWhereOneAnswers) {
  // The test is skipped, not failed, on machines without the daemon.
  if (!testsupport::HaveProgram("gnome-keyring-daemon")) GTEST_SKIP() << "gnome-keyring-daemon is needed";
  PrivateKeyring keyring;
  ASSERT_TRUE(keyring.Start());
  testsupport::LogCapture log;

  // A token kept in the file while no keyring answered moves into it.
  ASSERT_EQ(tovana::SaveCloudToken("file-tok-2"), tovana::TokenPlace::kFile);
  // Order matters. The save above ran with no bus set, so the token landed in the file. Setting
  // the address now makes the next load find the keyring, move the token into it and delete the
  // file.
  address_.Set(keyring.address());
  EXPECT_EQ(tovana::LoadCloudToken(), "file-tok-2");
  EXPECT_FALSE(FileExists(tovana::CloudTokenFilePath()));

  EXPECT_EQ(tovana::SaveCloudToken("ring-tok-3"), tovana::TokenPlace::kKeyring);
  EXPECT_FALSE(FileExists(tovana::CloudTokenFilePath()));
  EXPECT_EQ(tovana::LoadCloudToken(), "ring-tok-3");
  // grep over the keyring's files finds no plain copy of the token.
  EXPECT_TRUE(NoFileHolds(keyring.KeyringFolder(), "ring-tok-3"));  // kept encrypted

  // The old form goes to the keyring too.
  tovana::SaveCloudToken("");
  StoreLegacy("legacy-tok-4");
  EXPECT_EQ(tovana::LoadCloudToken(), "legacy-tok-4");
  EXPECT_EQ(Legacy(), "");
  EXPECT_FALSE(FileExists(tovana::CloudTokenFilePath()));
  // With the address unset, the store falls back to the file. That file is absent, so the empty
  // load shows the keyring held the only copy.
  address_.Unset();
  EXPECT_EQ(tovana::LoadCloudToken(), "");  // not in the file: only the keyring has it
  address_.Set(keyring.address());
  EXPECT_EQ(tovana::LoadCloudToken(), "legacy-tok-4");
  EXPECT_EQ(tovana::SaveCloudToken(""), tovana::TokenPlace::kNowhere);
  EXPECT_EQ(tovana::LoadCloudToken(), "");
  for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("-tok-"), std::string::npos) << line;
}

// What another local user could put in the token file's place. None of it
// is the token, none stalls the load (a FIFO would hold a reader until a
// writer comes), the log says why, and a save replaces the thing planted
// without writing through it.
TEST_F(CloudToken, PlantedFilesAreNotTheTokenAndNeverStallTheLoad) {
  testsupport::TempDir dir;
  const std::string other = dir.File("other"), fifo = dir.File("fifo");
  testsupport::WriteFile(other, "bytes-of-another-file");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string path = tovana::CloudTokenFilePath();
  ASSERT_FALSE(path.empty());
  const struct {
    const char* what;
    std::function<bool()> plant;
    const char* why;
  } cases[] = {
      {"a link to another file", [&] { return symlink(other.c_str(), path.c_str()) == 0; }, "is a symbolic link"},
      {"a link to a FIFO", [&] { return symlink(fifo.c_str(), path.c_str()) == 0; }, "is a symbolic link"},
      {"a FIFO", [&] { return mkfifo(path.c_str(), 0600) == 0; }, "is not a regular file"},
      {"a file of another user's",
       [&] {
         testsupport::WriteFile(path, "tok-of-another-user");
         return chown(path.c_str(), 65534, 65534) == 0;
       },
       "is owned by another user"},
  };
  for (const auto& c : cases) {
    // Changing a file's owner to uid 65534 needs root. Without root that case is printed and
    // skipped.
    if (std::string(c.why) == "is owned by another user" && geteuid() != 0) {
      std::cout << "not tried without root: " << c.what << std::endl;
      continue;
    }
    ::unlink(path.c_str());
    ASSERT_TRUE(c.plant()) << c.what;
    testsupport::LogCapture log;
    // The load runs on its own thread, so a read blocked on a FIFO shows up as this 60-second wait
    // expiring rather than hanging the test.
    std::future<std::string> load = std::async(std::launch::async, [] { return tovana::LoadCloudToken(); });
    if (load.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      ADD_FAILURE() << c.what << ": the load waits for a writer";
      // Opening each candidate FIFO for writing, non-blocking, and closing it again releases a
      // reader stuck in open. Both the FIFO and the path are tried to cover the link and the
      // planted FIFO.
      for (const std::string& end : {fifo, path}) {  // lets it go
        const int writer = open(end.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) close(writer);
      }
    }
    EXPECT_EQ(load.get(), "") << c.what;
    EXPECT_TRUE(log.Contains("the cloud token file " + path + " " + c.why)) << c.what;

    ASSERT_EQ(tovana::SaveCloudToken("own-tok-6"), tovana::TokenPlace::kFile) << c.what;
    struct stat st;
    // lstat, not stat, so a link left in place would show as a link rather than as its target.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 0777) == 0600) << c.what;
    EXPECT_EQ(tovana::LoadCloudToken(), "own-tok-6") << c.what;
    tovana::SaveCloudToken("");
  }
  // The link's target is unchanged, so the save replaced the link instead of writing through it.
  std::string bytes;
  ASSERT_TRUE(platform::ReadWholeFile(other, &bytes));
  EXPECT_EQ(bytes, "bytes-of-another-file");
}

// A folder on the way to the token that is not the user's private one may
// hold a planted token: the file there is neither read, written nor removed,
// and the log says which folder and why.
TEST_F(CloudToken, FolderOthersCanWriteIsNotUsed) {
  // program is the folder above the data folder, found by cutting data at its last slash.
  const std::string data = WideToUtf8(Preferences::GetDataPath(L"")), program = data.substr(0, data.rfind('/'));
  const std::string file = data + "/cloud_token";
  const struct {
    std::string folder;
    mode_t mode;
    uid_t owner;
    const char* why;
  } cases[] = {
      {data, 0770, geteuid(), "is writable by group or others"},
      {data, 0703, geteuid(), "is writable by group or others"},
      {program, 0730, geteuid(), "is writable by group or others"},
      {data, 0700, 65534, "is owned by another user"},
  };
  for (const auto& c : cases) {
    if (c.owner != geteuid() && geteuid() != 0) {
      std::cout << "not tried without root: a folder of another user's" << std::endl;
      continue;
    }
    // The token is saved while the folders are still private, so a file exists whose bytes must
    // survive untouched.
    ASSERT_EQ(tovana::SaveCloudToken("planted-tok-7"), tovana::TokenPlace::kFile);
    ASSERT_EQ(chmod(c.folder.c_str(), c.mode), 0);
    // A group of -1 leaves the folder's group as it is.
    ASSERT_EQ(chown(c.folder.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    testsupport::LogCapture log;
    const std::string label = c.folder + " " + std::to_string(c.mode) + " " + c.why;
    // An empty path is the refusal; load and both saves then do nothing and report nothing stored.
    EXPECT_EQ(tovana::CloudTokenFilePath(), "") << label;
    EXPECT_EQ(tovana::LoadCloudToken(), "") << label;
    EXPECT_EQ(tovana::SaveCloudToken("new-tok-8"), tovana::TokenPlace::kNowhere) << label;
    EXPECT_EQ(tovana::SaveCloudToken(""), tovana::TokenPlace::kNowhere) << label;
    std::string bytes;
    EXPECT_TRUE(platform::ReadWholeFile(file, &bytes)) << label;
    EXPECT_EQ(bytes, "planted-tok-7") << label;
    EXPECT_TRUE(log.Contains("the folder " + c.folder + " " + c.why)) << label;
    for (const std::string& line : log.Lines()) EXPECT_EQ(line.find("-tok-"), std::string::npos) << line;

    // The owner is restored before the mode. Once the folder is private again, the same planted
    // bytes load, showing the file was neither removed nor rewritten.
    ASSERT_EQ(chown(c.folder.c_str(), geteuid(), static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(chmod(c.folder.c_str(), 0700), 0);
    EXPECT_EQ(tovana::LoadCloudToken(), "planted-tok-7") << label;
    tovana::SaveCloudToken("");
  }
}

}  // namespace
