#pragma once
// The Media SDK calls the Quick Sync encoder makes, as one table. The program
// uses the dispatcher's own functions (DispatcherApi); a test hands the
// encoder a table of its own to play the run time.
#include <mfxvideo.h>

struct MfxApi {
  mfxStatus (*Init)(mfxIMPL implementation, mfxVersion* version, mfxSession* session);
  mfxStatus (*Close)(mfxSession session);
  mfxStatus (*QueryIMPL)(mfxSession session, mfxIMPL* implementation);
  mfxStatus (*QueryVersion)(mfxSession session, mfxVersion* version);
  mfxStatus (*SetHandle)(mfxSession session, mfxHandleType type, mfxHDL handle);
  mfxStatus (*SetFrameAllocator)(mfxSession session, mfxFrameAllocator* allocator);
  mfxStatus (*SyncOperation)(mfxSession session, mfxSyncPoint syncPoint, mfxU32 waitMs);
  mfxStatus (*EncodeQuery)(mfxSession session, mfxVideoParam* in, mfxVideoParam* out);
  mfxStatus (*EncodeQueryIOSurf)(mfxSession session, mfxVideoParam* params, mfxFrameAllocRequest* request);
  mfxStatus (*EncodeInit)(mfxSession session, mfxVideoParam* params);
  mfxStatus (*EncodeGetVideoParam)(mfxSession session, mfxVideoParam* params);
  mfxStatus (*EncodeFrameAsync)(mfxSession session, mfxEncodeCtrl* control, mfxFrameSurface1* surface,
                                mfxBitstream* bitstream, mfxSyncPoint* syncPoint);
  mfxStatus (*EncodeClose)(mfxSession session);
};

// The Intel Media SDK dispatcher (libmfx), which finds and loads the run time.
const MfxApi& DispatcherApi();

// On Linux the hardware run time reaches the adapter through VA-API only.
constexpr mfxIMPL kQsvHardwareViaVaapi = MFX_IMPL_HARDWARE_ANY | MFX_IMPL_VIA_VAAPI;
