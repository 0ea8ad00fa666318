#pragma once
// What a Quick Sync session needs around the Media SDK: the one adapter device
// all sessions share, the session set-up that hands it to the run time, and
// the external frame allocator that keeps the encoder's input surfaces in the
// adapter's video memory (VA surfaces). Everything runs on the thread that
// drives the session; the shared bookkeeping takes a short lock of its own.
#include <functional>
#include <memory>

#include "QSV/mfx_api.h"
#include "platform/video_memory.h"

using VideoMemoryDeviceFactory = std::function<std::unique_ptr<platform::VideoMemoryDevice>()>;

// What Quick Sync sessions are made with.
struct QsvRuntime {
  const MfxApi* api = &DispatcherApi();
  VideoMemoryDeviceFactory makeDevice = platform::MakeVaapiVideoMemoryDevice;
  // A submission that keeps answering "device busy" for this long fails the
  // frame instead of holding the capture thread.
  int busyLimitMs = 60000;
};

// The report text of a Media SDK status ("Could not allocate memory." for
// -4), or null for a status without one.
const char* QsvStatusReportText(mfxStatus status);
// Prints "\n <text> <source path> <line>\n" to standard output ("No error."
// alone for success, "Error code %d,\t%s\t%d\n\n" for a status without text).
void QsvStatusReport(mfxStatus status, const char* sourcePath, int line);

// Initialises session with implementation and version, opens the shared
// device on first use (on the adapter the run time chose), gives its handle to
// the session and installs allocator (filled here, pthis = the session).
mfxStatus SessionInitialize(const QsvRuntime& runtime, mfxIMPL implementation, mfxVersion version, mfxSession* session,
                            mfxFrameAllocator* allocator);

// The shared device's run-time handle, null while none is open.
void* QsvSharedDeviceHandle();
// Closes the shared device; the next session opens it again.
void VaDeviceRelease();

// The allocator's callbacks.
mfxStatus VaFrameAlloc(mfxHDL pthis, mfxFrameAllocRequest* request, mfxFrameAllocResponse* response);
mfxStatus VaFrameLock(mfxHDL pthis, mfxMemId mid, mfxFrameData* data);
mfxStatus VaFrameUnlock(mfxHDL pthis, mfxMemId mid, mfxFrameData* data);
mfxStatus VaFrameHandleGet(mfxHDL pthis, mfxMemId mid, mfxHDL* handle);
mfxStatus VaFrameFree(mfxHDL pthis, mfxFrameAllocResponse* response);
