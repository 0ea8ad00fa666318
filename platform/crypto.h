#pragma once
// Symmetric crypto, digests and random bytes for the program, over OpenSSL.
// The AES engine holds one key with its chaining mode; padding is PKCS#7.
#include <array>
#include <cstddef>
#include <memory>
#include <vector>

namespace platform {

enum class CryptoStatus {
  kOk,
  kBadKey,          // no key, or a key of a length AES does not have
  kBadData,         // cipher text that is not whole blocks or not padded right
  kBufferTooSmall,  // no room for the padded result
  kFailed,          // the library refused for another reason
};

class AesKey {
 public:
  static constexpr size_t kBlockSize = 16;

  // Null unless the key is 16, 24 or 32 bytes; nothing beyond `size` is read.
  static std::unique_ptr<AesKey> Import(const unsigned char* key, size_t size);
  ~AesKey();
  AesKey(const AesKey&) = delete;
  AesKey& operator=(const AesKey&) = delete;

  // ECB until an IV is installed; a new IV switches to CBC.
  void UseEcb();
  void UseCbc(const unsigned char iv[kBlockSize]);
  bool cbc() const { return cbc_; }

  // Encrypts the first data_length bytes of the buffer in place and pads
  // them; the buffer must hold (data_length / 16 + 1) * 16 bytes.
  CryptoStatus Encrypt(unsigned char* buffer, size_t buffer_size, size_t data_length, size_t* result_length) const;
  // Decrypts whole blocks in place and removes the padding.
  CryptoStatus Decrypt(unsigned char* buffer, size_t data_length, size_t* result_length) const;

 private:
  AesKey() = default;
  CryptoStatus Run(bool encrypt, unsigned char* buffer, size_t data_length, size_t* result_length) const;

  std::vector<unsigned char> key_;
  std::array<unsigned char, kBlockSize> iv_{};
  bool cbc_ = false;
};

// Fills the buffer from the system's cryptographic random generator.
bool RandomBytes(unsigned char* buffer, size_t length);

// A handle on the crypto engine, shared by whoever holds it: keys are
// imported through it. It keeps no stored key sets.
class CryptoProvider {
 public:
  // Null when the engine offers no AES.
  static std::shared_ptr<CryptoProvider> Acquire();
  std::unique_ptr<AesKey> ImportAesKey(const unsigned char* key, size_t size) const {
    return AesKey::Import(key, size);
  }
  bool Random(unsigned char* buffer, size_t length) const { return RandomBytes(buffer, length); }
};

// The MD5 digest (RFC 1321) of the bytes.
std::array<unsigned char, 16> Md5(const void* data, size_t length);

// Which step of a digest failed, for callers that report it.
enum class DigestStatus {
  kOk,
  kNoContext,   // no digest context could be made
  kNoHash,      // the engine refused to start the digest
  kHashFailed,  // the engine refused the data
  kNoValue,     // the engine gave no digest value
};

// MD5 with the failing step named; `digest` holds the value only on kOk.
DigestStatus Md5Checked(const void* data, size_t length, std::array<unsigned char, 16>* digest);
// SHA-256 (FIPS 180-4) likewise.
DigestStatus Sha256Checked(const void* data, size_t length, std::array<unsigned char, 32>* digest);

}  // namespace platform
