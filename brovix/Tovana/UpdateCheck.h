#pragma once
// The update check: reads the appcast (an RSS feed of releases) and, when it
// names a version newer than the program's, tells the user in a dialog whose
// link opens the release notes in the desktop's browser. A check the user
// asked for also says when the program is up to date or the feed could not
// be read. It never downloads or runs anything.
#include <string>

typedef struct _GtkWidget GtkWidget;
class HttpCancel;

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

// What a check found.
enum class UpdateOutcome { kNewer, kUpToDate, kFailed };

// Reads the appcast at `url` (http or https, with a time-out, which `cancel`
// may end early); with kNewer `release` is a release newer than `current`,
// with kUpToDate the newest the feed lists; kFailed when the feed cannot be
// read or names no release.
UpdateOutcome CheckAppcast(const std::string& url, const std::string& current, AppcastRelease* release,
                           HttpCancel* cancel = nullptr);

// CheckAppcast's kNewer.
bool FetchNewerRelease(const std::string& url, const std::string& current, AppcastRelease* release);

// Which outcomes a check shows: the start-up check only a newer release (the
// others go to the log), a check the user asked for every one.
enum class UpdateReport { kNewerOnly, kEveryOutcome };

// Fetches the appcast from GetServerUrl<UpdateUrl> on a thread of its own
// and shows the outcome on the main thread, over the main window while it
// lives. The fetch has a time-out. While a check runs, another start only
// widens what the running one shows.
void StartUpdateCheck(GtkWidget* parent, UpdateReport report = UpdateReport::kNewerOnly);

// Ends a check still running at once (its fetch is cancelled, and a fetch
// so cut short shows nothing) and joins its thread; for the program's end.
void StopUpdateCheck();

}  // namespace tovana
