/*
 * Parse walks the text one line at a time and appends each entry to whichever Entries vector the
 * last section header picked, so sections and keys keep the order in which they first appeared.
 * Sections and entries are vectors of pairs, so every lookup is a linear scan by exact name.
 * MutableSection is the one lookup path behind Section, Find and Put. Put refuses any entry
 * Unwritable rejects, which lets Write emit names and values verbatim.
 */
#include "core/IniTree.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string Trim(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

bool HasOuterBlank(const std::string& text) { return !text.empty() && (IsBlank(text.front()) || IsBlank(text.back())); }

bool HasKey(const IniTree::Entries& entries, const std::string& key) {
  for (const auto& entry : entries) {
    if (entry.first == key) return true;
  }
  return false;
}

}  // namespace

std::optional<IniTree> IniTree::Parse(const std::string& text) {
  IniTree tree;
  Entries* current = &tree.top_level_;
  size_t start = 0;
  // Using <= also reads a last line with no trailing '\n'. For "a=1\n" (size 4), the first pass
  // takes "a=1" and sets start to 4; the second pass takes an empty line and sets start to 5,
  // which ends the loop. Empty text yields an empty tree.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    // Trim also strips the '\r' of a CR LF ending.
    const std::string line = Trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      if (close == std::string::npos) return std::nullopt;
      const std::string name = Trim(line.substr(1, close - 1));
      for (const auto& section : tree.sections_) {
        if (section.first == name) return std::nullopt;
      }
      tree.sections_.emplace_back(name, Entries{});
      // Re-pointed after every emplace_back, because adding a section may move the earlier Entries
      // vectors.
      current = &tree.sections_.back().second;
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string::npos || equals == 0) return std::nullopt;
    const std::string key = Trim(line.substr(0, equals));
    if (key.empty() || HasKey(*current, key)) return std::nullopt;
    current->emplace_back(key, Trim(line.substr(equals + 1)));
  }
  return tree;
}

IniTree::Entries* IniTree::MutableSection(const std::string& section, bool create) {
  // The empty name always means the top level, so create never adds a section named "".
  if (section.empty()) return &top_level_;
  for (auto& entry : sections_) {
    if (entry.first == section) return &entry.second;
  }
  if (!create) return nullptr;
  sections_.emplace_back(section, Entries{});
  // The pointer stays valid only until the next section is appended.
  return &sections_.back().second;
}

const IniTree::Entries* IniTree::Section(const std::string& section) const {
  // The const_cast does no harm: with create false, MutableSection only searches and never changes
  // the tree.
  return const_cast<IniTree*>(this)->MutableSection(section, false);
}

const std::string* IniTree::Find(const std::string& section, const std::string& key) const {
  const Entries* entries = Section(section);
  if (entries == nullptr) return nullptr;
  for (const auto& entry : *entries) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

const char* IniTree::Unwritable(const std::string& section, const std::string& key, const std::string& value) {
  // Each rule keeps a line from reading as something else: a section line
  // ends at its first ']', reading trims every name and value, and a key
  // line that begins with '[', ';' or '#' reads as a section or a comment.
  if (section.find(']') != std::string::npos) return "the section name holds ']'";
  if (HasLineBreak(section)) return "the section name holds a line break";
  if (HasOuterBlank(section)) return "the section name begins or ends with a blank";
  if (key.empty()) return "the key is empty";
  if (key[0] == '[' || key[0] == ';' || key[0] == '#') return "the key begins with '[', ';' or '#'";
  if (key.find('=') != std::string::npos) return "the key holds '='";
  if (HasLineBreak(key)) return "the key holds a line break";
  if (HasOuterBlank(key)) return "the key begins or ends with a blank";
  if (HasLineBreak(value)) return "the value holds a line break";
  if (HasOuterBlank(value)) return "the value begins or ends with a blank";
  return nullptr;
}

bool IniTree::Put(const std::string& section, const std::string& key, const std::string& value) {
  // Checked before MutableSection, so a rejected entry leaves no newly created empty section
  // behind.
  if (Unwritable(section, key, value) != nullptr) return false;
  Entries* entries = MutableSection(section, true);
  for (auto& entry : *entries) {
    if (entry.first == key) {
      entry.second = value;
      return true;
    }
  }
  entries->emplace_back(key, value);
  return true;
}

std::string IniTree::Write() const {
  std::string out;
  // Top-level keys go first, because on reading only lines before the first header land in
  // top_level_.
  for (const auto& entry : top_level_) out += entry.first + "=" + entry.second + "\r\n";
  for (const auto& section : sections_) {
    out += "[" + section.first + "]\r\n";
    for (const auto& entry : section.second) out += entry.first + "=" + entry.second + "\r\n";
  }
  return out;
}
