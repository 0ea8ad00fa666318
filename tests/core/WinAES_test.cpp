// AES results checked byte for byte against the openssl command line tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "core/WinAES.h"
#include "core/default_keys.h"
#include "core/string_util.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Lowercase or uppercase aside, openssl's -K and -iv options take the key and IV as hex text, so
// each goes through this.
std::string Hex(const Bytes& bytes) { return testsupport::HexText(bytes.data(), bytes.size()); }

// Each byte is the low 8 bits of one 32-bit draw; the tests seed the generator with fixed values,
// so every run checks the same keys, IVs and data.
Bytes RandomBytes(std::mt19937& rng, size_t n) {
  Bytes out(n);
  for (auto& b : out) b = static_cast<unsigned char>(rng());
  return out;
}

// `openssl enc` over the data; an empty IV means ECB. `pad` false leaves the
// data as whole blocks.
Bytes OpensslEncrypt(const Bytes& key, const Bytes& iv, const Bytes& data, bool pad = true) {
  // The cipher name comes from the key size and the mode; e.g. a 24-byte key with an IV gives
  // "-aes-192-cbc", and a 32-byte key without one gives "-aes-256-ecb".
  const std::string cipher = "-aes-" + std::to_string(key.size() * 8) + (iv.empty() ? "-ecb" : "-cbc");
  std::vector<std::string> argv = {"openssl", "enc", cipher, "-K", Hex(key)};
  if (!iv.empty()) argv.insert(argv.end(), {"-iv", Hex(iv)});
  if (!pad) argv.push_back("-nopad");
  // The data goes in on standard input, and the raw ciphertext comes back on standard output;
  // without -nopad, openssl adds PKCS#7 padding, as WinAESPKCS7 must.
  auto result = testsupport::RunProcess(argv, std::string(data.begin(), data.end()));
  // This is not an ASSERT because the helper returns a value; a failed run still yields its
  // output, and the comparison that follows then fails as well.
  EXPECT_EQ(result.exit_code, 0) << result.err;
  return Bytes(result.out.begin(), result.out.end());
}

class WinAESTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testsupport::HaveProgram("openssl")) GTEST_SKIP() << "openssl is needed as the reference";
  }
};

TEST_F(WinAESTest, MatchesOpensslForEveryKeySizeModeAndLength) {
  // A fixed seed keeps a failing case reproducible by the text in `what`.
  std::mt19937 rng(2024);
  for (size_t key_size : {16u, 24u, 32u}) {
    for (bool cbc : {true, false}) {
      // 0 and 16 bytes each need a whole pad block, 15 needs one pad byte, 17 crosses into a
      // second block, and 100000 (6250 blocks) runs the bulk path.
      for (size_t length : {0u, 1u, 15u, 16u, 17u, 100000u}) {
        const Bytes key = RandomBytes(rng, key_size);
        const Bytes iv = cbc ? RandomBytes(rng, 16) : Bytes();
        const Bytes plain = RandomBytes(rng, length);
        const std::string what =
            std::to_string(key_size) + "-byte key, " + (cbc ? "CBC" : "ECB") + ", " + std::to_string(length) + " bytes";

        // No data still needs a pointer: a null one is refused.
        const unsigned char none = 0;
        // A null IV is how ECB is asked for, so the ECB results must match openssl's -ecb output.
        const Bytes ours = WinAESPKCS7(key.data(), static_cast<int>(key_size), cbc ? iv.data() : nullptr,
                                       length ? plain.data() : &none, static_cast<int>(length), true);
        const Bytes reference = OpensslEncrypt(key, iv, plain);
        // PKCS#7 always adds 1 to 16 bytes, so 0 becomes 16, 15 becomes 16, 16 becomes 32, 17
        // becomes 32 and 100000 becomes 100016.
        ASSERT_EQ(ours.size(), length / 16 * 16 + 16) << what;
        ASSERT_TRUE(ours == reference) << what;

        // The output is decrypted back with the same key and IV, so padding removal is checked as
        // well as encryption.
        const Bytes back = WinAESPKCS7(key.data(), static_cast<int>(key_size), cbc ? iv.data() : nullptr, ours.data(),
                                       static_cast<int>(ours.size()), false);
        ASSERT_TRUE(back == plain) << what << ": decryption";
      }
    }
  }
}

