/*
 * Finds a reply's complete status line by code in the chosen constant table, and a media error's
 * text by index.
 */
#include "core/StatusLines.h"

namespace {

template <std::size_t N>
std::string_view FindIn(const StatusLine (&table)[N], int code) {
  std::string_view fallback;
  for (const StatusLine& row : table) {
    if (row.code == code) return row.line;
    // Unlisted codes get the table's 500 line; RTSP 101 returns "RTSP/1.0 500 Internal Server
    // Error".
    if (row.code == 500) fallback = row.line;
  }
  return fallback;
}

}  // namespace

std::string_view FindStatusLine(StatusLineSet set, int code) {
  switch (set) {
    case StatusLineSet::kHttp11:
      return FindIn(kStatusLinesHttp11, code);
    case StatusLineSet::kRtsp10:
      return FindIn(kStatusLinesRtsp10, code);
    case StatusLineSet::kHttp10:
      break;
  }
  return FindIn(kStatusLinesHttp10, code);
}

const char* MediaErrorText(int code) {
  if (code < 0 || code >= static_cast<int>(std::size(kMediaErrorTexts))) return nullptr;
  return kMediaErrorTexts[code];
}
