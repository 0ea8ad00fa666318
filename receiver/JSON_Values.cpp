/*
 * Wraps jsoncpp so that a peer's message is read without exceptions. Every lookup goes through
 * Member, which yields null for anything that is not an object. The typed readers check the kind
 * and range before they convert. Parse and WriteCompact each set up a reader or writer builder for
 * a single message.
 */
#include "receiver/JSON_Values.h"

#include <json/reader.h>
#include <json/writer.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>

#include "core/BoundedJson.h"

namespace jsonvalues {

namespace {

// Deeper nesting than any message of the protocol, and tighter than the
// door's own bound.
constexpr int kNestingLimit = 64;

}  // namespace

const Json::Value* Member(const Json::Value* object, const char* name) {
  if (object == nullptr || !object->isObject()) return nullptr;
  // The isObject test comes first so find only ever runs on an object; find gives null for an
  // absent name.
  return object->find(name, name + std::strlen(name));
}

bool IsInt32(const Json::Value& value) {
  if (value.type() == Json::intValue) {
    Json::LargestInt v = value.asLargestInt();
    // An intValue may hold any 64-bit number, so -2147483649 is an int but is refused here.
    return v >= INT32_MIN && v <= INT32_MAX;
  }
  // A uintValue counts only up to INT32_MAX.
  return value.type() == Json::uintValue && value.asLargestUInt() <= static_cast<Json::LargestUInt>(INT32_MAX);
}

bool ReadInt(const Json::Value* object, const char* name, int* out) {
  const Json::Value* member = Member(object, name);
  if (member == nullptr || !IsInt32(*member)) return false;
  *out = member->asInt();
  return true;
}

bool ReadString(const Json::Value* object, const char* name, std::string* out) {
  const Json::Value* member = Member(object, name);
  if (member == nullptr || !member->isString()) return false;
  *out = member->asString();
  return true;
}

bool Parse(const std::string& text, Json::Value* root) {
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  builder["collectComments"] = false;
  builder["stackLimit"] = kNestingLimit;
  // Any fault that ReadValue reports, including too deep a nesting, gives false.
  return boundedjson::ReadValue(builder, text, root) == boundedjson::Fault::kNone;
}

std::string WriteCompact(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  // Seventeen significant digits are enough for a double to read back to the same value.
  builder["precision"] = 17;
  builder["precisionType"] = "significant";
  return Json::writeString(builder, value) + "\n";
}

}  // namespace jsonvalues
