#pragma once
// The ini dialect of the settings file and the embedded ini texts.
//
// Reading: every line is trimmed; empty lines and lines starting with ';' or
// '#' are skipped; "[name]" opens a section (text after the ']' is ignored);
// "key=value" holds a value, both trimmed. Keys before the first section are
// top-level keys; one may share its name with a section. An unclosed '[', a
// line without '=', an empty key, a section that occurs twice or a key that
// occurs twice in one place make the whole text malformed.
//
// Writing: top-level keys, then every section in the order in which it first
// appeared, each followed by its keys in the order in which they first
// appeared; lines end with CR LF; values are written as they are, so only
// entries that read back unchanged are taken (see Unwritable).
#include <optional>
#include <string>
#include <utility>
#include <vector>

class IniTree {
 public:
  using Entries = std::vector<std::pair<std::string, std::string>>;

  // nullopt when the text is malformed.
  static std::optional<IniTree> Parse(const std::string& text);

  // The value of `key` in `section` ("" = top level), or null.
  const std::string* Find(const std::string& section, const std::string& key) const;
  // Why the entry would not read back as it is written, or null when it
  // would. A section name ("" = top level) may not hold ']' or a line break
  // nor begin or end with a blank; a key may not be empty, begin with '[',
  // ';' or '#', hold '=' or a line break, nor begin or end with a blank; a
  // value may not hold a line break nor begin or end with a blank.
  static const char* Unwritable(const std::string& section, const std::string& key, const std::string& value);
  // Sets the value, appending the section and the key when they are new.
  // False, and the tree unchanged, for an entry that is Unwritable.
  bool Put(const std::string& section, const std::string& key, const std::string& value);
  // The keys of a section in file order, or null when there is no such section.
  const Entries* Section(const std::string& section) const;

  std::string Write() const;

 private:
  Entries* MutableSection(const std::string& section, bool create);

  Entries top_level_;
  std::vector<std::pair<std::string, Entries>> sections_;
};
