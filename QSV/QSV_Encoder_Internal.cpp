/*
 * Takes one Media SDK session through an H.264 encoder's life. The constructor probes for a
 * hardware implementation through VA-API and records its version. OpenSession then initialises the
 * session, fills and queries the parameters, allocates video-memory surfaces, initialises the
 * encoder, reads back SPS and PPS, and makes one bitstream per task. EncodeFrame submits into a
 * free task, first emptying the oldest pending task when none is free, so output comes back behind
 * input. Close drains and tears down, and releases the shared VA device when the process-wide
 * count of open encoders reaches zero.
 */
#include "QSV/QSV_Encoder_Internal.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

namespace {

constexpr const char* kSourcePath = "QSV/QSV_Encoder_Internal";
// A single SyncOperation wait, in EncodeFrame or in DrainPending, may block for up to 60000 ms.
constexpr mfxU32 kSyncWaitMs = 60000;

// Shared by every encoder of the process: the version the first probe found
// (asked for by later probes) and how many open encoders use the shared device.
struct ProcessState {
  std::mutex lock;
  // Braces fill Minor, then Major, so the first probe asks for version 1.0. Each successful probe
  // replaces this with the version it found.
  mfxVersion requested{{0, 1}};
  uint16_t openEncoders = 0;
};

// Allocated once and never deleted, so the lock stays usable however late an encoder closes.
ProcessState& Process() {
  static ProcessState* state = new ProcessState();
  return *state;
}

// Rounds up to a multiple of 16: 1080 becomes 1088 and 1920 stays 1920. Values above 65520 wrap to
// 0.
mfxU16 RoundUp16(mfxU16 value) { return static_cast<mfxU16>((value + 15) & 0xFFF0); }

}  // namespace

// If the probe's Init fails, the constructor returns early. m_implementation stays MFX_IMPL_AUTO,
// m_version stays zero, and OpenSession later passes both to SessionInitialize.
QSV_Encoder_Internal::QSV_Encoder_Internal(const QsvRuntime& runtime) : m_runtime(runtime) {
  const MfxApi& api = *m_runtime.api;
  mfxVersion requested;
  {
    std::lock_guard<std::mutex> lock(Process().lock);
    // Only the copy is locked; the probe runs outside the lock, so concurrent constructors may all
    // probe, and the last one to store wins.
    requested = Process().requested;
  }
  mfxSession probe = nullptr;
  if (api.Init(kQsvHardwareViaVaapi, &requested, &probe) < MFX_ERR_NONE) return;
  mfxVersion actual{};
  // This session only learns the version and closes at once; OpenSession opens its own session.
  api.QueryVersion(probe, &actual);
  api.Close(probe);
  {
    std::lock_guard<std::mutex> lock(Process().lock);
    Process().requested = actual;
  }
  m_implementation = kQsvHardwareViaVaapi;
  m_version = actual;
}

QSV_Encoder_Internal::~QSV_Encoder_Internal() { Close(); }

#define QSV_RETURN_IF_FAILED(expression)                  \
  do {                                                    \
    const mfxStatus qsvStatus_ = (expression);            \
    if (qsvStatus_ < MFX_ERR_NONE) {                      \
      QsvStatusReport(qsvStatus_, kSourcePath, __LINE__); \
      return qsvStatus_;                                  \
    }                                                     \
  } while (0)

// A failing step returns at once and leaves its partial state to Close. Close checks
// m_encoderOpen, m_responseHeld and the vectors before freeing anything.
mfxStatus QSV_Encoder_Internal::OpenSession(const QsvEncodeSettings& settings) {
  const MfxApi& api = *m_runtime.api;
  QSV_RETURN_IF_FAILED(SessionInitialize(m_runtime, m_implementation, m_version, &m_session, &m_allocator));
  m_encoderOpen = true;
  FillEncodeParameters(settings);
  QSV_RETURN_IF_FAILED(api.EncodeQuery(m_session, &m_params, &m_params));
  QSV_RETURN_IF_FAILED(CreateInputSurfaces());
  QSV_RETURN_IF_FAILED(api.EncodeInit(m_session, &m_params));
  QSV_RETURN_IF_FAILED(ReadHeaders());
  QSV_RETURN_IF_FAILED(CreateBitstreams());
  // The encoder is counted only after every step succeeded. m_counted lets Close remove exactly
  // what was added here.
  std::lock_guard<std::mutex> lock(Process().lock);
  ++Process().openEncoders;
  m_counted = true;
  return MFX_ERR_NONE;
}

