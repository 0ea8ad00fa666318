#pragma once
// The device-information document this computer reports to the maker's cloud
// and the encrypted envelope it travels in. Documents are written through the
// property tree: compact, every value a JSON string, "/" written as "\/", one
// line feed after the closing brace.
#include <string>

#include <boost/property_tree/ptree_fwd.hpp>

namespace deviceinfo {

// False when the text is not JSON.
bool ParseTree(const std::string& text, boost::property_tree::ptree* tree);
std::string WriteTree(const boost::property_tree::ptree& tree);

// The usage-statistics template with this computer's system, version, screen
// and locale, and `macAddress` as "mac_address"; "" when the template does
// not parse.
std::string BuildUsageStatistics(const std::string& macAddress, const std::string& screenWidth,
                                 const std::string& screenHeight);

// Base64 of the text encrypted with AES-256 in ECB mode (PKCS#7) under the
// device-information key setting (its built-in default when the setting is
// empty). The key never reaches a log.
std::string EncryptText(const std::string& text);

// {"encrypted_data": text}.
std::string WrapEncryptedData(const std::string& text);

}  // namespace deviceinfo
