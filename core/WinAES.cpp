/*
 * Wraps a shared crypto provider and one AES key behind calls that report failure by return value
 * or by exception. Every public operation runs its body in Guarded, which turns WinAESException
 * into false unless kThrowExceptions is set. The two-argument Raise records a per-thread code for
 * LastError. The expected order is a provider (from a constructor or AcquireContext), then SetKey,
 * then optionally SetIv, then Encrypt or Decrypt. The separate-buffer Encrypt and Decrypt copy
 * their input into the output buffer and call the in-place versions.
 */
#include "core/WinAES.h"

#include <cstdio>
#include <cstring>

#include "platform/crypto.h"

namespace {

// This value is per thread and is set only by the two-argument Raise. Success never clears it, so
// LastError reports the latest coded failure on that thread, however old.
thread_local uint32_t g_last_error = 0;

// Leaves g_last_error unchanged, so any message built from it afterwards describes an earlier
// coded failure.
[[noreturn]] void Raise(const std::string& text) { throw WinAESException(text); }

[[noreturn]] void Raise(uint32_t code, const std::string& text) {
  g_last_error = code;
  throw WinAESException(text);
}

// "NTE_BAD_DATA (0x80090005)"
std::string Describe(uint32_t code) {
  char hex[16];
  // Lower-case hex with no padding. Sixteen bytes hold the eight digits of a uint32_t plus the
  // terminator.
  std::snprintf(hex, sizeof hex, "%x", code);
  return std::string(WinAES::ErrorName(code)) + " (0x" + hex + ")";
}

uint32_t CodeFor(platform::CryptoStatus status) {
  switch (status) {
    case platform::CryptoStatus::kOk:
      return 0;
    case platform::CryptoStatus::kBadKey:
      return aes_error::kBadKey;
    case platform::CryptoStatus::kBadData:
      return aes_error::kBadData;
    case platform::CryptoStatus::kBufferTooSmall:
      return aes_error::kBufferTooSmall;
    case platform::CryptoStatus::kFailed:
      // Falls through to kFail, which also covers any status value not listed.
      break;
  }
  return aes_error::kFail;
}

// The AES-128, AES-192 and AES-256 key lengths in bytes.
bool ValidKeySize(size_t size) { return size == 16 || size == 24 || size == 32; }

// Separate only when one ends strictly before the other begins; buffers that
// touch count as overlapping.
bool Overlap(const void* a, size_t a_size, const void* b, size_t b_size) {
  const uintptr_t a_begin = reinterpret_cast<uintptr_t>(a);
  const uintptr_t b_begin = reinterpret_cast<uintptr_t>(b);
  // Example: a at 100 with size 16 ends at 116. A b starting at 116 counts as overlapping, because
  // 116 < 116 is false.
  return !(a_begin + a_size < b_begin || b_begin + b_size < a_begin);
}

}  // namespace

WinAES::WinAES(uint8_t options) : options_(options) {
  // Without kThrowExceptions, AcquireContext returns false rather than throwing. Either way
  // provider_ stays null after a failure.
  try {
    AcquireContext(nullptr);
  } catch (const WinAESException&) {
    // With kThrowExceptions the failure shows at the first SetKey instead.
  }
}

WinAES::WinAES(std::shared_ptr<platform::CryptoProvider> provider)
    : provider_(std::move(provider)), options_(kCreateKeySet | kDeleteKeySet) {
  // row_ is 0 with a provider and keeps its default of -1 when the shared pointer is null.
  if (provider_) row_ = 0;
}

WinAES::~WinAES() {
  // The key is released before the provider reference is dropped.
  key_.reset();
  provider_.reset();
  // Our provider keeps no stored key sets, so kDeleteKeySet has nothing to
  // remove.
  container_.reset();
  row_ = -1;
}

template <typename Body>
bool WinAES::Guarded(Body&& body) {
  try {
    // Only WinAESException is translated. Other exceptions from the body propagate whatever the
    // options.
    return body();
  } catch (const WinAESException&) {
    if (options_ & kThrowExceptions) throw;
    return false;
  }
}