void QSV_Encoder_Internal::FillEncodeParameters(const QsvEncodeSettings& settings) {
  m_params = mfxVideoParam{};
  mfxInfoMFX& mfx = m_params.mfx;
  mfx.CodecId = MFX_CODEC_AVC;
  mfx.CodecProfile = settings.profile;
  mfx.TargetUsage = settings.targetUsage;
  mfx.NumSlice = 1;
  mfx.GopOptFlag = MFX_GOP_STRICT;

  mfxFrameInfo& info = mfx.FrameInfo;
  info.FourCC = MFX_FOURCC_NV12;
  info.ChromaFormat = MFX_CHROMAFORMAT_YUV420;
  info.PicStruct = MFX_PICSTRUCT_PROGRESSIVE;
  info.CropX = 0;
  info.CropY = 0;
  info.CropW = settings.width;
  info.CropH = settings.height;
  // Width and Height are the 16-aligned surface size, while the crop keeps the visible size. For
  // example, 1920x1080 gives 1920x1088 surfaces cropped to 1080 rows.
  info.Width = RoundUp16(settings.width);
  info.Height = RoundUp16(settings.height);
  info.FrameRateExtN = settings.frameRateNumerator;
  info.FrameRateExtD = settings.frameRateDenominator;

  mfx.RateControlMethod = settings.rateControlMethod;
  // Each method sets only the members it reads; an unlisted method sets none, and those members
  // stay zero from the reset above.
  switch (settings.rateControlMethod) {
    case MFX_RATECONTROL_CBR:
    case MFX_RATECONTROL_LA:
      mfx.TargetKbps = settings.targetKbps;
      break;
    case MFX_RATECONTROL_VBR:
    case MFX_RATECONTROL_VCM:
      mfx.TargetKbps = settings.targetKbps;
      mfx.MaxKbps = settings.maxKbps;
      break;
    case MFX_RATECONTROL_CQP:
      mfx.QPI = settings.qpI;
      mfx.QPP = settings.qpP;
      mfx.QPB = settings.qpB;
      break;
    case MFX_RATECONTROL_AVBR:
      mfx.TargetKbps = settings.targetKbps;
      mfx.Accuracy = settings.accuracy;
      mfx.Convergence = settings.convergence;
      break;
    case MFX_RATECONTROL_ICQ:
    case MFX_RATECONTROL_LA_ICQ:
      mfx.ICQQuality = settings.icqQuality;
      break;
    default:
      break;
  }

  // GopPicSize below is numerator × seconds ÷ denominator, truncated. For example, 30000/1001 fps
  // with 2 s gives 59.94, so 59 frames; a zero interval gives 0.
  m_params.AsyncDepth = settings.asyncDepth;
  // A zero denominator would make the division undefined; it means no fixed length.
  mfx.GopPicSize = settings.frameRateDenominator == 0
                       ? 0
                       : static_cast<mfxU16>(static_cast<float>(settings.frameRateNumerator) *
                                             settings.keyFrameIntervalSeconds / settings.frameRateDenominator);

  mfxU16 extCount = 0;
  // Low latency means one reference frame, no B-frames, and a coding option that limits decoder
  // buffering to one frame.
  if (settings.asyncDepth == 1) {
    mfx.NumRefFrame = 1;
    mfx.GopRefDist = 1;
    m_codingOption = mfxExtCodingOption{};
    m_codingOption.Header.BufferId = MFX_EXTBUFF_CODING_OPTION;
    m_codingOption.Header.BufferSz = sizeof(m_codingOption);
    m_codingOption.MaxDecFrameBuffering = 1;
    m_extBuffers[extCount++] = &m_codingOption.Header;
  } else {
    // With 2 B-frames, for example, the anchor distance is 3.
    mfx.GopRefDist = static_cast<mfxU16>(settings.bFrames + 1);
  }
  // The extension buffers are members rather than locals, so the pointers stored in ExtParam stay
  // valid after this returns.
  if (settings.rateControlMethod == MFX_RATECONTROL_LA || settings.rateControlMethod == MFX_RATECONTROL_LA_ICQ) {
    m_lookAhead = mfxExtCodingOption2{};
    m_lookAhead.Header.BufferId = MFX_EXTBUFF_CODING_OPTION2;
    m_lookAhead.Header.BufferSz = sizeof(m_lookAhead);
    m_lookAhead.LookAheadDepth = settings.lookAheadDepth;
    m_extBuffers[extCount++] = &m_lookAhead.Header;
  }
  if (extCount > 0) {
    m_params.ExtParam = m_extBuffers;
    m_params.NumExtParam = extCount;
  }
  // The surfaces always live in the adapter's video memory.
  m_params.IOPattern = MFX_IOPATTERN_IN_VIDEO_MEMORY;
}

