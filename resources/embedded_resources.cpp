/*
 * Finds an embedded file by resource number, searching both generated tables.
 */
#include "resources/embedded_resources.h"

#include "resources/embedded_tables.h"

namespace resources {
namespace {

const EmbeddedResource* FindByNumber(const EmbeddedResource* rows, std::size_t count, int number) {
  for (std::size_t i = 0; i < count; ++i) {
    if (rows[i].number == number) return &rows[i];
  }
  return nullptr;
}

}  // namespace

const EmbeddedResource* FindEmbeddedResource(int number) {
  // Core texts are searched first, so a number present in both tables resolves to the core entry.
  if (const EmbeddedResource* text = FindByNumber(kCoreTexts, kCoreTextsCount, number)) return text;
  return FindByNumber(kShellFiles, kShellFilesCount, number);
}

}  // namespace resources
