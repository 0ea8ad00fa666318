#pragma once
// AES with PKCS#7 padding: one provider handle and one key. Without an IV the
// key runs in ECB mode, with one in CBC mode. Failures return false (or, with
// kThrowExceptions, raise WinAESException) and leave result lengths at 0.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>

namespace platform {
class AesKey;
class CryptoProvider;
}  // namespace platform

class WinAESException : public std::exception {
 public:
  explicit WinAESException(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

// Last-error codes of the class. They keep the numbers the class has always
// reported, since they show in its failure texts.
namespace aes_error {
constexpr uint32_t kInvalidUserBuffer = 0x6F8;
constexpr uint32_t kBadKey = 0x80090003;
constexpr uint32_t kBadData = 0x80090005;
constexpr uint32_t kFail = 0x80090020;
constexpr uint32_t kInvalidParameter = 0x80090027;
constexpr uint32_t kBufferTooSmall = 0x80090028;
constexpr uint32_t kBuffersOverlap = 0x8009002B;
}  // namespace aes_error

class WinAES {
 public:
  static constexpr size_t kBlockSize = 16;

  // Option bits.
  static constexpr uint8_t kCreateKeySet = 0x01;
  static constexpr uint8_t kDeleteKeySet = 0x08;
  static constexpr uint8_t kThrowExceptions = 0x10;

  // Acquires a provider at once (no container).
  explicit WinAES(uint8_t options = kCreateKeySet);
  // Shares an existing provider.
  explicit WinAES(std::shared_ptr<platform::CryptoProvider> provider);
  virtual ~WinAES();
  WinAES(const WinAES&) = delete;
  WinAES& operator=(const WinAES&) = delete;

  bool AcquireContext(const wchar_t* container);
  // Key of 16, 24 or 32 bytes; ECB mode, PKCS#7 padding.
  bool SetKey(const unsigned char* key, size_t key_size);
  // One 16-byte block; CBC mode.
  bool SetIv(const unsigned char* iv);
  // SetKey then SetIv; iv_size is not used, the IV is always one block.
  bool SetKeyWithIv(const unsigned char* key, size_t key_size, const unsigned char* iv, size_t iv_size = kBlockSize);

  // In place: the buffer holds data_length bytes and room for the padding.
  bool Encrypt(unsigned char* buffer, size_t buffer_size, size_t data_length, size_t& result_length);
  bool Decrypt(unsigned char* buffer, size_t buffer_size, size_t data_length, size_t& result_length);
  // Between separate buffers; `result_length` holds the output buffer's size
  // on entry and the result's length on return.
  bool Encrypt(const unsigned char* plain, size_t plain_length, unsigned char* cipher, size_t& result_length);
  bool Decrypt(const unsigned char* cipher, size_t cipher_length, unsigned char* plain, size_t& result_length);

  bool GenerateRandom(unsigned char* buffer, size_t length);
  // Another reference to the provider, or null.
  std::shared_ptr<platform::CryptoProvider> DuplicateProvider() const;

  static const char* ErrorName(uint32_t code);
  // The code of the calling thread's last failure.
  static uint32_t LastError();

  bool HasIv() const { return iv_set_; }

 private:
  template <typename Body>
  bool Guarded(Body&& body);

  std::shared_ptr<platform::CryptoProvider> provider_;
  std::unique_ptr<platform::AesKey> key_;
  std::unique_ptr<std::wstring> container_;
  bool iv_set_ = false;
  uint8_t options_;
  int row_ = -1;
};
