/*
 * Builds the usage-statistics JSON from a template filled with system information, encrypts a
 * text, and wraps the result in a JSON object. All parsing goes through boundedjson::ReadTree and
 * all writing through the compact property-tree writer.
 */
#include "core/DeviceInfoReport.h"
#include "core/BoundedJson.h"

#include <sstream>
#include <vector>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "core/JsonTemplates.h"
#include "core/PreferenceKeys.h"
#include "core/Preferences.h"
#include "core/Sysinfo.h"
#include "core/default_keys.h"
#include "core/string_util.h"

namespace pt = boost::property_tree;

namespace deviceinfo {

bool ParseTree(const std::string& text, pt::ptree* tree) {
  try {
    boundedjson::ReadTree(text, tree);
    return true;
  } catch (const pt::ptree_error&) {
    return false;
  }
}

std::string WriteTree(const pt::ptree& tree) {
  std::ostringstream out;
  // false turns off pretty printing, giving one compact line.
  pt::write_json(out, tree, false);
  return out.str();
}

std::string BuildUsageStatistics(const std::string& macAddress, const std::string& screenWidth,
                                 const std::string& screenHeight) {
  pt::ptree tree;
  if (!ParseTree(kUsageStatisticsTemplate, &tree)) return std::string();
  tree.put("mac_address", macAddress);
  tree.put("os_version", SysInfo::GetOSVersionString());
  tree.put("manufacturer", WideToUtf8(SysInfo::GetManufacturer()));
  tree.put("model", WideToUtf8(SysInfo::GetProductName()));
  tree.put("app_version", SysInfo::GetFileVersion());
  // Dots are path separators, so these two put calls build a nested object, e.g.
  // {"resolution":{"width":"1920","height":"1080"}}.
  tree.put("resolution.width", screenWidth);
  tree.put("resolution.height", screenHeight);
  tree.put("language", WideToUtf8(SysInfo::GetLanguageCode()));
  tree.put("country", WideToUtf8(SysInfo::GetCountryCode()));
  return WriteTree(tree);
}

std::string EncryptText(const std::string& text) {
  std::string key = WideToUtf8(Preferences::GetInstance()->Get(kDeviceInfoKeySetting));
  // An empty setting falls back to the built-in key, and the key's byte length is passed as it is.
  if (key.empty()) key = kDeviceInfoAesKey;
  std::vector<unsigned char> cipher =
      WinAESPKCS7(reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()), nullptr,
                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()), true);
  return Base64Encode(cipher);
}

std::string WrapEncryptedData(const std::string& text) {
  pt::ptree tree;
  tree.put("encrypted_data", text);
  return WriteTree(tree);
}

}  // namespace deviceinfo
