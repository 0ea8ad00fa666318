/*
 * Binds the encoder's call table to the Media SDK dispatcher's exported functions.
 */
#include "QSV/mfx_api.h"

const MfxApi& DispatcherApi() {
  // Built once, on first call; the entries follow the order of MfxApi's members.
  static const MfxApi api = {
      MFXInit,
      MFXClose,
      MFXQueryIMPL,
      MFXQueryVersion,
      MFXVideoCORE_SetHandle,
      MFXVideoCORE_SetFrameAllocator,
      MFXVideoCORE_SyncOperation,
      MFXVideoENCODE_Query,
      MFXVideoENCODE_QueryIOSurf,
      MFXVideoENCODE_Init,
      MFXVideoENCODE_GetVideoParam,
      MFXVideoENCODE_EncodeFrameAsync,
      MFXVideoENCODE_Close,
  };
  return api;
}
