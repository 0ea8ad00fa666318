/*
 * Implements the list and dictionary containers of typed values, and the copying of process
 * messages. Each typed setter builds one CefValueData with Make and hands it to SetValue, which
 * grows a list or overwrites a key. Each getter checks the bounds or the key and the stored type,
 * and otherwise falls back to false, 0, an empty string or null. Copy recurses through DeepCopy,
 * so a copy shares no nested container with its source. SetList, SetDictionary, GetList and
 * GetDictionary, by contrast, share the reference they are given or hold.
 */
#include "cef/cef_values.h"

namespace {

// The recursion runs through Copy, which calls back here for each element. Only non-null container
// pointers are replaced; every other field is copied as it stands.
CefValueData DeepCopy(const CefValueData& v) {
  CefValueData out = v;
  if (v.list) out.list = v.list->Copy();
  if (v.dict) out.dict = v.dict->Copy();
  return out;
}

// The other fields keep their defaults, so a null value carries false, 0 and an empty string.
CefValueData Make(CefValueType type) {
  CefValueData v;
  v.type = type;
  return v;
}

}  // namespace

CefRefPtr<CefListValue> CefListValue::Copy() const {
  CefRefPtr<CefListValue> out = Create();
  for (const CefValueData& v : values_) out->values_.push_back(DeepCopy(v));
  return out;
}

// This always succeeds. New slots are null values because a default CefValueData has type
// VTYPE_NULL.
bool CefListValue::SetSize(size_t size) {
  values_.resize(size);
  return true;
}

bool CefListValue::Clear() {
  values_.clear();
  return true;
}

bool CefListValue::SetValue(size_t index, CefValueData value) {
  // An index past the end first fills the gap with null slots: on an empty list, index 3 gives
  // size 4 with slots 0 to 2 null.
  if (index >= values_.size()) values_.resize(index + 1);
  values_[index] = std::move(value);
  return true;
}

CefValueType CefListValue::GetType(size_t index) const {
  return index < values_.size() ? values_[index].type : VTYPE_INVALID;
}
bool CefListValue::GetBool(size_t index) const {
  return index < values_.size() && values_[index].type == VTYPE_BOOL && values_[index].b;
}
int CefListValue::GetInt(size_t index) const {
  return index < values_.size() && values_[index].type == VTYPE_INT ? values_[index].i : 0;
}
// An int widens to double, so SetInt(0, 7) followed by GetDouble(0) gives 7.0; any other type
// gives 0.
double CefListValue::GetDouble(size_t index) const {
  if (index >= values_.size()) return 0;
  const CefValueData& v = values_[index];
  return v.type == VTYPE_DOUBLE ? v.d : v.type == VTYPE_INT ? v.i : 0;
}
std::string CefListValue::GetString(size_t index) const {
  return index < values_.size() && values_[index].type == VTYPE_STRING ? values_[index].s : std::string();
}
// Binary and string share the field s but not the type, so a string value reads as empty here.
std::string CefListValue::GetBinary(size_t index) const {
  return index < values_.size() && values_[index].type == VTYPE_BINARY ? values_[index].s : std::string();
}
// This returns the held reference, not a copy, so changes made through it show in this list.
CefRefPtr<CefListValue> CefListValue::GetList(size_t index) const {
  return index < values_.size() && values_[index].type == VTYPE_LIST ? values_[index].list : nullptr;
}
CefRefPtr<CefDictionaryValue> CefListValue::GetDictionary(size_t index) const {
  return index < values_.size() && values_[index].type == VTYPE_DICTIONARY ? values_[index].dict : nullptr;
}

bool CefListValue::SetNull(size_t index) { return SetValue(index, Make(VTYPE_NULL)); }
bool CefListValue::SetBool(size_t index, bool value) {
  CefValueData v = Make(VTYPE_BOOL);
  v.b = value;
  return SetValue(index, v);
}
bool CefListValue::SetInt(size_t index, int value) {
  CefValueData v = Make(VTYPE_INT);
  v.i = value;
  return SetValue(index, v);
}
bool CefListValue::SetDouble(size_t index, double value) {
  CefValueData v = Make(VTYPE_DOUBLE);
  v.d = value;
  return SetValue(index, v);
}
bool CefListValue::SetString(size_t index, const std::string& value) {
  CefValueData v = Make(VTYPE_STRING);
  v.s = value;
  return SetValue(index, v);
}
bool CefListValue::SetBinary(size_t index, const std::string& bytes) {
  CefValueData v = Make(VTYPE_BINARY);
  v.s = bytes;
  return SetValue(index, v);
}
// A null container is refused with false and the list is left as it was. A given container is
// stored by reference, so later changes to it show here.
bool CefListValue::SetList(size_t index, CefRefPtr<CefListValue> value) {
  if (!value) return false;
  CefValueData v = Make(VTYPE_LIST);
  v.list = value;
  return SetValue(index, v);
}
bool CefListValue::SetDictionary(size_t index, CefRefPtr<CefDictionaryValue> value) {
  if (!value) return false;
  CefValueData v = Make(VTYPE_DICTIONARY);
  v.dict = value;
  return SetValue(index, v);
}