mfxStatus QSV_Encoder_Internal::CreateInputSurfaces() {
  mfxFrameAllocRequest request{};
  // The request grows by AsyncDepth; for example, 4 suggested with a depth of 4 asks the allocator
  // for 8 surfaces.
  QSV_RETURN_IF_FAILED(m_runtime.api->EncodeQueryIOSurf(m_session, &m_params, &request));
  request.Type |= MFX_MEMTYPE_FROM_ENC;
  request.NumFrameSuggested = static_cast<mfxU16>(request.NumFrameSuggested + m_params.AsyncDepth);
  QSV_RETURN_IF_FAILED(m_allocator.Alloc(m_allocator.pthis, &request, &m_response));
  // Set before the surfaces are made, so Close frees the allocation even if a later step fails.
  m_responseHeld = true;

  m_surfaces.reserve(m_response.NumFrameActual);
  for (mfxU16 i = 0; i < m_response.NumFrameActual; ++i) {
    // Each surface copies the encode FrameInfo, crop included, which CopyFrameToSurface uses to
    // size its copy. Close deletes these objects.
    auto* surface = new mfxFrameSurface1{};
    surface->Info = m_params.mfx.FrameInfo;
    surface->Data.MemId = m_response.mids[i];
    m_surfaces.push_back(surface);
  }
  return MFX_ERR_NONE;
}

mfxStatus QSV_Encoder_Internal::ReadHeaders() {
  mfxExtCodingOptionSPSPPS headers{};
  headers.Header.BufferId = MFX_EXTBUFF_CODING_OPTION_SPSPPS;
  headers.Header.BufferSz = sizeof(headers);
  headers.SPSBuffer = m_sps;
  headers.PPSBuffer = m_pps;
  headers.SPSBufSize = kHeaderBufferSize;
  headers.PPSBufSize = kHeaderBufferSize;
  mfxExtBuffer* list[1] = {&headers.Header};

  // m_readBack keeps the final parameters, including AsyncDepth and BufferSizeInKB, for
  // CreateBitstreams. ExtParam is cleared because list and headers are locals.
  m_readBack = mfxVideoParam{};
  m_readBack.ExtParam = list;
  m_readBack.NumExtParam = 1;
  const mfxStatus status = m_runtime.api->EncodeGetVideoParam(m_session, &m_readBack);
  m_readBack.ExtParam = nullptr;
  m_readBack.NumExtParam = 0;
  if (status < MFX_ERR_NONE) return status;
  // The run time reports what it wrote; never more than the buffers hold.
  m_spsLength = headers.SPSBufSize <= kHeaderBufferSize ? headers.SPSBufSize : kHeaderBufferSize;
  m_ppsLength = headers.PPSBufSize <= kHeaderBufferSize ? headers.PPSBufSize : kHeaderBufferSize;
  return status;
}

mfxStatus QSV_Encoder_Internal::CreateBitstreams() {
  // A ring needs at least one task, whatever the run time reports.
  m_taskCount = m_readBack.AsyncDepth > 0 ? m_readBack.AsyncDepth : 1;
  m_firstPending = 0;
  // The size is in units of 1000 bytes, so 4 KB gives buffers of 4000 bytes.
  const mfxU32 size = static_cast<mfxU32>(m_readBack.mfx.BufferSizeInKB) * 1000;
  // There is one bitstream per task plus m_output. EncodeFrame swaps buffers between them, so the
  // number of buffers stays taskCount + 1.
  m_tasks.assign(m_taskCount, Task{});
  for (Task& task : m_tasks) {
    task.bitstream.MaxLength = size;
    task.bitstream.Data = new (std::nothrow) mfxU8[size];
    // If an allocation fails, the buffers already made stay in m_tasks, and Close deletes them.
    if (!task.bitstream.Data) {
      std::printf("Could not allocate memory.\n");
      return MFX_ERR_MEMORY_ALLOC;
    }
  }
  m_output = mfxBitstream{};
  m_output.MaxLength = size;
  m_output.Data = new (std::nothrow) mfxU8[size];
  if (!m_output.Data) {
    std::printf("Could not allocate memory.\n");
    return MFX_ERR_MEMORY_ALLOC;
  }
  return MFX_ERR_NONE;
}

