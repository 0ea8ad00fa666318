#pragma once
// One open key of the current user's registry, kept in our own key store
// (platform/key_store.h). Failures are thrown as std::runtime_error whose
// text names the operation, the registry function and its Windows error
// number with the system's text for it, so a caller can log one line.
#include <cstdint>
#include <list>
#include <map>
#include <string>

#include "platform/key_store.h"

namespace WinReg {

// Access rights of a key, with their Windows values.
constexpr uint32_t kKeyQueryValue = 0x0001;
constexpr uint32_t kKeySetValue = 0x0002;
constexpr uint32_t kKeyCreateSubKey = 0x0004;
constexpr uint32_t kKeyEnumerateSubKeys = 0x0008;
constexpr uint32_t kKeyNotify = 0x0010;
constexpr uint32_t kKeyRead = 0x20019;
constexpr uint32_t kKeyWrite = 0x20006;
constexpr uint32_t kKeyAllAccess = 0xF003F;

// The predefined root the wrapper's code 3 stands for.
constexpr int kRootCurrentUser = 3;

// An open key: the store it lives in, its path there ("" for the root) and
// the rights it was opened with.
struct KeyHandle {
  platform::KeyStore store;
  std::string path;
  uint32_t access = 0;
};

class CRegistryKey {
 public:
  // The current user's root, opened for reading, in the program's own store.
  CRegistryKey();
  // The same over a given store (tests keep theirs in a folder of their own).
  explicit CRegistryKey(const std::string& storePath);
  // Creates or opens `subKey` below `parent` with all access.
  CRegistryKey(const CRegistryKey& parent, const std::wstring& subKey);
  virtual ~CRegistryKey();

  // One object per open key: a sub-key comes back by guaranteed elision.
  CRegistryKey(const CRegistryKey&) = delete;
  CRegistryKey& operator=(const CRegistryKey&) = delete;

  CRegistryKey OpenOrCreateSubKey(const std::wstring& subKey);
  void SetStringValue(const std::wstring& name, const std::wstring& value);

  const std::wstring& path() const { return path_; }
  uint32_t access() const { return access_; }

 private:
  int root_ = kRootCurrentUser;
  KeyHandle handle_;
  bool open_ = false;
  std::wstring path_;
  std::list<std::wstring> subKeyNames_;
  std::list<std::wstring> valueNames_;
  std::map<std::wstring, std::wstring> nameCache_;
  bool changed_ = false;
  uint32_t access_ = 0;
};

}  // namespace WinReg

namespace Utils {

// The store path of a predefined root: the code 3 (the current user) is the
// store's top level. False for any other code.
bool enumHKeyToHKey(int root, std::string* storePath);
// The wrapper's access values as Windows access rights: the single rights
// and the three combinations pass through unchanged, anything else is 0.
uint32_t AccessToSam(uint32_t access);
// Writes a text value; throws as the wrapper does. The store keeps the text
// as UTF-8; on Windows it would take (characters + 1) x 2 bytes.
void SetStringValue(WinReg::KeyHandle key, const std::wstring& name, const std::wstring& value);
// "<operation>: Function-><function> HRESULT-><code> <system text>".
std::string RegistryErrorText(const std::string& operation, const std::string& function, uint32_t code);

}  // namespace Utils
