#pragma once
// Numbered values of our own that Windows programs keep in the registry,
// kept instead in one file of ours ("keys.ini" under the program's
// configuration folder, mode 0600, rewritten atomically). Keys are paths of
// names joined by '\', matched without regard to ASCII case; values are
// 32-bit numbers or texts (any bytes; UTF-8 by convention). A value is found
// only as the kind it was written as. Results are Windows error numbers,
// since the callers log and compare them: 0 success, 2 no such key or value,
// 5 the file system refused the write (access denied), 87 a name that cannot
// be stored, 1021 the store cannot be written for another reason.
#include <cstdint>
#include <mutex>
#include <string>

namespace platform {

constexpr uint32_t kKeyStoreOk = 0;
constexpr uint32_t kKeyStoreNotFound = 2;
constexpr uint32_t kKeyStoreAccessDenied = 5;
constexpr uint32_t kKeyStoreBadName = 87;
constexpr uint32_t kKeyStoreWriteFailed = 1021;

class KeyStore {
 public:
  // <configuration folder>/Tovana/keys.ini; "" when no folder is known.
  static std::string DefaultPath();

  // Opens nothing: each call reads the file afresh.
  explicit KeyStore(std::string path = DefaultPath());

  // Creates the key (and its parents) unless it exists.
  uint32_t CreateKey(const std::string& key);
  // kKeyStoreOk when the key exists.
  uint32_t KeyExists(const std::string& key) const;
  uint32_t GetNumber(const std::string& key, const std::string& name, uint32_t* value) const;
  // Creates the key when needed.
  uint32_t SetNumber(const std::string& key, const std::string& name, uint32_t value);
  uint32_t GetString(const std::string& key, const std::string& name, std::string* value) const;
  // Creates the key when needed.
  uint32_t SetString(const std::string& key, const std::string& name, const std::string& value);
  // Deletes `subkey` below `key` with everything under it; an empty subkey
  // deletes everything below `key` (its values too) and keeps the key itself.
  uint32_t DeleteTree(const std::string& key, const std::string& subkey);

  const std::string& path() const { return path_; }

 private:
  uint32_t Find(const std::string& key, const std::string& name, bool isText, uint32_t* number,
                std::string* text) const;
  uint32_t Store(const std::string& key, const std::string& name, bool isText, uint32_t number,
                 const std::string& text);

  const std::string path_;
};

}  // namespace platform
