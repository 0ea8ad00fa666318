#include "brovix/browser/registry_key.h"

#include <errno.h>
#include <string.h>

#include <stdexcept>

#include "core/string_util.h"

namespace Utils {
namespace {

// The system's text for the few Windows numbers the key store returns: the
// C library's message for the errno of the same meaning.
std::string SystemText(uint32_t code) {
  int error = 0;
  switch (code) {
    case platform::kKeyStoreNotFound:
      error = ENOENT;
      break;
    case platform::kKeyStoreAccessDenied:
      error = EACCES;
      break;
    case platform::kKeyStoreBadName:
      error = EINVAL;
      break;
    case platform::kKeyStoreWriteFailed:
      error = EIO;
      break;
    default:
      return "Unknown error " + std::to_string(code);
  }
  char buffer[128];
  return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace

std::string RegistryErrorText(const std::string& operation, const std::string& function, uint32_t code) {
  return operation + ": Function->" + function + " HRESULT->" + std::to_string(static_cast<int32_t>(code)) + " " +
         SystemText(code);
}

bool enumHKeyToHKey(int root, std::string* storePath) {
  if (root != WinReg::kRootCurrentUser) return false;
  storePath->clear();
  return true;
}

uint32_t AccessToSam(uint32_t access) {
  switch (access) {
    case WinReg::kKeyQueryValue:
    case WinReg::kKeySetValue:
    case WinReg::kKeyCreateSubKey:
    case WinReg::kKeyEnumerateSubKeys:
    case WinReg::kKeyNotify:
    case WinReg::kKeyWrite:
    case WinReg::kKeyRead:
    case WinReg::kKeyAllAccess:
      return access;
    default:
      return 0;
  }
}

void SetStringValue(WinReg::KeyHandle key, const std::wstring& name, const std::wstring& value) {
  uint32_t code = platform::kKeyStoreAccessDenied;
  // A key opened without the right to set values refuses, as the registry does.
  if (key.access & WinReg::kKeySetValue) {
    code = key.store.SetString(key.path, WideToUtf8(name), WideToUtf8(value));
  }
  if (code != platform::kKeyStoreOk) {
    throw std::runtime_error(RegistryErrorText("Utils::SetStringValue", "::RegSetValueEx", code));
  }
}

}  // namespace Utils

namespace WinReg {
namespace {

// What a body throws leaves as a std::exception: those pass unchanged,
// anything else is named after the operation.
template <typename Body>
void Guarded(const char* operation, Body body) {
  try {
    body();
  } catch (const std::exception&) {
    throw;
  } catch (...) {
    throw std::runtime_error(std::string(operation) + " Unknown exception");
  }
}

}  // namespace

CRegistryKey::CRegistryKey() : CRegistryKey(platform::KeyStore::DefaultPath()) {}

CRegistryKey::CRegistryKey(const std::string& storePath)
    : handle_{platform::KeyStore(storePath), std::string(), 0}, access_(Utils::AccessToSam(kKeyRead)) {
  Guarded("CRegistryKey::CRegistryKey", [&] {
    std::string rootPath;
    if (!Utils::enumHKeyToHKey(root_, &rootPath)) {
      throw std::runtime_error(
          Utils::RegistryErrorText("CRegistryKey::CRegistryKey", "::RegOpenKeyEx", platform::kKeyStoreBadName));
    }
    // The current user's root always exists: opening it touches no file.
    handle_.path = rootPath;
    handle_.access = access_;
    open_ = true;
    changed_ = true;
  });
}

CRegistryKey::CRegistryKey(const CRegistryKey& parent, const std::wstring& subKey)
    : root_(parent.root_),
      handle_{platform::KeyStore(parent.handle_.store.path()), std::string(), 0},
      path_(subKey.empty() ? std::wstring() : parent.path_ + L"\\" + subKey),
      access_(Utils::AccessToSam(kKeyAllAccess)) {
  Guarded("CRegistryKey::CRegistryKey", [&] {
    std::string path = parent.handle_.path;
    if (!subKey.empty()) path += (path.empty() ? "" : "\\") + WideToUtf8(subKey);
    // An empty name opens the parent's key again; the root needs no entry.
    if (!path.empty()) {
      const uint32_t code = handle_.store.CreateKey(path);
      if (code != platform::kKeyStoreOk) {
        throw std::runtime_error(Utils::RegistryErrorText("CRegistryKey::CRegistryKey", "::RegCreateKeyEx", code));
      }
    }
    handle_.path = path;
    handle_.access = access_;
    open_ = true;
    changed_ = true;
  });
}

// The store keeps no descriptor between calls, so closing is forgetting.
CRegistryKey::~CRegistryKey() { open_ = false; }

CRegistryKey CRegistryKey::OpenOrCreateSubKey(const std::wstring& subKey) {
  changed_ = true;
  return CRegistryKey(*this, subKey);
}

void CRegistryKey::SetStringValue(const std::wstring& name, const std::wstring& value) {
  Guarded("CRegistryKey::SetStringValue", [&] { Utils::SetStringValue(handle_, name, value); });
  changed_ = true;
}

}  // namespace WinReg
