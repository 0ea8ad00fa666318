#pragma once
// Whole-file reads and crash-safe rewrites.
#include <sys/types.h>

#include <string>

namespace platform {

// Reads the whole file into `out`. False when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string* out);

// Replaces the file with `data`: writes a temporary file beside it with the
// given mode, fsyncs it, renames it over the old file and fsyncs the folder.
// On any failure the old file is left as it was and false is returned.
bool ReplaceFileAtomically(const std::string& path, const std::string& data, mode_t mode);

}  // namespace platform
