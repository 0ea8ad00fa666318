/*
 * Keeps one mutex-guarded map of wide-string settings and writes the saved ones into an INI file.
 * The constructor seeds the map from the default table, overlays the settings file, then the
 * embedded app_info.ini, then a few derived values. Get and Set then work on that map; a saving
 * Set re-reads, patches and atomically replaces the file. The static path helpers create the
 * per-user folders and refuse them when they are not private.
 */
#include "core/Preferences.h"

#include <errno.h>

#include <optional>
#include <random>
#include <vector>

#include "core/IniTree.h"
#include "core/Logger.h"
#include "core/PreferenceKeys.h"
#include "core/Sysinfo.h"
#include "core/string_util.h"
#include "platform/atomic_file.h"
#include "platform/crypto.h"
#include "platform/known_folders.h"
#include "resources/core_texts.h"

namespace {

// Compared without regard to case against the family value, to choose the direct address in the
// constructor.
constexpr const wchar_t kProfessionalFamily[] = L"VIRAZAZOV";

// The settings may hold secrets (the stored cloud token among them), so the
// file is readable by its owner only.
constexpr mode_t kSettingsFileMode = 0600;

// "Section.Key" -> ("Section", "Key"); a key without a dot is a top-level key.
std::pair<std::string, std::string> SplitKey(const std::wstring& key) {
  const std::string text = WideToUtf8(key);
  // Only the first dot splits: "A.B.C" gives ("A", "B.C"), while ".X" gives an empty section,
  // which Set refuses to save.
  const size_t dot = text.find('.');
  if (dot == std::string::npos) return {"", text};
  return {text.substr(0, dot), text.substr(dot + 1)};
}

// nullopt when the resource is missing or its text does not parse.
std::optional<IniTree> LoadEmbeddedIni(const char* name) {
  std::string text;
  if (!resources::LoadCoreText(name, text)) return std::nullopt;
  return IniTree::Parse(text);
}

std::wstring NewUuidV4() {
  unsigned char bytes[16];
  if (!platform::RandomBytes(bytes, sizeof bytes)) {
    std::random_device entropy;
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(entropy());
  }
  // Forces the version nibble: byte 0xAB becomes 0x4B. The next line keeps the variant's top two
  // bits at 10.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static const wchar_t kHex[] = L"0123456789abcdef";
  std::wstring text;
  for (size_t i = 0; i < sizeof bytes; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 layout: 36 characters of lowercase
    // hex.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += L'-';
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0x0F];
  }
  return text;
}

// <config>/Tovana and the data folder below it; {} when the configuration
// folder is unknown.
std::vector<std::string> ProgramFolders() {
  const std::string config = platform::UserConfigFolder();
  if (config.empty()) return {};
  std::string vendor;
  std::string model;
  if (const std::optional<IniTree> info = LoadEmbeddedIni("app_info.ini")) {
    if (const std::string* value = info->Find("Tovana", "Vendor")) vendor = *value;
    if (const std::string* value = info->Find("Tovana", "Model")) model = *value;
  }
  // The parent comes first, so creating the folders in list order makes the parent before the
  // child. With no vendor or model, the data folder ends in "/_".
  const std::string program = config + "/Tovana";
  return {program, program + "/" + vendor + "_" + model};
}

std::atomic<Preferences*> g_instance{nullptr};
std::mutex g_creationLock;

}  // namespace

Preferences* Preferences::GetInstance() {
  // The acquire load pairs with the release store below, so a thread that sees the pointer also
  // sees the finished object. The lock lets only one thread construct it.
  Preferences* instance = g_instance.load(std::memory_order_acquire);
  if (instance != nullptr) return instance;
  std::lock_guard<std::mutex> lock(g_creationLock);
  instance = g_instance.load(std::memory_order_relaxed);
  if (instance == nullptr) {
    // When the private path comes back empty, the store keeps its values in memory and saves
    // nothing.
    instance = new Preferences(WideToUtf8(GetPrivateDataPath(L"setup.ini")));
    g_instance.store(instance, std::memory_order_release);
  }
  return instance;
}