// openssl encrypts with -nopad, so these bad final blocks reach WinAESPKCS7 as valid ciphertext,
// and only its padding check can refuse them.
TEST_F(WinAESTest, DamagedPaddingFailsCleanly) {
  std::mt19937 rng(77);
  const Bytes key = RandomBytes(rng, 16);
  const Bytes iv = RandomBytes(rng, 16);
  // Final blocks whose padding cannot be right.
  std::vector<Bytes> last_blocks;
  Bytes block(16, 0x41);
  // A pad length must be 1 to 16, so a last byte of 0 can never be valid.
  block[15] = 0x00;
  last_blocks.push_back(block);  // pad length 0
  // 0x11 is 17, one more than a block holds.
  block[15] = 0x11;
  last_blocks.push_back(block);  // pad longer than a block
  // Together with the last byte, bytes 13 to 15 read 03 02 03: three pad bytes are claimed, but
  // the middle one says 2.
  block[13] = 0x03;
  block[14] = 0x02;
  block[15] = 0x03;
  last_blocks.push_back(block);  // pad bytes disagree
  // Sixteen bytes of 0x10 would be a valid full pad block; changing the first byte to 0x0F breaks
  // it.
  block.assign(16, 0x10);
  block[0] = 0x0F;
  last_blocks.push_back(block);  // a full pad block with one wrong byte

  for (bool cbc : {true, false}) {
    for (const Bytes& last : last_blocks) {
      // Two random blocks come first, so the damaged block is the third of 48 bytes, and in CBC it
      // chains from real ciphertext.
      Bytes plain = RandomBytes(rng, 32);
      plain.insert(plain.end(), last.begin(), last.end());
      const Bytes cipher = OpensslEncrypt(key, cbc ? iv : Bytes(), plain, false);
      ASSERT_EQ(cipher.size(), 48u);
      testsupport::LogCapture capture;
      const Bytes out = WinAESPKCS7(key.data(), 16, cbc ? iv.data() : nullptr, cipher.data(), 48, false);
      EXPECT_TRUE(out.empty()) << (cbc ? "CBC" : "ECB") << " last block " << Hex(last);
      EXPECT_TRUE(capture.Contains("[JL_ERROR]Failed to do Encryption/Decryption - [WinAESPKCS7]"));
    }
  }

  // A wrong key or IV lands on bad padding too (for these fixed values).
  const Bytes plain = RandomBytes(rng, 40);
  Bytes cipher = WinAESPKCS7(key.data(), 16, iv.data(), plain.data(), 40, true);
  ASSERT_EQ(cipher.size(), 48u);
  // Changing the last ciphertext byte garbles the whole final plaintext block after decryption, so
  // the padding check sees noise instead of a pad.
  cipher[47] ^= 0x5A;
  EXPECT_TRUE(WinAESPKCS7(key.data(), 16, iv.data(), cipher.data(), 48, false).empty());
}

