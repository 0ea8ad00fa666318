#include "core/JsonRpcWords.h"

namespace {

// Exact byte comparison over the first `rows` rows; a string_view compares
// length first, so an embedded NUL or a trailing blank never matches.
int FindRow(const char* const* table, int rows, std::string_view text) {
  for (int row = 0; row < rows; ++row) {
    if (text == table[row]) return row;
  }
  return -1;
}

}  // namespace

int FindReceivedMethod(std::string_view method) { return FindRow(kReceivedMethods, kReceivedMethodLookupRows, method); }

int FindFunctionKey(std::string_view name) { return FindRow(kFunctionKeyNames, kFunctionKeyLookupRows, name); }