// A task is free when it holds no sync point; the lowest free index is taken.
int QSV_Encoder_Internal::FreeTask() const {
  for (size_t i = 0; i < m_tasks.size(); ++i) {
    if (!m_tasks[i].syncPoint) return static_cast<int>(i);
  }
  return -1;
}

// A surface is free when the run time holds no lock on it.
int QSV_Encoder_Internal::FreeSurface() const {
  for (size_t i = 0; i < m_surfaces.size(); ++i) {
    if (m_surfaces[i]->Data.Locked == 0) return static_cast<int>(i);
  }
  return -1;
}

void QSV_Encoder_Internal::CopyFrameToSurface(const uint8_t* luma, const uint8_t* chroma, uint32_t lumaPitch,
                                              uint32_t chromaPitch, mfxFrameSurface1* surface) {
  const mfxFrameInfo& info = surface->Info;
  mfxFrameData& data = surface->Data;
  // Copies the crop when both crop sides are set, and the full surface otherwise. Chroma uses half
  // the rows at the same byte width, so 1920x1080 copies 1080 luma rows and 540 chroma rows of
  // 1920 bytes each.
  const bool cropped = info.CropW != 0 && info.CropH != 0;
  const size_t rows = cropped ? info.CropH : info.Height;
  const size_t rowBytes = cropped ? info.CropW : info.Width;
  // The surface pitch is joined from the two halves that VaFrameLock split. Both destination
  // planes use it, while the source planes keep their own pitches.
  const size_t pitch = (static_cast<size_t>(data.PitchHigh) << 16) | data.PitchLow;

  uint8_t* target = data.Y + pitch * info.CropY + info.CropX;
  for (size_t row = 0; row < rows; ++row) {
    std::memcpy(target, luma, rowBytes);
    target += pitch;
    luma += lumaPitch;
  }
  // Chroma starts at half the crop's row offset, because each interleaved UV row covers two luma
  // rows.
  target = data.UV + pitch * (info.CropY / 2) + info.CropX;
  for (size_t row = 0; row < rows / 2; ++row) {
    std::memcpy(target, chroma, rowBytes);
    target += pitch;
    chroma += chromaPitch;
  }
}