CefRefPtr<CefDictionaryValue> CefDictionaryValue::Copy() const {
  CefRefPtr<CefDictionaryValue> out = Create();
  for (const auto& [key, v] : values_) out->values_[key] = DeepCopy(v);
  return out;
}

// Keys come in std::map order, sorted by byte-wise string comparison.
std::vector<std::string> CefDictionaryValue::GetKeys() const {
  std::vector<std::string> keys;
  for (const auto& entry : values_) keys.push_back(entry.first);
  return keys;
}

// The pointer stays usable until that key is removed or the dictionary is destroyed.
const CefValueData* CefDictionaryValue::Find(const std::string& key) const {
  auto it = values_.find(key);
  return it == values_.end() ? nullptr : &it->second;
}

// This overwrites any value already held under the key, so a repeated key keeps only the last
// value.
bool CefDictionaryValue::SetValue(const std::string& key, CefValueData value) {
  values_[key] = std::move(value);
  return true;
}

CefValueType CefDictionaryValue::GetType(const std::string& key) const {
  const CefValueData* v = Find(key);
  return v ? v->type : VTYPE_INVALID;
}
bool CefDictionaryValue::GetBool(const std::string& key) const {
  const CefValueData* v = Find(key);
  return v && v->type == VTYPE_BOOL && v->b;
}
int CefDictionaryValue::GetInt(const std::string& key) const {
  const CefValueData* v = Find(key);
  return v && v->type == VTYPE_INT ? v->i : 0;
}
double CefDictionaryValue::GetDouble(const std::string& key) const {
  const CefValueData* v = Find(key);
  return !v ? 0 : v->type == VTYPE_DOUBLE ? v->d : v->type == VTYPE_INT ? v->i : 0;
}
std::string CefDictionaryValue::GetString(const std::string& key) const {
  const CefValueData* v = Find(key);
  return v && v->type == VTYPE_STRING ? v->s : std::string();
}
CefRefPtr<CefListValue> CefDictionaryValue::GetList(const std::string& key) const {
  const CefValueData* v = Find(key);
  return v && v->type == VTYPE_LIST ? v->list : nullptr;
}
CefRefPtr<CefDictionaryValue> CefDictionaryValue::GetDictionary(const std::string& key) const {
  const CefValueData* v = Find(key);
  return v && v->type == VTYPE_DICTIONARY ? v->dict : nullptr;
}

bool CefDictionaryValue::SetNull(const std::string& key) { return SetValue(key, Make(VTYPE_NULL)); }
bool CefDictionaryValue::SetBool(const std::string& key, bool value) {
  CefValueData v = Make(VTYPE_BOOL);
  v.b = value;
  return SetValue(key, v);
}
bool CefDictionaryValue::SetInt(const std::string& key, int value) {
  CefValueData v = Make(VTYPE_INT);
  v.i = value;
  return SetValue(key, v);
}
bool CefDictionaryValue::SetDouble(const std::string& key, double value) {
  CefValueData v = Make(VTYPE_DOUBLE);
  v.d = value;
  return SetValue(key, v);
}
bool CefDictionaryValue::SetString(const std::string& key, const std::string& value) {
  CefValueData v = Make(VTYPE_STRING);
  v.s = value;
  return SetValue(key, v);
}
bool CefDictionaryValue::SetList(const std::string& key, CefRefPtr<CefListValue> value) {
  if (!value) return false;
  CefValueData v = Make(VTYPE_LIST);
  v.list = value;
  return SetValue(key, v);
}
bool CefDictionaryValue::SetDictionary(const std::string& key, CefRefPtr<CefDictionaryValue> value) {
  if (!value) return false;
  CefValueData v = Make(VTYPE_DICTIONARY);
  v.dict = value;
  return SetValue(key, v);
}

// The copy has the same name and a deep copy of the arguments, so filling one message's list
// leaves the other's untouched.
CefRefPtr<CefProcessMessage> CefProcessMessage::Copy() const {
  CefRefPtr<CefProcessMessage> out = Create(name_);
  out->args_ = args_->Copy();
  return out;
}
