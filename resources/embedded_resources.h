#pragma once
// The program's embedded files: pages, scripts and ini texts compiled in at
// build time from the lists in resources/ (embedded.list and core_texts.list).
#include "resources/embedded_file.h"

namespace resources {

// The resource with that number, or null. The bytes live as long as the
// program and are never written.
const EmbeddedResource* FindEmbeddedResource(int number);

}  // namespace resources
