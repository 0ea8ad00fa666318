#pragma once
// A scripted stand-in for the Media SDK run time and for the adapter's video
// memory, injected through the encoder's call table and device factory. The
// fake encoder reads each submitted surface through the installed allocator,
// as a run time does, and answers with a small access unit naming the
// submission and the surface's first luma byte.
#include <cstdint>
#include <deque>
#include <vector>

#include "QSV/common_utils_vaapi.h"

namespace fakemfx {

struct State {
  // Script.
  mfxStatus initStatus = MFX_ERR_NONE;
  mfxVersion runtimeVersion{{35, 1}};
  mfxIMPL actualImplementation = MFX_IMPL_HARDWARE | MFX_IMPL_VIA_VAAPI;
  mfxStatus queryStatus = MFX_ERR_NONE;
  mfxStatus encodeInitStatus = MFX_ERR_NONE;
  std::deque<mfxStatus> encodeScript;  // answers before the run time takes a frame
  bool alwaysBusy = false;
  mfxU16 suggestedSurfaces = 2;
  mfxU16 readBackAsyncDepth = 1;
  mfxU16 bufferSizeInKB = 16;
  std::vector<uint8_t> sps{0, 0, 0, 1, 0x67, 0x4d, 0x40, 0x28};
  std::vector<uint8_t> pps{0, 0, 0, 1, 0x68, 0xee, 0x3c, 0x80};
  bool deviceOpens = true;

  // Record.
  std::vector<mfxIMPL> initImplementations;
  std::vector<mfxVersion> initVersions;
  int sessionsOpen = 0;
  mfxVideoParam initialised{};
  mfxFrameAllocator* allocator = nullptr;
  mfxHandleType handleType = static_cast<mfxHandleType>(0);
  mfxHDL handle = nullptr;
  int submissions = 0;  // frames the run time took
  int asyncCalls = 0;   // every EncodeFrameAsync
  int devicesMade = 0;
  int devicesAlive = 0;
  int openAdapter = -1;
};

State& Fake();
// Script and record back to their defaults.
void Reset();
// A runtime of the fake call table and fake devices.
QsvRuntime Runtime();

// Bytes of the fake's access unit for a submission.
constexpr size_t kUnitSize = 7;

}  // namespace fakemfx
