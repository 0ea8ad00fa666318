#pragma once
// One Media SDK session with one H.264 encoder: fixed parameters, NV12 input
// surfaces in video memory, the stream's SPS and PPS read at open, and a ring
// of tasks whose oldest finished output is handed back when its task is needed
// again. No thread of its own; the owner serialises every call.
#include <chrono>
#include <cstdint>
#include <vector>

#include "QSV/common_utils_vaapi.h"

struct QsvEncodeSettings {
  uint16_t targetUsage = 0;
  uint16_t width = 0;
  uint16_t height = 0;
  uint16_t asyncDepth = 0;  // 1 also selects the low-latency settings
  uint16_t frameRateNumerator = 0;
  uint16_t frameRateDenominator = 0;
  uint16_t targetKbps = 0;
  uint16_t maxKbps = 0;
  uint16_t profile = 0;
  uint16_t rateControlMethod = 0;  // Media SDK values
  uint16_t accuracy = 0;
  uint16_t convergence = 0;
  uint16_t qpI = 0;
  uint16_t qpP = 0;
  uint16_t qpB = 0;
  uint16_t lookAheadDepth = 0;
  uint16_t keyFrameIntervalSeconds = 0;  // 0: the encoder's choice
  uint16_t bFrames = 0;
  uint16_t icqQuality = 0;
};

class QSV_Encoder_Internal {
 public:
  static constexpr uint16_t kHeaderBufferSize = 1024;

  // Probes for a hardware implementation through VA-API and remembers it with
  // the run time's version (implementation 0 and version 0 when none answers).
  explicit QSV_Encoder_Internal(const QsvRuntime& runtime);
  ~QSV_Encoder_Internal();
  QSV_Encoder_Internal(const QSV_Encoder_Internal&) = delete;
  QSV_Encoder_Internal& operator=(const QSV_Encoder_Internal&) = delete;

  // Opens session and encoder; the first negative status of a step.
  mfxStatus OpenSession(const QsvEncodeSettings& settings);
  void FillEncodeParameters(const QsvEncodeSettings& settings);
  mfxStatus CreateInputSurfaces();
  mfxStatus ReadHeaders();
  mfxStatus CreateBitstreams();
  // Copies the frame into a free surface and submits it. *out is set when a
  // task had to be emptied first: it then holds that task's finished output.
  mfxStatus EncodeFrame(const uint8_t* luma, const uint8_t* chroma, uint32_t lumaPitch, uint32_t chromaPitch,
                        uint64_t timeStamp, mfxBitstream** out);
  mfxStatus DrainPending();
  mfxStatus Close();

  mfxIMPL Implementation() const { return m_implementation; }
  mfxVersion Version() const { return m_version; }
  const mfxVideoParam& EncodeParameters() const { return m_params; }
  const uint8_t* Sps() const { return m_sps; }
  const uint8_t* Pps() const { return m_pps; }
  uint16_t SpsLength() const { return m_spsLength; }
  uint16_t PpsLength() const { return m_ppsLength; }
  uint16_t TaskCount() const { return m_taskCount; }

  // Copies a frame into a locked surface, row by row, within the surface's crop.
  static void CopyFrameToSurface(const uint8_t* luma, const uint8_t* chroma, uint32_t lumaPitch, uint32_t chromaPitch,
                                 mfxFrameSurface1* surface);

 private:
  struct Task {
    mfxBitstream bitstream{};
    mfxSyncPoint syncPoint = nullptr;
  };

  int FreeTask() const;
  int FreeSurface() const;
  void CloseSession();

  QsvRuntime m_runtime;
  mfxIMPL m_implementation = MFX_IMPL_AUTO;
  mfxVersion m_version{};
  mfxSession m_session = nullptr;
  mfxFrameAllocator m_allocator{};
  mfxVideoParam m_params{};
  mfxFrameAllocResponse m_response{};
  bool m_responseHeld = false;
  std::vector<mfxFrameSurface1*> m_surfaces;
  bool m_encoderOpen = false;
  bool m_counted = false;  // counted among the open encoders that share the device
  uint8_t m_sps[kHeaderBufferSize] = {};
  uint8_t m_pps[kHeaderBufferSize] = {};
  uint16_t m_spsLength = kHeaderBufferSize;
  uint16_t m_ppsLength = kHeaderBufferSize;
  mfxVideoParam m_readBack{};
  mfxExtCodingOption2 m_lookAhead{};
  mfxExtCodingOption m_codingOption{};
  mfxExtBuffer* m_extBuffers[2] = {nullptr, nullptr};
  uint16_t m_taskCount = 0;
  std::vector<Task> m_tasks;
  int m_firstPending = 0;
  mfxBitstream m_output{};
  bool m_busy = false;  // the last submission was answered with a warning and no sync point
  std::chrono::steady_clock::time_point m_busySince;
};