// Each bad input must give an empty result and exactly the expected log line; null data is refused
// without logging.
TEST(WinAESOneShot, RefusalsAndTheirLogLines) {
  const std::string secret = "0123456789abcdef0123456789abcdef";
  const Bytes iv(16, 0);
  struct Case {
    const char* name;
    int key_size;
    int data_length;
    bool null_data;
    bool encrypt;
    const char* logged;  // null: nothing logged
  } cases[] = {
      {"key of 20 bytes", 20, 16, false, true, "[JL_ERROR]Wrong AES key size - [WinAESPKCS7]"},
      {"key of 33 bytes", 33, 16, false, true, "[JL_ERROR]Wrong AES key size - [WinAESPKCS7]"},
      {"key of 0 bytes", 0, 16, false, true, "[JL_ERROR]Wrong AES key size - [WinAESPKCS7]"},
      {"decrypting 17 bytes", 16, 17, false, false, "[JL_ERROR]Failed to get size of cipher buffer - [WinAESPKCS7]"},
      {"decrypting 0 bytes", 16, 0, false, false, "[JL_ERROR]Failed to do Encryption/Decryption - [WinAESPKCS7]"},
      {"negative length", 16, -1, false, true, "[JL_ERROR]Failed to get size of cipher buffer - [WinAESPKCS7]"},
      {"null data", 16, 16, true, true, nullptr},
  };
  for (const auto& c : cases) {
    // The key sits in a buffer of exactly its size, so a read past it trips
    // the address sanitizer.
    Bytes key(secret.begin(), secret.begin() + std::min<size_t>(c.key_size, secret.size()));
    // The 32-byte data buffer covers every length the cases pass, so only the key buffer can be
    // overread.
    const Bytes data(32, 0x33);
    testsupport::LogCapture capture;
    // A zero key size passes a null key, since an empty vector's data() has no bytes behind it.
    const Bytes out = WinAESPKCS7(key.empty() ? nullptr : key.data(), c.key_size, iv.data(),
                                  c.null_data ? nullptr : data.data(), c.data_length, c.encrypt);
    EXPECT_TRUE(out.empty()) << c.name;
    const auto lines = capture.Lines();
    if (c.logged == nullptr) {
      EXPECT_TRUE(lines.empty()) << c.name;
    } else {
      ASSERT_EQ(lines.size(), 1u) << c.name;
      // rfind(prefix, 0) == 0 is a starts-with test; the log line may carry more after the prefix.
      EXPECT_EQ(lines[0].rfind(c.logged, 0), 0u) << c.name << ": " << lines[0];
    }
    // No log line may hold key text, whatever the failure.
    for (const auto& line : lines) EXPECT_EQ(line.find(secret.substr(0, 16)), std::string::npos) << line;
  }
}

