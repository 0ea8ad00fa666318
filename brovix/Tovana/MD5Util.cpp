/*
 * Hashes the bytes with platform::Md5Checked into a 16-byte digest. It stores in result_ either
 * the digest's hexadecimal text or the text that names the failing status.
 */
#include "brovix/Tovana/MD5Util.h"

#include <array>
#include <cstdio>

#include "platform/crypto.h"

const std::string& MD5Util::GetHashHex(const std::string& data) {
  std::array<unsigned char, 16> digest{};
  switch (platform::Md5Checked(data.data(), data.size(), &digest)) {
    case platform::DigestStatus::kNoContext:
      result_ = "Error acquiring context";
      break;
    case platform::DigestStatus::kNoHash:
      result_ = "Error creating hash";
      break;
    case platform::DigestStatus::kHashFailed:
      result_ = "Error hashing data";
      break;
    case platform::DigestStatus::kNoValue:
      result_ = "Error getting hash param";
      break;
    case platform::DigestStatus::kOk: {
      result_.clear();
      char hex[3];
      for (unsigned char byte : digest) {
        // Each byte becomes exactly two digits plus a NUL in hex[3]; 0x0a gives "0a".
        std::snprintf(hex, sizeof hex, "%02x", byte);
        result_ += hex;
      }
      break;
    }
  }
  return result_;
}
