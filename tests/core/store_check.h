#pragma once
// Reads an ini file with python3's configparser (interpolation off, case
// kept, strict): an independent reader of what the store writes. configparser
// knows no keys before the first section, so those are handed to it under a
// section of their own whose name no store key can produce.
#include <map>
#include <string>

namespace storecheck {

struct IniReading {
  bool ok = false;
  std::string error;                          // configparser's complaint
  std::map<std::string, std::string> values;  // "Section.Key" or top-level "Key" -> value
};

IniReading ReadWithConfigParser(const std::string& path);

}  // namespace storecheck