// Each case runs twice: on an object built to throw, it must throw exactly `expected`; on a
// default object, the same calls must return without throwing.
TEST(WinAESClass, FailureTextsAndLastErrors) {
  const Bytes key(16, 7), iv(16, 9);
  struct Case {
    const char* expected;
    // LastError is static, so it is read straight after the catch, before another call can change
    // it.
    uint32_t last_error;  // 0: not checked
    std::function<void(WinAES&)> run;
  } cases[] = {
      {"SetKey: Key size is not valid", 0, [&](WinAES& a) { a.SetKey(key.data(), 20); }},
      {"SetKey: Key buffer is NULL", 0, [&](WinAES& a) { a.SetKey(nullptr, 16); }},
      {"SetIv: key is not valid", 0, [&](WinAES& a) { a.SetIv(iv.data()); }},
      {"SetKeyWithIv: IV buffer is not valid", 0, [&](WinAES& a) { a.SetKeyWithIv(key.data(), 16, nullptr); }},
      {"SetKeyWithIv: Key size is not valid", 0, [&](WinAES& a) { a.SetKeyWithIv(key.data(), 15, iv.data()); }},
      {"Encrypt(1): Key is not valid", aes_error::kBadKey,
       [&](WinAES& a) {
         unsigned char b[32];
         size_t n;
         // No key has been set on this object, so the in-place Encrypt fails at its key check.
         a.Encrypt(b, 32, 16, n);
       }},
      {"Encrypt(1): Buffer is NULL", aes_error::kInvalidUserBuffer,
       [&](WinAES& a) {
         a.SetKey(key.data(), 16);
         size_t n;
         a.Encrypt(nullptr, 32, 16, n);
       }},
      {"Encrypt(1): Buffer is too small", aes_error::kBufferTooSmall,
       [&](WinAES& a) {
         a.SetKey(key.data(), 16);
         unsigned char b[32];
         size_t n;
         // 16 bytes of data pad to 32, and the buffer holds only 31.
         a.Encrypt(b, 31, 16, n);
       }},
      {"Decrypt(1): Data size is not a multple of block size", aes_error::kBadData,
       [&](WinAES& a) {
         a.SetKey(key.data(), 16);
         unsigned char b[32];
         size_t n;
         // CBC or ECB decryption needs whole 16-byte blocks, and 15 is not one.
         a.Decrypt(b, 32, 15, n);
       }},
      {"Decrypt(1): Buffer is too small", aes_error::kBufferTooSmall,
       [&](WinAES& a) {
         a.SetKey(key.data(), 16);
         unsigned char b[16];
         size_t n;
         a.Decrypt(b, 16, 0, n);
       }},
      {"Decrypt(1): Buffer is too small", aes_error::kBufferTooSmall,
       [&](WinAES& a) {
         a.SetKey(key.data(), 16);
         unsigned char b[32];
         size_t n;
         // The data length of 32 is more than the buffer capacity of 20.
         a.Decrypt(b, 20, 32, n);
       }},
      {"Decrypt(1): IV has not been set", aes_error::kInvalidParameter,
       [&](WinAES& a) {
         a.SetKeyWithIv(key.data(), 16, iv.data());
         try {
           // On the throwing object, clearing the IV throws; that throw is caught, so the case's
           // exception comes from the Decrypt below.
           a.SetIv(nullptr);
         } catch (const WinAESException&) {
         }
         unsigned char b[32] = {};
         size_t n;
         a.Decrypt(b, 32, 32, n);
       }},
      {"Decrypt(1): CryptDecrypt failed - NTE_BAD_DATA (0x80090005)", aes_error::kBadData,
       [&](WinAES& a) {
         a.SetKeyWithIv(key.data(), 16, iv.data());
         unsigned char b[128] = {};
         size_t n = 16;
         // 16 zero bytes decrypted under this key and IV do not end in a valid pad, which the
         // system provider reports as NTE_BAD_DATA.
         a.Decrypt(b, 16, b + 64, n);
       }},
      {"Encrypt(2): Buffers overlap", aes_error::kBuffersOverlap,
       [&](WinAES& a) {
         a.SetKey(key.data(), 16);
         unsigned char b[64] = {};
         size_t n = 32;
         // The output range starts exactly where the 16 input bytes end; the expected text counts
         // this as overlap.
         a.Encrypt(b, 16, b + 16, n);
       }},
      {"Decrypt(2): Buffers overlap", aes_error::kBuffersOverlap,
       [&](WinAES& a) {
         a.SetKey(key.data(), 16);
         unsigned char b[64] = {};
         size_t n = 16;
         // Here the input starts exactly where the 16-byte output range ends.
         a.Decrypt(b + 16, 16, b, n);
       }},
      {"Encrypt(2): Unable to prepare plaintext buffer", 0,
       [&](WinAES& a) {
         a.SetKey(key.data(), 16);
         unsigned char b[128] = {};
         size_t n = 16;
         a.Encrypt(b, 20, b + 64, n);
       }},
      {"Encrypt(2): Cipher text buffer is not valid", aes_error::kInvalidUserBuffer,
       [&](WinAES& a) {
         a.SetKey(key.data(), 16);
         unsigned char p[4] = {};
         size_t n = 16;
         // A null output pointer with nonzero room must be reported rather than written through.
         a.Encrypt(p, 4, nullptr, n);
       }},
  };
  for (const auto& c : cases) {
    // Thrown with the option set...
    WinAES throwing(WinAES::kCreateKeySet | WinAES::kThrowExceptions);
    try {
      c.run(throwing);
      ADD_FAILURE() << "no exception, expected: " << c.expected;
    } catch (const WinAESException& e) {
      EXPECT_STREQ(e.what(), c.expected);
      if (c.last_error) {
        EXPECT_EQ(WinAES::LastError(), c.last_error) << c.expected;
      }
    }
    // ...and never without it.
    WinAES quiet;
    EXPECT_NO_THROW(c.run(quiet)) << c.expected;
  }

  // With default options the outer operation names the inner failure.
  WinAES quiet;
  ASSERT_TRUE(quiet.SetKey(key.data(), 16));
  unsigned char b[128] = {};
  size_t n = 16;
  // A failed decryption must also report zero output bytes, not the room that was offered.
  EXPECT_FALSE(quiet.Decrypt(b, 16, b + 64, n));
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(WinAES::LastError(), aes_error::kBadData);

  EXPECT_STREQ(WinAES::ErrorName(0x80090005), "NTE_BAD_DATA");
  EXPECT_STREQ(WinAES::ErrorName(87), "ERROR_INVALID_PARAMETER");
  EXPECT_STREQ(WinAES::ErrorName(0x8009002D), "NTE_INTERNAL_ERROR");
  // Codes with no name in its table come back as "Unknown", even the class's own
  // kInvalidUserBuffer.
  EXPECT_STREQ(WinAES::ErrorName(aes_error::kInvalidUserBuffer), "Unknown");
}

