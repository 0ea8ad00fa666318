/*
 * Implements a scripted Media SDK call table and a memory-backed video device over one
 * process-wide State, which tests script beforehand and inspect afterwards. Entry points either
 * record their arguments into that State or answer from it. Encoding needs Init, then
 * SetFrameAllocator, then EncodeFrameAsync: each taken submission reads the surface's first luma
 * byte back through the allocator the encoder installed, and writes a seven-byte unit numbering
 * the submission. Runtime() hands the call table and a device factory to the encoder, and Reset()
 * restores the defaults between tests.
 */
#include "tests/QSV/fake_mfx.h"

#include <cstdint>
#include <cstring>
#include <map>

namespace fakemfx {
namespace {

// The State is allocated once and never deleted, so references returned by Fake() stay valid even
// during static destruction.
State& Storage() {
  static State* state = new State();
  return *state;
}

// The session handle is only ever compared, never dereferenced.
mfxSession SessionToken() { return reinterpret_cast<mfxSession>(static_cast<uintptr_t>(0x5e55)); }

// Records the request before looking at the scripted status, so failed probes still show. A
// negative status returns without counting a session or writing *session; zero or a positive
// warning counts one, hands out the token and returns that same status.
mfxStatus Init(mfxIMPL implementation, mfxVersion* version, mfxSession* session) {
  State& s = Fake();
  s.initImplementations.push_back(implementation);
  s.initVersions.push_back(*version);
  if (s.initStatus < MFX_ERR_NONE) return s.initStatus;
  ++s.sessionsOpen;
  *session = SessionToken();
  return s.initStatus;
}

mfxStatus Close(mfxSession) {
  --Fake().sessionsOpen;
  return MFX_ERR_NONE;
}

mfxStatus QueryIMPL(mfxSession, mfxIMPL* implementation) {
  *implementation = Fake().actualImplementation;
  return MFX_ERR_NONE;
}

mfxStatus QueryVersion(mfxSession, mfxVersion* version) {
  *version = Fake().runtimeVersion;
  return MFX_ERR_NONE;
}

mfxStatus SetHandle(mfxSession, mfxHandleType type, mfxHDL handle) {
  Fake().handleType = type;
  Fake().handle = handle;
  return MFX_ERR_NONE;
}

mfxStatus SetFrameAllocator(mfxSession, mfxFrameAllocator* allocator) {
  Fake().allocator = allocator;
  return MFX_ERR_NONE;
}

// Output is written synchronously by EncodeFrameAsync, so a sync point it handed out is already
// complete.
mfxStatus SyncOperation(mfxSession, mfxSyncPoint syncPoint, mfxU32) {
  return syncPoint ? MFX_ERR_NONE : MFX_ERR_NULL_PTR;
}

mfxStatus EncodeQuery(mfxSession, mfxVideoParam*, mfxVideoParam*) { return Fake().queryStatus; }

mfxStatus EncodeQueryIOSurf(mfxSession, mfxVideoParam* params, mfxFrameAllocRequest* request) {
  request->Info = params->mfx.FrameInfo;
  request->NumFrameMin = Fake().suggestedSurfaces;
  request->NumFrameSuggested = Fake().suggestedSurfaces;
  request->Type = MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_DXVA2_DECODER_TARGET;
  return MFX_ERR_NONE;
}

mfxStatus EncodeInit(mfxSession, mfxVideoParam* params) {
  Fake().initialised = *params;
  return Fake().encodeInitStatus;
}

// The caller's header buffers must hold the scripted bytes; with the defaults that is 8 bytes
// each, and both sizes are set to 8.
mfxStatus EncodeGetVideoParam(mfxSession, mfxVideoParam* params) {
  State& s = Fake();
  params->AsyncDepth = s.readBackAsyncDepth;
  params->mfx.BufferSizeInKB = s.bufferSizeInKB;
  for (mfxU16 i = 0; i < params->NumExtParam; ++i) {
    if (params->ExtParam[i]->BufferId != MFX_EXTBUFF_CODING_OPTION_SPSPPS) continue;
    auto* headers = reinterpret_cast<mfxExtCodingOptionSPSPPS*>(params->ExtParam[i]);
    std::memcpy(headers->SPSBuffer, s.sps.data(), s.sps.size());
    std::memcpy(headers->PPSBuffer, s.pps.data(), s.pps.size());
    headers->SPSBufSize = static_cast<mfxU16>(s.sps.size());
    headers->PPSBufSize = static_cast<mfxU16>(s.pps.size());
  }
  return MFX_ERR_NONE;
}

// Every call counts in asyncCalls first. A busy fake answers MFX_WRN_DEVICE_BUSY without touching
// the script; otherwise scripted statuses come back one per call, in order, none taking the frame.
// Only with the script empty is the surface read, through the allocator stored by
// SetFrameAllocator.
mfxStatus EncodeFrameAsync(mfxSession, mfxEncodeCtrl*, mfxFrameSurface1* surface, mfxBitstream* bitstream,
                           mfxSyncPoint* syncPoint) {
  State& s = Fake();
  ++s.asyncCalls;
  if (s.alwaysBusy) return MFX_WRN_DEVICE_BUSY;
  if (!s.encodeScript.empty()) {
    const mfxStatus scripted = s.encodeScript.front();
    s.encodeScript.pop_front();
    return scripted;
  }
  // Read the picture as the hardware would: through the allocator.
  mfxFrameData data{};
  if (s.allocator->Lock(s.allocator->pthis, surface->Data.MemId, &data) != MFX_ERR_NONE) return MFX_ERR_LOCK_MEMORY;
  const uint8_t luma = data.Y[0];
  s.allocator->Unlock(s.allocator->pthis, surface->Data.MemId, &data);

  // Byte 5 is the submission count truncated to a byte and byte 6 the luma read above: the third
  // frame taken, at level 20, ends 2, 20.
  const uint8_t unit[kUnitSize] = {0, 0, 0, 1, 0x65, static_cast<uint8_t>(s.submissions), luma};
  if (bitstream->MaxLength < kUnitSize) return MFX_ERR_NOT_ENOUGH_BUFFER;
  bitstream->DataOffset = 3;  // the output is read from Data + DataOffset
  std::memcpy(bitstream->Data + bitstream->DataOffset, unit, kUnitSize);
  bitstream->DataLength = kUnitSize;
  bitstream->FrameType = s.submissions == 0
                             ? static_cast<mfxU16>(MFX_FRAMETYPE_I | MFX_FRAMETYPE_REF | MFX_FRAMETYPE_IDR)
                             : static_cast<mfxU16>(MFX_FRAMETYPE_P | MFX_FRAMETYPE_REF);
  // Counting before making the sync point makes the first one 1, so none handed out is null.
  ++s.submissions;
  *syncPoint = reinterpret_cast<mfxSyncPoint>(static_cast<uintptr_t>(s.submissions));
  return MFX_ERR_NONE;
}

mfxStatus EncodeClose(mfxSession) { return MFX_ERR_NONE; }

// Positional initialisation: the order must match MfxApi's member order, or calls land on the
// wrong function.
const MfxApi kApi = {
    Init,          Close,       QueryIMPL,         QueryVersion, SetHandle,           SetFrameAllocator,
    SyncOperation, EncodeQuery, EncodeQueryIOSurf, EncodeInit,   EncodeGetVideoParam, EncodeFrameAsync,
    EncodeClose};

// Video memory in plain buffers: NV12 surfaces with a pitch wider than the
// picture, so copies that ignore the pitch show.
class FakeDevice final : public platform::VideoMemoryDevice {
 public:
  FakeDevice() {
    ++Fake().devicesMade;
    ++Fake().devicesAlive;
  }
  ~FakeDevice() override { --Fake().devicesAlive; }

