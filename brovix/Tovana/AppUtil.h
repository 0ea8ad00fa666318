#pragma once
// Utilities the page handlers and the entry point share: the main browser
// and window, analytics reports, and the folders of "uninstall".
#include <cstdint>
#include <string>

#include "cef/cef_browser.h"

class HttpCancel;

namespace tovana {

// Set once the main window is asked to close; never cleared. From then on
// GetMainBrowser yields none, so late engine events run no script in a
// closing page.
void SetMainWindowClosing();
bool IsMainWindowClosing();

// The active root window's browser; none while closing, without a window, or
// on any failure. From any thread.
CefRefPtr<CefBrowser> GetMainBrowser();
// The active root window's frame, null without one.
GtkWidget* GetMainWindowHandle();
// The X window of the active root window's frame, 0 without one (on the
// main thread).
uintptr_t GetMainWindowId();
// Shows the active root window normally (on the main thread).
void ShowMainWindow();

// Page analytics: scripts run in the main browser's main frame, only when
// TOVANA_PREFER.GA_FOR_APP is "1". The texts are quoted for JavaScript.
void GACreate();
void GASendScreenView(const std::string& screen_name);
void GASendEvent(const std::string& category, const std::string& action);

// The analytics event of a connected receiver, sent over HTTP when
// TOVANA_PREFER.GA_FOR_DONGLE is "1" and the receiver's name ends in a
// separator and eight hexadecimal digits; blocks for the request. The
// endpoint is Tovana.GACollectUrl and the tracking id
// Tovana.GADongleTrackingID (defaults: the public collect endpoint and the
// product's id). Query values are URL-escaped; `extra` goes in as the second
// custom dimension ("cd2"). Cancelling `cancel` ends the request.
void GASendDongleEvent(const std::string& receiver_name, const std::string& client_id, const std::string& version,
                       const std::string& extra, HttpCancel* cancel = nullptr);
// The application name a receiver name reports (the name up to and
// including the separator before the eight hexadecimal digits), "" when the
// name has no such end.
std::string DongleAppName(const std::string& receiver_name);

// Removes the folder and everything in it. Symbolic links are removed, never
// followed, so nothing outside the folder is touched; `path` itself may not
// be a link. True when the folder is gone.
bool DeleteFolder(const std::wstring& path);

// "uninstall": the cache folder ($XDG_CACHE_HOME/Tovana), then the settings
// folder when its path is known. A failure goes on to the next folder.
void Uninstall();
// The same over the given folders ("" for one that is unknown).
void UninstallFolders(const std::string& cache_folder, const std::string& settings_folder);

}  // namespace tovana