TEST_F(WinAESTest, KeyStatesAndTheOneShotAes128) {
  std::mt19937 rng(5);
  const Bytes key = RandomBytes(rng, 32), iv = RandomBytes(rng, 16), plain = RandomBytes(rng, 33);

  // A new key returns to ECB, whatever IV the old one had.
  WinAES aes;
  ASSERT_TRUE(aes.SetKeyWithIv(key.data(), 32, iv.data()));
  EXPECT_TRUE(aes.HasIv());
  // SetKey after SetKeyWithIv drops the IV, so this encryption must match openssl ECB.
  ASSERT_TRUE(aes.SetKey(key.data(), 32));
  EXPECT_FALSE(aes.HasIv());
  Bytes out(48);
  // 33 bytes pad to 48, the exact room given.
  size_t n = out.size();
  ASSERT_TRUE(aes.Encrypt(plain.data(), plain.size(), out.data(), n));
  out.resize(n);
  EXPECT_TRUE(out == OpensslEncrypt(key, Bytes(), plain));

  // The default device-information key is a working AES-256 key.
  const Bytes device_key(kDeviceInfoAesKey, kDeviceInfoAesKey + 32);
  EXPECT_TRUE(WinAESPKCS7(device_key.data(), 32, nullptr, plain.data(), 33, true) ==
              OpensslEncrypt(device_key, Bytes(), plain));

  // AES128PKCS7 uses the first 16 bytes of its key and a zero IV.
  const std::string long_key(key.begin(), key.begin() + 20);
  const Bytes key16(key.begin(), key.begin() + 16);
  const std::string text(plain.begin(), plain.end());
  for (bool cbc : {true, false}) {
    const std::string cipher = AES128PKCS7(cbc, long_key, text, true);
    EXPECT_TRUE(Bytes(cipher.begin(), cipher.end()) == OpensslEncrypt(key16, cbc ? Bytes(16, 0) : Bytes(), plain));
    EXPECT_EQ(AES128PKCS7(cbc, long_key, cipher, false), text);
  }
  testsupport::LogCapture capture;
  // 15 bytes is too short for AES-128, so the call returns "" and logs the key-size line.
  EXPECT_EQ(AES128PKCS7(true, long_key.substr(0, 15), text, true), "");
  EXPECT_TRUE(capture.Contains("[JL_ERROR]Wrong AES key size - [AES128PKCS7]"));
  // Empty text gives "" here, not a lone pad block.
  EXPECT_EQ(AES128PKCS7(true, long_key, "", true), "");
}

}  // namespace
