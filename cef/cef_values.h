/*
 * Declares the value containers that carry process-message arguments: a reference-counted list
 * indexed from zero and a dictionary keyed by string. Both hold CefValueData records tagged with a
 * CefValueType. CefProcessMessage pairs a name with one such list; the list is created empty with
 * the message and handed out by reference, so callers fill it in place.
 */
#pragma once
// Typed values of process messages: lists and dictionaries of null, bool,
// int, double, string, binary and nested containers.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cef/cef_ref.h"

// VTYPE_INVALID is what GetType reports for a missing index or key; the typed setters never store
// it.
enum CefValueType {
  VTYPE_INVALID = 0,
  VTYPE_NULL,
  VTYPE_BOOL,
  VTYPE_INT,
  VTYPE_DOUBLE,
  VTYPE_STRING,
  VTYPE_BINARY,
  VTYPE_DICTIONARY,
  VTYPE_LIST,
};

class CefListValue;
class CefDictionaryValue;

// One value held by a list or a dictionary; copies are deep.
struct CefValueData {
  // Only the field that matches type is meaningful. Null is the default so that slots added by
  // growing a list read as null.
  CefValueType type = VTYPE_NULL;
  bool b = false;
  int i = 0;
  double d = 0;
  std::string s;  // string or binary bytes
  CefRefPtr<CefListValue> list;
  CefRefPtr<CefDictionaryValue> dict;
};

class CefListValue : public CefBaseRefCounted {
 public:
  static CefRefPtr<CefListValue> Create() { return new CefListValue(); }

  CefRefPtr<CefListValue> Copy() const;
  size_t GetSize() const { return values_.size(); }
  // Grows with null slots or cuts the list.
  bool SetSize(size_t size);
  bool Clear();

  CefValueType GetType(size_t index) const;
  bool GetBool(size_t index) const;
  int GetInt(size_t index) const;
  double GetDouble(size_t index) const;
  std::string GetString(size_t index) const;
  std::string GetBinary(size_t index) const;
  CefRefPtr<CefListValue> GetList(size_t index) const;
  CefRefPtr<CefDictionaryValue> GetDictionary(size_t index) const;

  // Setting past the end grows the list with null slots first.
  bool SetNull(size_t index);
  bool SetBool(size_t index, bool value);
  bool SetInt(size_t index, int value);
  bool SetDouble(size_t index, double value);
  bool SetString(size_t index, const std::string& value);
  bool SetBinary(size_t index, const std::string& bytes);
  bool SetList(size_t index, CefRefPtr<CefListValue> value);
  bool SetDictionary(size_t index, CefRefPtr<CefDictionaryValue> value);

  // This is a pointer into the vector: it is null past the end and goes stale once the list is
  // resized.
  const CefValueData* At(size_t index) const { return index < values_.size() ? &values_[index] : nullptr; }
  // Stores the whole record as given, container reference included; every typed setter ends here.
  bool SetValue(size_t index, CefValueData value);

 private:
  std::vector<CefValueData> values_;
};

class CefDictionaryValue : public CefBaseRefCounted {
 public:
  static CefRefPtr<CefDictionaryValue> Create() { return new CefDictionaryValue(); }

  CefRefPtr<CefDictionaryValue> Copy() const;
  size_t GetSize() const { return values_.size(); }
  bool HasKey(const std::string& key) const { return values_.count(key) != 0; }
  std::vector<std::string> GetKeys() const;
  // True only when the key was present.
  bool Remove(const std::string& key) { return values_.erase(key) != 0; }

  CefValueType GetType(const std::string& key) const;
  bool GetBool(const std::string& key) const;
  int GetInt(const std::string& key) const;
  double GetDouble(const std::string& key) const;
  std::string GetString(const std::string& key) const;
  CefRefPtr<CefListValue> GetList(const std::string& key) const;
  CefRefPtr<CefDictionaryValue> GetDictionary(const std::string& key) const;

  bool SetNull(const std::string& key);
  bool SetBool(const std::string& key, bool value);
  bool SetInt(const std::string& key, int value);
  bool SetDouble(const std::string& key, double value);
  bool SetString(const std::string& key, const std::string& value);
  bool SetList(const std::string& key, CefRefPtr<CefListValue> value);
  bool SetDictionary(const std::string& key, CefRefPtr<CefDictionaryValue> value);

  const CefValueData* Find(const std::string& key) const;
  bool SetValue(const std::string& key, CefValueData value);

 private:
  // An ordered map, which is why GetKeys returns its keys sorted.
  std::map<std::string, CefValueData> values_;
};

enum CefProcessId { PID_BROWSER, PID_RENDERER };

// A named message with an argument list, between the program and the pages'
// web process.
class CefProcessMessage : public CefBaseRefCounted {
 public:
  // The constructor is private, so messages come only from Create and Copy.
  static CefRefPtr<CefProcessMessage> Create(const std::string& name) { return new CefProcessMessage(name); }
  const std::string& GetName() const { return name_; }
  // The returned list is the message's own, so arguments set on it travel with the message.
  CefRefPtr<CefListValue> GetArgumentList() const { return args_; }
  CefRefPtr<CefProcessMessage> Copy() const;

 private:
  explicit CefProcessMessage(std::string name) : name_(std::move(name)), args_(CefListValue::Create()) {}
  std::string name_;
  CefRefPtr<CefListValue> args_;
};
