#pragma once
// MD5 digests as lower-case hexadecimal text, for checksums the maker's web
// services verify.
#include <string>

class MD5Util {
 public:
  // The digest of the bytes as 32 lower-case hexadecimal digits, or the text
  // of the step that failed ("Error acquiring context", "Error creating
  // hash", "Error hashing data", "Error getting hash param"). The reference
  // stays valid until the next call on this object.
  const std::string& GetHashHex(const std::string& data);

 private:
  std::string result_;
};
