/*
 * Provides in-place AES, digests and random bytes over OpenSSL's EVP interface. AesKey keeps a
 * copy of the key bytes, an IV and an ECB/CBC flag. Encrypt and Decrypt check sizes and then call
 * Run, which picks the cipher from the key length and mode on each call and works in a scratch
 * buffer. Both digests share one template that names the EVP step that failed.
 */
#include "platform/crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <limits>

namespace platform {

namespace {

// The key length selects the AES variant; any length other than 16, 24 or 32 gives null, which
// Import and Run use to reject the key.
const EVP_CIPHER* CipherFor(size_t key_size, bool cbc) {
  switch (key_size) {
    case 16:
      return cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
    case 24:
      return cbc ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
    case 32:
      return cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
    default:
      return nullptr;
  }
}

struct CipherContextDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

std::unique_ptr<AesKey> AesKey::Import(const unsigned char* key, size_t size) {
  if (key == nullptr || CipherFor(size, false) == nullptr) return nullptr;
  std::unique_ptr<AesKey> result(new AesKey());
  result->key_.assign(key, key + size);
  return result;
}

// Wipes the key bytes before the vector frees them.
AesKey::~AesKey() {
  if (!key_.empty()) OPENSSL_cleanse(key_.data(), key_.size());
}

void AesKey::UseEcb() { cbc_ = false; }

void AesKey::UseCbc(const unsigned char iv[kBlockSize]) {
  std::memcpy(iv_.data(), iv, kBlockSize);
  cbc_ = true;
}

CryptoStatus AesKey::Encrypt(unsigned char* buffer, size_t buffer_size, size_t data_length,
                             size_t* result_length) const {
  *result_length = 0;
  // PKCS#7 padding always adds 1 to 16 bytes: a data_length of 20 needs 12 spare bytes, and 32
  // needs a full 16. The first test keeps the subtraction from wrapping.
  if (data_length > buffer_size || buffer_size - data_length < kBlockSize - data_length % kBlockSize) {
    return CryptoStatus::kBufferTooSmall;
  }
  return Run(true, buffer, data_length, result_length);
}

CryptoStatus AesKey::Decrypt(unsigned char* buffer, size_t data_length, size_t* result_length) const {
  *result_length = 0;
  if (data_length == 0 || data_length % kBlockSize != 0) return CryptoStatus::kBadData;
  return Run(false, buffer, data_length, result_length);
}

CryptoStatus AesKey::Run(bool encrypt, unsigned char* buffer, size_t data_length, size_t* result_length) const {
  const EVP_CIPHER* cipher = CipherFor(key_.size(), cbc_);
  if (cipher == nullptr) return CryptoStatus::kBadKey;
  // EVP takes int lengths, and the output can be one block longer than the input, so update plus
  // final must still fit in an int.
  if (data_length > static_cast<size_t>(std::numeric_limits<int>::max() - 2 * kBlockSize)) {
    return CryptoStatus::kFailed;
  }
  std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> ctx(EVP_CIPHER_CTX_new());
  if (!ctx ||
      EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key_.data(), cbc_ ? iv_.data() : nullptr, encrypt ? 1 : 0) != 1) {
    return CryptoStatus::kFailed;
  }
  EVP_CIPHER_CTX_set_padding(ctx.get(), 1);

  // The library holds back the last block while decrypting, so the work
  // runs into a scratch buffer and is copied back once it is whole.
  std::vector<unsigned char> out(data_length + kBlockSize);
  int update = 0;
  int final = 0;
  CryptoStatus status = CryptoStatus::kOk;
  if (EVP_CipherUpdate(ctx.get(), out.data(), &update, buffer, static_cast<int>(data_length)) != 1) {
    status = CryptoStatus::kFailed;
  } else if (EVP_CipherFinal_ex(ctx.get(), out.data() + update, &final) != 1) {
    // A failed final step while decrypting means the padding of the last block is wrong, so it is
    // reported as bad data.
    status = encrypt ? CryptoStatus::kFailed : CryptoStatus::kBadData;
  } else {
    *result_length = static_cast<size_t>(update) + static_cast<size_t>(final);
    std::memcpy(buffer, out.data(), *result_length);
  }
  // The scratch buffer holds plain text on either path, so it is wiped on success and on failure
  // alike.
  OPENSSL_cleanse(out.data(), out.size());
  return status;
}

std::shared_ptr<CryptoProvider> CryptoProvider::Acquire() {
  // Probes for one CBC and one ECB AES cipher before handing out a provider.
  if (EVP_aes_128_cbc() == nullptr || EVP_aes_256_ecb() == nullptr) return nullptr;
  return std::make_shared<CryptoProvider>();
}

bool RandomBytes(unsigned char* buffer, size_t length) {
  while (length > 0) {
    // RAND_bytes takes an int count, so large requests are split into chunks of at most 2^30
    // bytes.
    const int chunk = length > (1u << 30) ? (1 << 30) : static_cast<int>(length);
    if (RAND_bytes(buffer, chunk) != 1) return false;
    buffer += chunk;
    length -= static_cast<size_t>(chunk);
  }
  return true;
}

std::array<unsigned char, 16> Md5(const void* data, size_t length) {
  std::array<unsigned char, 16> digest{};
  // The status is ignored; on failure the digest keeps the zeros of its initializer.
  Md5Checked(data, length, &digest);
  return digest;
}

namespace {

// One digest of the bytes with the failing step named.
template <size_t N>
DigestStatus DigestChecked(const EVP_MD* kind, const void* data, size_t length, std::array<unsigned char, N>* digest) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context) return DigestStatus::kNoContext;
  if (EVP_DigestInit_ex(context.get(), kind, nullptr) != 1) return DigestStatus::kNoHash;
  if (EVP_DigestUpdate(context.get(), data, length) != 1) return DigestStatus::kHashFailed;
  std::array<unsigned char, N> value{};
  unsigned int size = 0;
  // The reported size must equal N, so a hash kind that does not match the array size is reported
  // as kNoValue instead of being copied.
  if (EVP_DigestFinal_ex(context.get(), value.data(), &size) != 1 || size != value.size())
    return DigestStatus::kNoValue;
  *digest = value;
  return DigestStatus::kOk;
}

}  // namespace

DigestStatus Md5Checked(const void* data, size_t length, std::array<unsigned char, 16>* digest) {
  return DigestChecked(EVP_md5(), data, length, digest);
}

DigestStatus Sha256Checked(const void* data, size_t length, std::array<unsigned char, 32>* digest) {
  return DigestChecked(EVP_sha256(), data, length, digest);
}

}  // namespace platform
