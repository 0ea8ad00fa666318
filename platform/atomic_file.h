#pragma once
// Whole-file reads and crash-safe rewrites.
#include <sys/types.h>

#include <string>

namespace platform {

// Reads the whole file into `out`. False when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::string* out);

// Why a file that should be the user's own was not read.
enum class PrivateFile {
  kRead,        // read into `out`
  kAbsent,      // no such file
  kLink,        // a symbolic link (never followed)
  kNotRegular,  // a FIFO, device, socket or folder (never read, so never waited on)
  kOtherOwner,  // owned by another user
  kUnreadable,  // it could not be opened or read
};

// Reads a file that holds a secret or settings only when it is a regular
// file of the effective user's, opened without following a link and
// without waiting for a writer. `out` is left as it was unless kRead.
PrivateFile ReadPrivateFile(const std::string& path, std::string* out);

// What was wrong for the log ("is a symbolic link"); "" for kRead.
const char* PrivateFileText(PrivateFile outcome);

// Replaces the file with `data`: writes a temporary file beside it with the
// given mode, fsyncs it, renames it over the old file and fsyncs the folder.
// A link at `path` is replaced, never followed.
// On any failure the old file is left as it was and false is returned.
bool ReplaceFileAtomically(const std::string& path, const std::string& data, mode_t mode);

}  // namespace platform
