#pragma once
// The process-wide store of the user's settings and the product's fixed
// application information. Values are wide strings named Section.Key; saved
// values live in setup.ini in the product's data folder.
#include <atomic>
#include <map>
#include <mutex>
#include <string>

struct _GtkWidget;
typedef struct _GtkWidget GtkWidget;

class Preferences {
 public:
  // The store, made on the first call (from any thread) and never destroyed.
  static Preferences* GetInstance();

  // A store over the settings file at `settingsPath` (UTF-8 path); the
  // program's own store is GetInstance's, over GetPrivateDataPath(L"setup.ini").
  // An empty path: the defaults, and nothing is saved.
  explicit Preferences(const std::string& settingsPath);
  Preferences(const Preferences&) = delete;
  Preferences& operator=(const Preferences&) = delete;

  // The value under `key`; a key never seen before is added with "".
  std::wstring Get(const std::wstring& key);
  // Stores the value; with `save` also writes it into the settings file.
  // False when the file cannot be read (malformed) or written, or cannot hold
  // the key or the value so that they read back unchanged (logged; see
  // IniTree::Unwritable); the value stays in memory either way.
  bool Set(bool save, const std::wstring& key, const std::wstring& value);
  bool SetUtf8(bool save, const std::wstring& key, const std::string& utf8Value);

  // Stores the version marker of a page script as Tovana.JsVersion.
  bool UpdateJsVersion(const std::string& scriptText);

  // <config>/Tovana/<Vendor>_<Model>/<name>, creating the folders; "" when
  // the user's configuration folder is unknown.
  static std::wstring GetDataPath(const std::wstring& name);
  // GetDataPath(name) when the program's folders on the way (<config>/Tovana
  // and the data folder) are the user's own and private
  // (platform::CheckPrivateFolder); else "" and the reason in the log. Files
  // that are trusted as they stand (the settings, the cloud token) are read
  // and written only through it, so none that another user planted is used.
  static std::wstring GetPrivateDataPath(const std::wstring& name);
  // <executable folder>/Screenshot/<Family>/<name>, creating the folders.
  std::wstring GetScreenshotPath(const std::wstring& name);

  // The application's main window, stored once by the application host.
  GtkWidget* mainWindow = nullptr;
  // Set at start-up for the "screenshot" verb: every Get forces
  // TOVANA_PREFER.USE_DEVICE to "0" first.
  std::atomic<bool> screenshotMode{false};

 private:
  void LoadSetupIni();
  void LoadAppInfo();
  void LoadScriptVersions();

  std::map<std::wstring, std::wstring> values_;
  const std::string settingsPath_;
  std::mutex mutex_;      // guards values_
  std::mutex fileMutex_;  // one read-modify-write of the file at a time
  std::wstring savedOffline_;
  std::wstring savedOfflineW7_;
};

// Feature switches of the embedded funcs_switch.ini.
class FuncSwitch {
 public:
  // True when the switch named "FUNC.<name>" (case matters) is on.
  static bool IsEnabled(const std::wstring& name);
};

// The product page shown in the main window (6: the receiver's own setting
// page); written by the page handlers.
extern std::atomic<int> g_pageMode;