bool WinAES::AcquireContext(const wchar_t* container) {
  return Guarded([&] {
    // The new result replaces the current provider even on failure, leaving provider_ null.
    provider_ = platform::CryptoProvider::Acquire();
    if (!provider_) {
      row_ = -1;
      Raise("AcquireContext: CryptAcquireContext failed");
    }
    container_.reset(container != nullptr ? new std::wstring(container) : nullptr);
    row_ = 0;
    return true;
  });
}

bool WinAES::SetKey(const unsigned char* key, size_t key_size) {
  return Guarded([&] {
    // The old key and IV state are dropped first. A failed call therefore leaves no key, and
    // Encrypt and Decrypt then fail with kBadKey.
    key_.reset();
    iv_set_ = false;
    if (!provider_) Raise("SetKey: Provider is not valid");
    if (key == nullptr) Raise("SetKey: Key buffer is NULL");
    if (!ValidKeySize(key_size)) Raise("SetKey: Key size is not valid");
    key_ = provider_->ImportAesKey(key, key_size);
    if (!key_) Raise("SetKey: Import key failed");
    // Every new key starts in ECB mode, so an IV must be given again after each SetKey.
    key_->UseEcb();
    return true;
  });
}

bool WinAES::SetIv(const unsigned char* iv) {
  return Guarded([&] {
    if (!key_) {
      iv_set_ = false;
      Raise("SetIv: key is not valid");
    }
    if (iv == nullptr) {
      iv_set_ = false;
      Raise("SetIv: IV buffer is NULL");
    }
    // CBC is installed only on success. A failed call leaves the key's mode as it was but clears
    // iv_set_.
    key_->UseCbc(iv);
    iv_set_ = true;
    return true;
  });
}

bool WinAES::SetKeyWithIv(const unsigned char* key, size_t key_size, const unsigned char* iv, size_t /*iv_size*/) {
  return Guarded([&] {
    // These checks repeat SetKey's, so each of these failures carries a SetKeyWithIv message.
    key_.reset();
    iv_set_ = false;
    if (!provider_) Raise("SetKeyWithIv: Provider is not valid");
    if (key == nullptr) Raise("SetKeyWithIv: Key buffer is not valid");
    if (!ValidKeySize(key_size)) Raise("SetKeyWithIv: Key size is not valid");
    if (iv == nullptr) Raise("SetKeyWithIv: IV buffer is not valid");
    // SetKey and SetIv run their own Guarded. Without kThrowExceptions they return false and this
    // layer raises its own text. With the option, their exception passes straight through this
    // one.
    if (!SetKey(key, key_size)) Raise("SetKeyWithIv: SetKey failed");
    if (!SetIv(iv)) Raise("SetKeyWithIv: SetIv failed");
    return true;
  });
}

bool WinAES::Encrypt(unsigned char* buffer, size_t buffer_size, size_t data_length, size_t& result_length) {
  // Zeroed before any check, so every failure path, thrown or returned, leaves 0.
  result_length = 0;
  return Guarded([&] {
    if (!key_) Raise(aes_error::kBadKey, "Encrypt(1): Key is not valid");
    if (buffer == nullptr) Raise(aes_error::kInvalidUserBuffer, "Encrypt(1): Buffer is NULL");
    // PKCS#7 always adds 1 to 16 bytes. Thus 20 bytes need a 32-byte buffer, and 32 bytes need 48
    // because a full padding block is added.
    if (buffer_size < data_length / kBlockSize * kBlockSize + kBlockSize) {
      Raise(aes_error::kBufferTooSmall, "Encrypt(1): Buffer is too small");
    }
    size_t length = 0;
    const platform::CryptoStatus status = key_->Encrypt(buffer, buffer_size, data_length, &length);
    if (status != platform::CryptoStatus::kOk) {
      const uint32_t code = CodeFor(status);
      Raise(code, "Encrypt(1): CryptEncrypt failed - " + Describe(code));
    }
    result_length = length;
    return true;
  });
}

