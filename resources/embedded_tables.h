#pragma once
// The tables that embed_resources.py generates, one per list file. Only the
// lookups of this folder read them.
#include <cstddef>

#include "resources/embedded_file.h"

namespace resources {

extern const EmbeddedResource kCoreTexts[];  // core_texts.list
extern const std::size_t kCoreTextsCount;
extern const EmbeddedResource kShellFiles[];  // embedded.list
extern const std::size_t kShellFilesCount;

}  // namespace resources
