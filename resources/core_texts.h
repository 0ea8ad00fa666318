#pragma once
// The embedded texts the core services read themselves: the application
// information, the feature switches and the page script whose version the
// preference store keeps. They form a library of their own that links
// nothing, so core reads them without depending on the shell; the shell's
// table (embedded_resources.h) serves the same bytes by number.
#include <string>

#include "resources/embedded_file.h"

namespace resources {

// The text embedded from that file name of core_texts.list (exact,
// case-sensitive), or null.
const EmbeddedResource* FindCoreText(const char* file);

// Replaces `out` with an exact copy of the named text. On failure (a name
// that is not a core text, or an empty text) `out` is left as it was.
bool LoadCoreText(const char* file, std::string& out);

}  // namespace resources
