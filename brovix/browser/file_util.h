#pragma once
// Small file and path helpers of the shell. Reading and writing refuse to run
// on the UI and IO threads, where blocking would stall the pages.
#include <cstddef>
#include <limits>
#include <string>

namespace client {
namespace file_util {

// False on the layer's UI or IO thread.
bool AllowFileIO();
// Reads the whole file (at most `max_size` bytes) into `contents` (may be
// null). False when it could not be read, or was longer than the limit: the
// first `max_size` bytes are kept then.
bool ReadFileToString(const std::string& path, std::string* contents,
                      size_t max_size = std::numeric_limits<size_t>::max());
// Bytes written, or -1 when the file could not be opened.
int WriteFile(const std::string& path, const char* data, int size);
// Joins with one "/" between the parts.
std::string JoinPath(const std::string& path1, const std::string& path2);
// The text after the last ".", or "" when there is none.
std::string GetFileExtension(const std::string& path);

}  // namespace file_util
}  // namespace client