mfxStatus QSV_Encoder_Internal::EncodeFrame(const uint8_t* luma, const uint8_t* chroma, uint32_t lumaPitch,
                                            uint32_t chromaPitch, uint64_t timeStamp, mfxBitstream** out) {
  const MfxApi& api = *m_runtime.api;
  *out = nullptr;
  // With no tasks or surfaces, nothing was opened, so the call fails before indexing either
  // vector.
  if (m_tasks.empty() || m_surfaces.empty()) return MFX_ERR_NOT_INITIALIZED;

  int task = FreeTask();
  int surfaceIndex = FreeSurface();
  // When a task or a surface is missing, the ring's head task is synced and emptied, and the ring
  // moves on. If a surface is still missing, the loop repeats, and *out ends up holding only the
  // last output emptied in this call.
  while (task < 0 || surfaceIndex < 0) {
    Task& pending = m_tasks[m_firstPending];
    // Nothing left to wait for: the run time holds every surface on its own.
    if (!pending.syncPoint) return MFX_ERR_NOT_FOUND;
    QSV_RETURN_IF_FAILED(api.SyncOperation(m_session, pending.syncPoint, kSyncWaitMs));
    // The finished data moves to the output bitstream; its old buffer goes to the task.
    mfxU8* spare = m_output.Data;
    // Pointers are swapped rather than data copied. Every buffer was made with the same MaxLength,
    // so any buffer can serve any task.
    m_output = pending.bitstream;
    pending.bitstream.Data = spare;
    pending.bitstream.DataLength = 0;
    pending.bitstream.DataOffset = 0;
    pending.syncPoint = nullptr;
    // The emptied task is the one reused, so tasks fill in ring order.
    task = m_firstPending;
    m_firstPending = (m_firstPending + 1) % m_taskCount;
    *out = &m_output;
    surfaceIndex = FreeSurface();
  }

  mfxFrameSurface1* surface = m_surfaces[static_cast<size_t>(surfaceIndex)];
  // The surface is mapped only for the copy and is unlocked again before it is submitted.
  QSV_RETURN_IF_FAILED(m_allocator.Lock(m_allocator.pthis, surface->Data.MemId, &surface->Data));
  CopyFrameToSurface(luma, chroma, lumaPitch, chromaPitch, surface);
  surface->Data.TimeStamp = timeStamp;
  QSV_RETURN_IF_FAILED(m_allocator.Unlock(m_allocator.pthis, surface->Data.MemId, &surface->Data));

  Task& target = m_tasks[static_cast<size_t>(task)];
  const auto busyLimit = std::chrono::milliseconds(m_runtime.busyLimitMs);
  for (;;) {
    // The task's sync point marks it pending until this loop or DrainPending clears it.
    const mfxStatus status = api.EncodeFrameAsync(m_session, nullptr, surface, &target.bitstream, &target.syncPoint);
    // Errors and MFX_ERR_NONE are returned unchanged. A positive warning that still produced a
    // sync point counts as submitted.
    if (status <= MFX_ERR_NONE) {
      m_busy = false;
      return status;
    }
    if (target.syncPoint) {
      m_busy = false;
      return MFX_ERR_NONE;
    }
    // A device that stays busy (or keeps warning) fails the frame once the
    // limit has passed, and every later frame at once until it takes one.
    const auto now = std::chrono::steady_clock::now();
    if (!m_busy) {
      m_busy = true;
      m_busySince = now;
    } else if (now - m_busySince >= busyLimit) {
      QsvStatusReport(status, kSourcePath, __LINE__);
      return MFX_ERR_DEVICE_FAILED;
    }
    // Only a busy device waits between attempts; other warnings without a sync point retry at once
    // until the limit is reached.
    if (status == MFX_WRN_DEVICE_BUSY) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Syncs tasks in ring order from the head until it reaches one without a sync point, discarding
// their output. A failing sync stops the loop and leaves that task pending.
mfxStatus QSV_Encoder_Internal::DrainPending() {
  if (m_tasks.empty()) return MFX_ERR_NONE;
  while (m_tasks[m_firstPending].syncPoint) {
    Task& pending = m_tasks[m_firstPending];
    const mfxStatus status = m_runtime.api->SyncOperation(m_session, pending.syncPoint, kSyncWaitMs);
    if (status < MFX_ERR_NONE) {
      QsvStatusReport(status, kSourcePath, __LINE__);
      return status;
    }
    pending.syncPoint = nullptr;
    pending.bitstream.DataLength = 0;
    pending.bitstream.DataOffset = 0;
    m_firstPending = (m_firstPending + 1) % m_taskCount;
  }
  return MFX_ERR_NONE;
}

// Can run twice, as when an explicit Close is followed by the destructor. The second call finds
// the flags cleared, the vectors empty and no session, and returns MFX_ERR_NONE.
mfxStatus QSV_Encoder_Internal::Close() {
  const MfxApi& api = *m_runtime.api;
  mfxStatus status = DrainPending();
  if (m_encoderOpen) {
    const mfxStatus closed = api.EncodeClose(m_session);
    // The first failure, whether from draining or from closing the encoder, is the one returned.
    if (status == MFX_ERR_NONE) status = closed;
    m_encoderOpen = false;
  }
  if (m_responseHeld) {
    m_allocator.Free(m_allocator.pthis, &m_response);
    m_responseHeld = false;
  }
  for (mfxFrameSurface1* surface : m_surfaces) delete surface;
  m_surfaces.clear();
  for (Task& task : m_tasks) delete[] task.bitstream.Data;
  m_tasks.clear();
  m_taskCount = 0;
  m_firstPending = 0;
  delete[] m_output.Data;
  m_output = mfxBitstream{};

  // The device goes with the last encoder that uses it, and also after an
  // open that failed while no other encoder was open.
  bool last = false;
  {
    std::lock_guard<std::mutex> lock(Process().lock);
    // m_counted guards the decrement, so an encoder that failed to open never lowers the count
    // held by the others.
    if (m_counted && Process().openEncoders > 0) --Process().openEncoders;
    m_counted = false;
    last = Process().openEncoders == 0;
  }
  const bool hadSession = m_session != nullptr;
  CloseSession();
  // hadSession skips the release for an encoder whose session never opened.
  if (last && hadSession) VaDeviceRelease();
  return status;
}

void QSV_Encoder_Internal::CloseSession() {
  if (!m_session) return;
  m_runtime.api->Close(m_session);
  m_session = nullptr;
}
