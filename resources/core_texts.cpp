/*
 * Looks up core texts by exact file name in the generated table, by linear scan, and copies one
 * out.
 */
#include "resources/core_texts.h"

#include <cstring>

#include "resources/embedded_tables.h"

namespace resources {

const EmbeddedResource* FindCoreText(const char* file) {
  if (file == nullptr) return nullptr;
  for (std::size_t i = 0; i < kCoreTextsCount; ++i) {
    if (std::strcmp(kCoreTexts[i].file, file) == 0) return &kCoreTexts[i];
  }
  return nullptr;
}

bool LoadCoreText(const char* file, std::string& out) {
  const EmbeddedResource* text = FindCoreText(file);
  // An empty text fails the same way as an unknown name.
  if (text == nullptr || text->data == nullptr || text->size == 0) return false;
  out.assign(reinterpret_cast<const char*>(text->data), text->size);
  return true;
}

}  // namespace resources
