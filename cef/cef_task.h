#pragma once
// Tasks for the layer's named threads: the UI thread (the GLib main loop of
// the thread that initialised the layer), IO (the resource manager's
// providers) and FILE (blocking file work). Posting is allowed from any
// thread; a task posted after shutdown is dropped.
#include <functional>

#include "cef/cef_ref.h"

enum CefThreadId { TID_UI, TID_IO, TID_FILE };

class CefTask : public CefBaseRefCounted {
 public:
  virtual void Execute() = 0;
};

// A task that runs the closure.
CefRefPtr<CefTask> CefCreateClosureTask(std::function<void()> closure);

bool CefPostTask(CefThreadId thread, CefRefPtr<CefTask> task);
bool CefPostDelayedTask(CefThreadId thread, CefRefPtr<CefTask> task, long long delay_ms);
// True on that thread (the UI thread only once the layer is initialised).
bool CefCurrentlyOn(CefThreadId thread);

// A base for objects that must end on the UI thread, whichever thread lets
// them go last (a task on the IO thread, a proxy or relay worker): there
// their destructors may join threads and tell windows, as the UI thread's
// own work does. Released elsewhere, the object is handed to the UI thread
// and ends when its loop runs next, or in the layer's shutdown, which runs
// every object handed over before it returns; it ends at once where no UI
// thread runs (before the layer starts, after it has shut down).
class CefDeleteOnUiThread : public virtual CefBaseRefCounted {
 protected:
  void Destroy() const override;
};

namespace cef_internal {
// Starts the IO and FILE threads and takes the calling thread as the UI thread.
void StartTaskThreads();
// Runs what the IO and FILE threads still hold, then joins them; then runs
// what the UI thread was handed and closes it to further tasks (on the UI
// thread).
void StopTaskThreads();

// True on the UI thread. Elsewhere the caller was about to touch GTK or
// WebKit off their thread, a fault of the layer: it is counted and logged as
// a GLib critical, and the caller must leave GTK and WebKit alone. Always
// on: it costs two atomic loads.
bool RequireUiThread(const char* method);
// How many such calls this process made.
int OffUiThreadCalls();

// Test executables may define this: it runs inside a post to the UI thread,
// after the post found the thread open and before it hands the task over.
// The program defines none.
void AfterUiPostCheck() __attribute__((weak));
// Test executables may define this too: it runs in a post to the UI thread
// once the task is handed over and the post's lock let go, while the post
// still holds the task. The program defines none.
void AfterUiPostAttach() __attribute__((weak));
}  // namespace cef_internal
