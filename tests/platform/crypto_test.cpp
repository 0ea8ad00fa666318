#include <gtest/gtest.h>

#include <sstream>

#include "platform/crypto.h"
#include "test_support.h"

namespace {

using testsupport::HexText;

TEST(Crypto, DigestsMatchPythonHashlib) {
  if (!testsupport::HaveProgram("python3")) GTEST_SKIP() << "python3 is needed as the reference";
  const std::vector<std::string> inputs = {
      "", "a", "abc", "message digest", std::string(1000, 'x'), std::string("\0\x01\xff", 3)};
  std::string lines;
  for (const auto& s : inputs) lines += HexText(s) + "\n";
  auto result = testsupport::RunProcess({"python3", "-c",
                                         "import sys, hashlib\nfor l in sys.stdin:\n b = bytes.fromhex(l.strip())\n"
                                         " print(hashlib.md5(b).hexdigest(), hashlib.sha256(b).hexdigest())"},
                                        lines);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  std::istringstream expected(result.out);
  for (const auto& s : inputs) {
    std::string md5, sha256;
    expected >> md5 >> sha256;
    const auto ours = platform::Md5(s.data(), s.size());
    EXPECT_EQ(HexText(ours.data(), ours.size()), md5) << s.size() << " bytes";
    std::array<unsigned char, 32> digest{};
    ASSERT_EQ(platform::Sha256Checked(s.data(), s.size(), &digest), platform::DigestStatus::kOk);
    EXPECT_EQ(HexText(digest.data(), digest.size()), sha256) << s.size() << " bytes";
  }
}

TEST(Crypto, RandomBytesAndKeySizes) {
  unsigned char a[32] = {}, b[32] = {};
  ASSERT_TRUE(platform::RandomBytes(a, sizeof a));
  ASSERT_TRUE(platform::RandomBytes(b, sizeof b));
  EXPECT_NE(HexText(a, 32), HexText(b, 32));
  EXPECT_TRUE(platform::RandomBytes(nullptr, 0));

  const unsigned char key[64] = {};
  for (size_t size : {0u, 8u, 15u, 17u, 31u, 33u, 64u}) EXPECT_EQ(platform::AesKey::Import(key, size), nullptr) << size;
  for (size_t size : {16u, 24u, 32u}) EXPECT_NE(platform::AesKey::Import(key, size), nullptr) << size;
}

}  // namespace
