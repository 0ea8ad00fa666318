/*
 * Keeps registry-like keys and values in one text file: a "[Key path]" line per key, followed by
 * "name=dword:xxxxxxxx" or "name="escaped text"" lines. Every public call takes the process-wide
 * store lock and loads the whole file into a Tree. It then works on that Tree and, for changes,
 * writes all of it back through Save; nothing is cached between calls. Keys and value names are
 * looked up by their lower-case form but written back with the spelling they first had.
 */
#include "platform/key_store.h"

#include <errno.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/known_folders.h"

namespace platform {
namespace {

// One lock for every store of the process: a read-modify-write of the file
// must not interleave with another.
std::mutex& StoreLock() {
  static std::mutex lock;
  return lock;
}

std::string Lower(std::string text) {
  for (char& c : text) {
    // Only ASCII letters change, so the result does not depend on the locale and UTF-8 bytes pass
    // through unchanged.
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  return text;
}

// Names may hold any text but the characters the file format uses.
bool Storable(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == '[' || c == ']' || c == '=' || c == 0x7F) return false;
  }
  return true;
}

// "\a\\b\" -> "a\b"; false for an empty or unstorable path.
bool Normalise(const std::string& key, std::string* out) {
  std::string result;
  std::string part;
  std::istringstream parts(key);
  while (std::getline(parts, part, '\\')) {
    // Empty parts are dropped, so leading, trailing and doubled separators vanish; a key made only
    // of '\' normalises to nothing and is refused.
    if (part.empty()) continue;
    if (!result.empty()) result += '\\';
    result += part;
  }
  if (result.empty() || !Storable(result)) return false;
  *out = result;
  return true;
}

struct Value {
  std::string name;  // as first written
  bool isText = false;
  uint32_t number = 0;
  std::string text;
};

struct Key {
  std::string name;                     // as first written
  std::map<std::string, Value> values;  // lower name -> value
};

// Text values are written between quotes with '\\', '"' and every control
// byte escaped, so any text (also '=', ']' or a line feed) survives a line of
// the file; bytes from 0x80 up are kept as they are (UTF-8).
std::string Escape(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += char(c);
    }
  }
  return out;
}

// The inverse of Escape for the text between the quotes; false when it is
// not something Escape wrote.
bool Unescape(const std::string& text, std::string* out) {
  std::string result;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      // A bare quote cannot come from Escape, so the line is refused rather than read some other
      // way.
      if (text[i] == '"') return false;
      result += text[i];
      continue;
    }
    if (i + 1 >= text.size()) return false;
    const char next = text[++i];
    if (next == '\\' || next == '"') {
      result += next;
    } else if (next == 'x' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      result += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      return false;
    }
  }
  *out = std::move(result);
  return true;
}

using Tree = std::map<std::string, Key>;  // lower path -> key

Tree Load(const std::string& path) {
  Tree tree;
  std::string text;
  // A missing or unreadable file is an empty store, so the first write creates it.
  if (!ReadWholeFile(path, &text)) return tree;
  std::istringstream lines(text);
  std::string line;
  Key* current = nullptr;
  while (std::getline(lines, line)) {
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      const std::string name = line.substr(1, line.size() - 2);
      // A repeated header merges into the same key, and its spelling becomes the later one.
      Key& key = tree[Lower(name)];
      key.name = name;
      current = &key;
      continue;
    }
    // Names hold no '=', so the first one ends the name.
    const size_t eq = line.find('=');
    // Lines before the first header, lines without '=' and lines with an empty name are dropped.
    if (!current || eq == std::string::npos || eq == 0) continue;
    Value value;
    value.name = line.substr(0, eq);
    if (line.compare(eq, 7, "=dword:") == 0) {
      // strtoul reads hex digits up to the first other character; a value with no digits becomes 0
      // rather than dropping the line.
      value.number = uint32_t(std::strtoul(line.c_str() + eq + 7, nullptr, 16));
    } else if (line.size() >= eq + 3 && line[eq + 1] == '"' && line.back() == '"') {
      value.isText = true;
      if (!Unescape(line.substr(eq + 2, line.size() - eq - 3), &value.text)) continue;
    } else {
      continue;
    }
    // A later line with the same name, in any case, replaces the earlier one.
    current->values[Lower(value.name)] = std::move(value);
  }
  return tree;
}

// A write refused by the file system's permissions is "access denied", as the
// registry reports it; any other failure is a store that cannot be written.
uint32_t WriteFailure(int error) {
  return (error == EACCES || error == EPERM || error == EROFS) ? kKeyStoreAccessDenied : kKeyStoreWriteFailed;
}

uint32_t Save(const std::string& path, const Tree& tree) {
  if (path.empty()) return kKeyStoreWriteFailed;
  // Every folder on the way, as the configuration folder may not exist yet.
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    if (!MakeFolder(path.substr(0, slash))) return WriteFailure(errno);
  }
  std::ostringstream text;
  // The map is ordered by lower-case path, and a prefix sorts first, so every key is written
  // before the keys below it.
  for (const auto& entry : tree) {
    text << '[' << entry.second.name << "]\n";
    for (const auto& slot : entry.second.values) {
      const Value& value = slot.second;
      if (value.isText) {
        text << value.name << "=\"" << Escape(value.text) << "\"\n";
      } else {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%08x", value.number);
        text << value.name << "=dword:" << hex << '\n';
      }
    }
  }
  // Cleared so that a failure which sets no errno maps to kKeyStoreWriteFailed, not to a stale
  // permission error.
  errno = 0;
  return ReplaceFileAtomically(path, text.str(), 0600) ? kKeyStoreOk : WriteFailure(errno);
}

