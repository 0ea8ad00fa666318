#pragma once
// Xlib's default error handler ends the process. Ours records the error for
// the thread whose request failed, so each caller can tell its request went
// wrong: clear LastXError(), make the request, XSync, read LastXError().
namespace platform {

// Installs the recording handler for the whole process (once).
void InstallXErrorRecorder();
// The calling thread's last X error code; 0 when none since it was cleared.
int& LastXError();

}  // namespace platform