// The order matters: defaults, then the file, then app_info.ini. Embedded application information
// therefore overrides a saved value for the same key, and the family test below sees the final
// family.
Preferences::Preferences(const std::string& settingsPath) : settingsPath_(settingsPath) {
  for (size_t i = 0; i < kPreferenceDefaultCount; ++i) {
    values_[kPreferenceDefaults[i].key] = Utf8ToWide(kPreferenceDefaults[i].value);
  }
  values_[kComputerNameKey] = SysInfo::GetComputerName();
  values_[L"Tovana.Offline"] = savedOffline_;
  values_[L"Tovana.OfflineW7"] = savedOfflineW7_;

  LoadSetupIni();
  LoadAppInfo();
  LoadScriptVersions();

  Set(false, L"Tovana.OvChannel", L"false");
  const bool professional = EqualsNoCase(Get(L"Tovana.Family"), kProfessionalFamily);
  Set(false, L"Tovana.DirectIP", professional ? L"192.168.168.1" : L"192.168.203.1");
  if (professional) {
    if (!savedOffline_.empty()) Set(false, L"Tovana.Offline", savedOffline_);
    if (!savedOfflineW7_.empty()) Set(false, L"Tovana.OfflineW7", savedOfflineW7_);
  }
}

void Preferences::LoadSetupIni() {
  std::string text;
  if (!platform::ReadWholeFile(settingsPath_, &text)) text.clear();
  const std::optional<IniTree> tree = IniTree::Parse(text);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only keys already in the map are looked up in the file. The offline values are recorded
    // after the overlay, whether they came from the file or from the defaults.
    for (auto& [key, value] : values_) {
      if (tree) {
        const auto [section, name] = SplitKey(key);
        if (const std::string* stored = tree->Find(section, name)) value = Utf8ToWide(*stored);
      }
      if (EqualsNoCase(key, L"Tovana.Offline")) savedOffline_ = value;
      if (EqualsNoCase(key, L"Tovana.OfflineW7")) savedOfflineW7_ = value;
    }
  }
  // This runs after the lock above is released, because Get and Set take the same non-recursive
  // mutex. A new UID is saved, so later starts read the same one.
  if (Get(L"Tovana.UID").empty()) Set(true, L"Tovana.UID", NewUuidV4());
}

void Preferences::LoadAppInfo() {
  const std::optional<IniTree> tree = LoadEmbeddedIni("app_info.ini");
  if (!tree) return;
  if (const IniTree::Entries* entries = tree->Section("Tovana")) {
    // Every entry of the [Tovana] section becomes a "Tovana.<key>" value, kept in memory only.
    for (const auto& [key, value] : *entries) Set(false, L"Tovana." + Utf8ToWide(key), Utf8ToWide(value));
  }
}

void Preferences::LoadScriptVersions() {
  std::string script;
  if (resources::LoadCoreText("SSOBridge.js", script)) SetUtf8(false, L"Tovana.VideoJs", script);
  Set(false, L"Tovana.JsIvraVersion", L"0");
}

std::wstring Preferences::Get(const std::wstring& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (screenshotMode) values_[L"TOVANA_PREFER.USE_DEVICE"] = L"0";
  // operator[] adds an unknown key with an empty value.
  return values_[key];
}

bool Preferences::Set(bool save, const std::wstring& key, const std::wstring& value) {
  if (!save) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_[key] = value;
    return true;
  }
  // Saving writers go one at a time, from the memory update to the rename, so
  // the file and memory agree and no writer overwrites another's key.
  std::lock_guard<std::mutex> fileLock(fileMutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Memory is updated first, so the value is kept even when a check below returns false.
    values_[key] = value;
  }
  const auto [section, name] = SplitKey(key);
  const std::string text = WideToUtf8(value);
  // An entry the file cannot hold would read back as something else, or
  // leave a file that no longer reads at all; it stays in memory only.
  const char* unwritable =
      key.rfind(L'.', 0) == 0 ? "the section name is empty" : IniTree::Unwritable(section, name, text);
  if (unwritable != nullptr) {
    LOG_WARN("setting \"" << JsonEscape(WideToUtf8(key)) << "\" not saved: " << unwritable);
    return false;
  }
  if (settingsPath_.empty()) return false;

  std::string old;
  if (!platform::ReadWholeFile(settingsPath_, &old)) {
    // A missing file counts as empty, so the first save creates it. Any other read failure leaves
    // the file untouched.
    if (errno != ENOENT) return false;
    old.clear();
  }
  // The file is re-read on every save, so entries written elsewhere since start-up are kept and
  // only this key changes.
  std::optional<IniTree> tree = IniTree::Parse(old);
  if (!tree) return false;  // a malformed file is the user's: never overwritten
  tree->Put(section, name, text);
  return platform::ReplaceFileAtomically(settingsPath_, tree->Write(), kSettingsFileMode);
}