  bool Open(int adapter) override {
    if (!Fake().deviceOpens) return false;
    Fake().openAdapter = adapter;
    m_open = true;
    return true;
  }
  void* NativeHandle() const override { return m_open ? const_cast<FakeDevice*>(this) : nullptr; }

  // Each surface is NV12 in one buffer, the pitch 32 bytes wider than asked: for 64×32 the pitch
  // is 96, the buffer 4608 bytes and chroma starts at 3072. Ids count up from 1 and are not
  // reused.
  bool CreateSurfaces(platform::SurfaceLayout, int width, int height, int count, std::vector<uint32_t>* ids) override {
    for (int i = 0; i < count; ++i) {
      Surface surface;
      surface.pitch = static_cast<uint32_t>(width) + 32;
      surface.height = static_cast<uint32_t>(height);
      surface.bytes.assign(surface.pitch * surface.height * 3 / 2, 0);
      m_surfaces[m_next] = std::move(surface);
      ids->push_back(m_next++);
    }
    return true;
  }
  void DestroySurfaces(const std::vector<uint32_t>& ids) override {
    for (uint32_t id : ids) m_surfaces.erase(id);
  }
  bool Map(uint32_t id, platform::MappedSurface* mapped) override {
    auto found = m_surfaces.find(id);
    if (found == m_surfaces.end()) return false;
    Surface& surface = found->second;
    mapped->planes[0] = surface.bytes.data();
    mapped->planes[1] = surface.bytes.data() + surface.pitch * surface.height;
    mapped->pitch = surface.pitch;
    return true;
  }
  void Unmap(uint32_t) override {}

 private:
  struct Surface {
    uint32_t pitch = 0;
    uint32_t height = 0;
    std::vector<uint8_t> bytes;
  };
  bool m_open = false;
  uint32_t m_next = 1;
  std::map<uint32_t, Surface> m_surfaces;
};

}  // namespace

State& Fake() { return Storage(); }

void Reset() { Storage() = State(); }

QsvRuntime Runtime() {
  QsvRuntime runtime;
  runtime.api = &kApi;
  runtime.makeDevice = [] { return std::make_unique<FakeDevice>(); };
  return runtime;
}

}  // namespace fakemfx