bool WinAES::Decrypt(unsigned char* buffer, size_t buffer_size, size_t data_length, size_t& result_length) {
  result_length = 0;
  return Guarded([&] {
    if (!key_) Raise(aes_error::kBadKey, "Decrypt(1): Key is not valid");
    if (buffer == nullptr) Raise(aes_error::kInvalidUserBuffer, "Decrypt(1): Buffer is NULL");
    // Ciphertext must be whole blocks, so 31 bytes fail with kBadData before any size check.
    if (data_length % kBlockSize != 0) {
      Raise(aes_error::kBadData, "Decrypt(1): Data size is not a multple of block size");
    }
    // The unsigned difference makes a data length of 0 fail here; a buffer
    // shorter than its data would be read past, so it fails too.
    if (!(buffer_size > data_length - kBlockSize) || buffer_size < data_length) {
      Raise(aes_error::kBufferTooSmall, "Decrypt(1): Buffer is too small");
    }
    // A CBC key whose IV did not install must not decrypt; a key in ECB mode
    // needs no IV.
    if (key_->cbc() && !iv_set_) Raise(aes_error::kInvalidParameter, "Decrypt(1): IV has not been set");
    size_t length = 0;
    // Only data_length is passed. The padding is removed in place, and length reports the shorter
    // plaintext.
    const platform::CryptoStatus status = key_->Decrypt(buffer, data_length, &length);
    if (status != platform::CryptoStatus::kOk) {
      const uint32_t code = CodeFor(status);
      Raise(code, "Decrypt(1): CryptDecrypt failed - " + Describe(code));
    }
    result_length = length;
    return true;
  });
}

bool WinAES::Encrypt(const unsigned char* plain, size_t plain_length, unsigned char* cipher, size_t& result_length) {
  // The caller's output capacity arrives in result_length, so it must be captured before that is
  // zeroed.
  const size_t buffer_size = result_length;
  result_length = 0;
  return Guarded([&] {
    // A null plain buffer is accepted only with length 0, which encrypts to a single padding
    // block.
    if (plain == nullptr && plain_length > 0) {
      Raise(aes_error::kInvalidUserBuffer, "Encrypt(2): Plain text buffer is not valid");
    }
    if (cipher == nullptr) Raise(aes_error::kInvalidUserBuffer, "Encrypt(2): Cipher text buffer is not valid");
    // The overlap check is skipped for a null plain buffer, which has no range to compare.
    if (plain != nullptr && Overlap(plain, plain_length, cipher, buffer_size)) {
      Raise(aes_error::kBuffersOverlap, "Encrypt(2): Buffers overlap");
    }
    // Only the plaintext must fit here; the in-place Encrypt checks room for padding. For example,
    // 20 bytes into a 24-byte buffer pass this check and then fail there with kBufferTooSmall.
    if (plain_length > buffer_size) Raise("Encrypt(2): Unable to prepare plaintext buffer");
    if (plain_length > 0) std::memcpy(cipher, plain, plain_length);
    size_t length = 0;
    // Without kThrowExceptions the inner call returns false, and its code in g_last_error names
    // the cause. With the option, the inner exception propagates instead of this message.
    if (!Encrypt(cipher, buffer_size, plain_length, length)) {
      Raise("Encrypt(2): Encryption failed - " + Describe(g_last_error));
    }
    result_length = length;
    return true;
  });
}

bool WinAES::Decrypt(const unsigned char* cipher, size_t cipher_length, unsigned char* plain, size_t& result_length) {
  const size_t buffer_size = result_length;
  result_length = 0;
  return Guarded([&] {
    if (cipher == nullptr || plain == nullptr) Raise(aes_error::kInvalidUserBuffer, "Decrypt(2): Buffer is NULL");
    if (Overlap(cipher, cipher_length, plain, buffer_size)) {
      Raise(aes_error::kBuffersOverlap, "Decrypt(2): Buffers overlap");
    }
    // The output must be at least as large as the ciphertext, even though the plaintext comes out
    // shorter.
    if (cipher_length > buffer_size) Raise("Decrypt(2): Unable to prepare decryption buffer");
    if (cipher_length > 0) std::memcpy(plain, cipher, cipher_length);
    size_t length = 0;
    // cipher_length is also passed as the buffer size, so the in-place checks see exactly the
    // copied ciphertext and no more.
    if (!Decrypt(plain, cipher_length, cipher_length, length)) {
      Raise("Decrypt(2): Decryption failed - " + Describe(g_last_error));
    }
    result_length = length;
    return true;
  });
}