bool Preferences::SetUtf8(bool save, const std::wstring& key, const std::string& utf8Value) {
  return Set(save, key, Utf8ToWide(utf8Value));
}

bool Preferences::UpdateJsVersion(const std::string& scriptText) {
  // The marker is "JL_JAVASCRIPT_VERSION", any letters 's', ':', any letters
  // 's', then the version up to the first ';' (line breaks included).
  static const std::string kMarker = "JL_JAVASCRIPT_VERSION";
  // Example: "JL_JAVASCRIPT_VERSION:1.2.3;" stores "1.2.3". An occurrence without a following ':'
  // or a later ';' is skipped, and the search resumes one character further on.
  for (size_t at = scriptText.find(kMarker); at != std::string::npos; at = scriptText.find(kMarker, at + 1)) {
    size_t i = at + kMarker.size();
    while (i < scriptText.size() && scriptText[i] == 's') ++i;
    if (i >= scriptText.size() || scriptText[i] != ':') continue;
    ++i;
    while (i < scriptText.size() && scriptText[i] == 's') ++i;
    const size_t end = scriptText.find(';', i);
    if (end == std::string::npos) continue;
    SetUtf8(false, L"Tovana.JsVersion", scriptText.substr(i, end - i));
    return true;
  }
  return true;
}

std::wstring Preferences::GetDataPath(const std::wstring& name) {
  const std::vector<std::string> folders = ProgramFolders();
  if (folders.empty()) return L"";
  platform::MakeFolder(platform::UserConfigFolder());
  for (const std::string& folder : folders) platform::MakeFolder(folder);
  std::string path = folders.back();
  // An empty name gives the data folder itself.
  if (!name.empty()) path += "/" + WideToUtf8(name);
  return Utf8ToWide(path);
}

std::wstring Preferences::GetPrivateDataPath(const std::wstring& name) {
  // The path is built, and its folders created, before the check, so the folders exist even when
  // the result is empty.
  const std::wstring path = GetDataPath(name);
  std::string fault;
  for (const std::string& folder : ProgramFolders()) {
    const platform::FolderTrust trust = platform::CheckPrivateFolder(folder);
    if (trust != platform::FolderTrust::kPrivate) {
      fault = "the folder " + folder + " " + platform::FolderTrustText(trust);
      break;
    }
  }
  // Said once while the fault lasts, not at every look-up of a file.
  static std::mutex lock;
  static std::string said;
  {
    std::lock_guard<std::mutex> guard(lock);
    if (fault != said && !fault.empty())
      LOG_WARN(fault << ": the settings and the cloud token there are neither read nor written");
    // The current reason is stored even when it is empty, so the same reason is reported again
    // after it clears and comes back.
    said = fault;
  }
  return fault.empty() ? path : L"";
}

std::wstring Preferences::GetScreenshotPath(const std::wstring& name) {
  std::wstring path = SysInfo::GetModulePath(L"Screenshot");
  platform::MakeFolder(WideToUtf8(path));
  path += L"/" + Get(L"Tovana.Family");
  platform::MakeFolder(WideToUtf8(path));
  return path + L"/" + name;
}

bool FuncSwitch::IsEnabled(const std::wstring& name) {
  const std::optional<IniTree> tree = LoadEmbeddedIni("funcs_switch.ini");
  if (!tree) return false;
  const IniTree::Entries* entries = tree->Section("FUNC");
  if (entries == nullptr) return false;
  for (const auto& [key, value] : *entries) {
    // The values are compared as text against "0": "1" is on, while "0" and an empty value are
    // off. The embedded file is parsed again on every call.
    if (L"FUNC." + Utf8ToWide(key) == name) return Utf8ToWide(value) > L"0";
  }
  return false;
}

// Starts at 0 until a page handler writes it.
std::atomic<int> g_pageMode{0};
