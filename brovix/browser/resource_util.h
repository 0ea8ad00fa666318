#pragma once
// The program's embedded pages, scripts and ini texts, found by file name.
#include <cstddef>
#include <string>

namespace client {

// Resource number of a file name (exact, case-sensitive), 0 for a name that
// is in no row of the table.
int FindResourceIdByName(const char* name);

// The bytes of an embedded resource. They stay valid and unchanged for the
// life of the process. False when the resource is missing or empty.
bool LockEmbeddedResource(int id, const unsigned char** start, std::size_t* size);

// Replaces `out` with an exact copy of the named resource's bytes. On failure
// (unknown name, missing or empty resource) `out` is left as it was.
bool LoadBinaryResource(const char* name, std::string& out);

}  // namespace client
