#pragma once
// Reading and writing JSON-RPC messages without trusting their shape: every
// member is looked up only in an object and read only with the kind it must
// have, and nothing here throws on what a peer sends.
#include <string>

#include <json/value.h>

namespace jsonvalues {

// The member `name` of `object`; null when `object` is null, not an object,
// or has no such member.
const Json::Value* Member(const Json::Value* object, const char* name);
inline const Json::Value* Member(const Json::Value& object, const char* name) { return Member(&object, name); }

// A number written without fraction or exponent that fits a signed 32-bit
// integer.
bool IsInt32(const Json::Value& value);

// Read the member when it has the right kind; otherwise leave *out alone and
// return false.
bool ReadInt(const Json::Value* object, const char* name, int* out);
bool ReadString(const Json::Value* object, const char* name, std::string* out);
inline bool ReadInt(const Json::Value& object, const char* name, int* out) { return ReadInt(&object, name, out); }
inline bool ReadString(const Json::Value& object, const char* name, std::string* out) {
  return ReadString(&object, name, out);
}

// Parses one message (comments allowed, nesting bounded); false on any
// failure.
bool Parse(const std::string& text, Json::Value* root);

// Compact text: no blanks, members in ascending byte order of their names,
// raw UTF-8, reals with 17 significant digits, one line feed at the end.
std::string WriteCompact(const Json::Value& value);

}  // namespace jsonvalues
