#pragma once
// The update check: reads the appcast (an RSS feed of releases) and, when it
// names a version newer than the program's, tells the user in a dialog whose
// link opens the release notes in the desktop's browser. It never downloads
// or runs anything.
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace tovana {

// The newest release an appcast lists.
struct AppcastRelease {
  std::string version;    // sparkle:version (or the enclosure's)
  std::string title;      // the item's title
  std::string notes_url;  // sparkle:releaseNotesLink, else the item's link (http or https only)
};

// The release with the highest version; false when the feed names none.
bool NewestRelease(const std::string& appcast, AppcastRelease* release);

// True when dotted version `a` is above `b` ("1.10" > "1.9"; missing parts are 0).
bool IsNewerVersion(const std::string& a, const std::string& b);

// Reads the appcast at `url` (http or https, with a time-out) and returns in
// `release` a release newer than `current`; false when there is none or the
// feed cannot be read.
bool FetchNewerRelease(const std::string& url, const std::string& current, AppcastRelease* release);

// Fetches the appcast from GetServerUrl<UpdateUrl> on a thread of its own
// and shows the dialog on the main thread, over `parent` while it lives.
// The fetch has a time-out; a failure only goes to the log.
void StartUpdateCheck(GtkWidget* parent);

// Ends a check still running (joins its thread); for the program's end.
void StopUpdateCheck();

}  // namespace tovana