bool WinAES::GenerateRandom(unsigned char* buffer, size_t length) {
  return Guarded([&] {
    if (!provider_) Raise("GenerateRandom: Provider is not valid");
    if (buffer == nullptr) Raise(aes_error::kInvalidUserBuffer, "GenerateRandom: Buffer is NULL");
    // A length of 0 is passed on to the provider unchanged.
    if (!provider_->Random(buffer, length)) Raise(aes_error::kFail, "GenerateRandom: CryptGenRandom failed");
    return true;
  });
}

// Shares ownership of the same provider object, which outlives this WinAES while the returned
// pointer lives.
std::shared_ptr<platform::CryptoProvider> WinAES::DuplicateProvider() const { return provider_; }

uint32_t WinAES::LastError() { return g_last_error; }

const char* WinAES::ErrorName(uint32_t code) {
  struct Entry {
    uint32_t code;
    const char* name;
  };
  static constexpr Entry kNames[] = {
      {5, "ERROR_ACCESS_DENIED"},
      {6, "ERROR_INVALID_HANDLE"},
      {55, "ERROR_DEV_NOT_EXIST"},
      {87, "ERROR_INVALID_PARAMETER"},
      {0x80090001, "NTE_BAD_UID"},
      {0x80090002, "NTE_BAD_HASH"},
      {0x80090003, "NTE_BAD_KEY"},
      {0x80090004, "NTE_BAD_LEN"},
      {0x80090005, "NTE_BAD_DATA"},
      {0x80090007, "NTE_BAD_VER"},
      {0x80090008, "NTE_BAD_ALGID"},
      {0x80090009, "NTE_BAD_FLAGS"},
      {0x8009000A, "NTE_BAD_TYPE"},
      {0x8009000B, "NTE_BAD_KEY_STATE"},
      {0x8009000C, "NTE_BAD_HASH_STATE"},
      {0x8009000D, "NTE_NO_KEY"},
      {0x8009000E, "NTE_NO_MEMORY"},
      {0x8009000F, "NTE_EXISTS"},
      {0x80090010, "NTE_PERM"},
      {0x80090011, "NTE_NOT_FOUND"},
      {0x80090012, "NTE_DOUBLE_ENCRYPT"},
      {0x80090013, "NTE_BAD_PROVIDER"},
      {0x80090014, "NTE_BAD_PROV_TYPE"},
      {0x80090016, "NTE_BAD_KEYSET"},
      {0x80090017, "NTE_PROV_TYPE_NOT_DEF"},
      {0x80090018, "NTE_PROV_TYPE_ENTRY_BAD"},
      {0x80090019, "NTE_KEYSET_NOT_DEF"},
      {0x8009001A, "NTE_KEYSET_ENTRY_BAD"},
      {0x8009001F, "NTE_BAD_KEYSET_PARAM"},
      {0x80090020, "NTE_FAIL"},
      {0x80090021, "NTE_SYS_ERR"},
      {0x80090022, "NTE_SILENT_CONTEXT"},
      {0x80090025, "NTE_FIXEDPARAMETER"},
      {0x80090026, "NTE_INVALID_HANDLE"},
      {0x80090027, "NTE_INVALID_PARAMETER"},
      {0x80090028, "NTE_BUFFER_TOO_SMALL"},
      {0x8009002B, "NTE_BUFFERS_OVERLAP"},
      {0x8009002C, "NTE_DECRYPTION_FAILURE"},
      {0x8009002D, "NTE_INTERNAL_ERROR"},
  };
  // Linear search. Codes not in the table, including 0, give "Unknown".
  for (const auto& entry : kNames) {
    if (entry.code == code) return entry.name;
  }
  return "Unknown";
}
