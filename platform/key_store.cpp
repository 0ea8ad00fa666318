#include "platform/key_store.h"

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
    if (part.empty()) continue;
    if (!result.empty()) result += '\\';
    result += part;
  }
  if (result.empty() || !Storable(result)) return false;
  *out = result;
  return true;
}

struct Key {
  std::string name;  // as first written
  std::map<std::string, std::pair<std::string, uint32_t>> values;  // lower name -> (name, value)
};
using Tree = std::map<std::string, Key>;  // lower path -> key

Tree Load(const std::string& path) {
  Tree tree;
  std::string text;
  if (!ReadWholeFile(path, &text)) return tree;
  std::istringstream lines(text);
  std::string line;
  Key* current = nullptr;
  while (std::getline(lines, line)) {
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
      const std::string name = line.substr(1, line.size() - 2);
      Key& key = tree[Lower(name)];
      key.name = name;
      current = &key;
      continue;
    }
    const size_t eq = line.find("=dword:");
    if (!current || eq == std::string::npos || eq == 0) continue;
    const std::string name = line.substr(0, eq);
    const uint32_t value = uint32_t(std::strtoul(line.c_str() + eq + 7, nullptr, 16));
    current->values[Lower(name)] = {name, value};
  }
  return tree;
}

bool Save(const std::string& path, const Tree& tree) {
  if (path.empty()) return false;
  // Every folder on the way, as the configuration folder may not exist yet.
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    if (!MakeFolder(path.substr(0, slash))) return false;
  }
  std::ostringstream text;
  for (const auto& entry : tree) {
    text << '[' << entry.second.name << "]\n";
    for (const auto& value : entry.second.values) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%08x", value.second.second);
      text << value.second.first << "=dword:" << hex << '\n';
    }
  }
  return ReplaceFileAtomically(path, text.str(), 0600);
}

void AddWithParents(Tree* tree, const std::string& key) {
  size_t end = 0;
  do {
    end = key.find('\\', end + 1);
    const std::string prefix = key.substr(0, end);
    Key& k = (*tree)[Lower(prefix)];
    if (k.name.empty()) k.name = prefix;
  } while (end != std::string::npos);
}

}  // namespace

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
  if (tree.count(Lower(k))) return kKeyStoreOk;
  AddWithParents(&tree, k);
  return Save(path_, tree) ? kKeyStoreOk : kKeyStoreWriteFailed;
}

uint32_t KeyStore::KeyExists(const std::string& key) const {
  std::string k;
  if (!Normalise(key, &k)) return kKeyStoreBadName;
  std::lock_guard<std::mutex> lock(StoreLock());
  return Load(path_).count(Lower(k)) ? kKeyStoreOk : kKeyStoreNotFound;
}

uint32_t KeyStore::GetNumber(const std::string& key, const std::string& name, uint32_t* value) const {
  std::string k;
  if (!Normalise(key, &k) || !Storable(name)) return kKeyStoreBadName;
  std::lock_guard<std::mutex> lock(StoreLock());
  const Tree tree = Load(path_);
  const auto it = tree.find(Lower(k));
  if (it == tree.end()) return kKeyStoreNotFound;
  const auto v = it->second.values.find(Lower(name));
  if (v == it->second.values.end()) return kKeyStoreNotFound;
  *value = v->second.second;
  return kKeyStoreOk;
}

uint32_t KeyStore::SetNumber(const std::string& key, const std::string& name, uint32_t value) {
  std::string k;
  if (!Normalise(key, &k) || name.empty() || !Storable(name)) return kKeyStoreBadName;
  std::lock_guard<std::mutex> lock(StoreLock());
  Tree tree = Load(path_);
  AddWithParents(&tree, k);
  auto& slot = tree[Lower(k)].values[Lower(name)];
  if (slot.first.empty()) slot.first = name;
  slot.second = value;
  return Save(path_, tree) ? kKeyStoreOk : kKeyStoreWriteFailed;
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
  const std::string below = lowTarget + "\\";
  for (auto it = tree.begin(); it != tree.end();) {
    if (it->first.compare(0, below.size(), below) == 0) it = tree.erase(it);
    else ++it;
  }
  if (subkey.empty()) tree[lowTarget].values.clear();
  else tree.erase(lowTarget);
  return Save(path_, tree) ? kKeyStoreOk : kKeyStoreWriteFailed;
}

}  // namespace platform