void AddWithParents(Tree* tree, const std::string& key) {
  size_t end = 0;
  do {
    // Each pass cuts at the next '\', so "A\B\C" adds "a", "a\b" and "a\b\c"; the last pass gets
    // npos and takes the whole key, keeping names already present.
    end = key.find('\\', end + 1);
    const std::string prefix = key.substr(0, end);
    Key& k = (*tree)[Lower(prefix)];
    if (k.name.empty()) k.name = prefix;
  } while (end != std::string::npos);
}

}  // namespace

// With no known configuration folder the path is "", and every write then fails with
// kKeyStoreWriteFailed in Save.
std::string KeyStore::DefaultPath() {
  const std::string config = UserConfigFolder();
  if (config.empty()) return "";
  return config + "/Tovana/keys.ini";
}

KeyStore::KeyStore(std::string path) : path_(std::move(path)) {}

uint32_t KeyStore::CreateKey(const std::string& key) {
  std::string k;
  if (!Normalise(key, &k)) return kKeyStoreBadName;
  std::lock_guard<std::mutex> lock(StoreLock());
  Tree tree = Load(path_);
  // An existing key is left as it is and the file is not rewritten.
  if (tree.count(Lower(k))) return kKeyStoreOk;
  AddWithParents(&tree, k);
  return Save(path_, tree);
}

uint32_t KeyStore::KeyExists(const std::string& key) const {
  std::string k;
  if (!Normalise(key, &k)) return kKeyStoreBadName;
  std::lock_guard<std::mutex> lock(StoreLock());
  return Load(path_).count(Lower(k)) ? kKeyStoreOk : kKeyStoreNotFound;
}

// Loads the file under the lock and copies the value into whichever out pointer matches isText;
// the other pointer may be null.
uint32_t KeyStore::Find(const std::string& key, const std::string& name, bool isText, uint32_t* number,
                        std::string* text) const {
  std::string k;
  if (!Normalise(key, &k) || !Storable(name)) return kKeyStoreBadName;
  std::lock_guard<std::mutex> lock(StoreLock());
  const Tree tree = Load(path_);
  const auto it = tree.find(Lower(k));
  if (it == tree.end()) return kKeyStoreNotFound;
  const auto v = it->second.values.find(Lower(name));
  if (v == it->second.values.end() || v->second.isText != isText) return kKeyStoreNotFound;
  if (isText)
    *text = v->second.text;
  else
    *number = v->second.number;
  return kKeyStoreOk;
}

uint32_t KeyStore::Store(const std::string& key, const std::string& name, bool isText, uint32_t number,
                         const std::string& text) {
  std::string k;
  // Unlike Find, this refuses an empty value name, so no value with an empty name is ever written.
  if (!Normalise(key, &k) || name.empty() || !Storable(name)) return kKeyStoreBadName;
  std::lock_guard<std::mutex> lock(StoreLock());
  Tree tree = Load(path_);
  AddWithParents(&tree, k);
  // operator[] creates the value slot when it is missing; AddWithParents has already made the key
  // and its parents.
  Value& slot = tree[Lower(k)].values[Lower(name)];
  if (slot.name.empty()) slot.name = name;
  slot.isText = isText;
  slot.number = isText ? 0 : number;
  slot.text = isText ? text : std::string();
  return Save(path_, tree);
}

uint32_t KeyStore::GetNumber(const std::string& key, const std::string& name, uint32_t* value) const {
  return Find(key, name, false, value, nullptr);
}

uint32_t KeyStore::SetNumber(const std::string& key, const std::string& name, uint32_t value) {
  return Store(key, name, false, value, std::string());
}

uint32_t KeyStore::GetString(const std::string& key, const std::string& name, std::string* value) const {
  return Find(key, name, true, nullptr, value);
}

uint32_t KeyStore::SetString(const std::string& key, const std::string& name, const std::string& value) {
  return Store(key, name, true, 0, value);
}

uint32_t KeyStore::DeleteTree(const std::string& key, const std::string& subkey) {
  std::string k;
  if (!Normalise(key, &k)) return kKeyStoreBadName;
  std::string target = k;
  if (!subkey.empty()) {
    std::string s;
    if (!Normalise(subkey, &s)) return kKeyStoreBadName;
    target = k + "\\" + s;
  }
  std::lock_guard<std::mutex> lock(StoreLock());
  Tree tree = Load(path_);
  const std::string lowTarget = Lower(target);
  if (!tree.count(lowTarget)) return kKeyStoreNotFound;
  // The trailing '\' keeps a sibling such as "a\bc" from matching when "a\b" is deleted.
  const std::string below = lowTarget + "\\";
  for (auto it = tree.begin(); it != tree.end();) {
    if (it->first.compare(0, below.size(), below) == 0)
      it = tree.erase(it);
    else
      ++it;
  }
  // With no subkey the key stays and only its values go, its subkeys having gone above; otherwise
  // the target key itself is removed.
  if (subkey.empty())
    tree[lowTarget].values.clear();
  else
    tree.erase(lowTarget);
  return Save(path_, tree);
}

}  // namespace platform
