/*
 * Wraps QSV_Encoder_Internal in plain functions. Opening builds an encoder on the runtime and
 * calls OpenSession. When that returns a failing status, it logs the status's fixed text with its
 * paired number and deletes the encoder. Encoding turns the Media SDK status into 0, 1 or -1, and
 * release deletes. A separate pair of functions reads the CPUID vendor text and leaf 1 signature,
 * then maps Intel family-6 model numbers to a small generation code through a fixed switch.
 */
#include "QSV/QSV_Encoder.h"

#include <cpuid.h>

#include <cstring>

#include "core/Logger.h"

namespace {

// Pairs a status with the text and the number that qsv_encoder_open passes to the log line
// builder.
struct OpenStatusText {
  mfxStatus status;
  const char* text;
  int line;
};

// Searched in order, and the first matching status wins. A status not listed here makes
// QsvOpenStatusText return null, so qsv_encoder_open then fails without logging.
constexpr OpenStatusText kOpenStatusTexts[] = {
    {MFX_ERR_UNKNOWN, "Unknown QSV error", 90},
    {MFX_ERR_NULL_PTR, "NULL pointer in the input or output arguments", 96},
    {MFX_ERR_UNSUPPORTED, "Unsupported configurations, parameters, or features", 107},
    {MFX_ERR_MEMORY_ALLOC, "Gailed to allocate memory", 102},
    {MFX_ERR_NOT_ENOUGH_BUFFER, "Insufficient buffer for input or output.", 99},
    {MFX_ERR_INVALID_HANDLE, "Invalid session or MemId handle", 94},
    {MFX_ERR_LOCK_MEMORY, "failed to lock the memory block (external allocator).", 105},
    {MFX_ERR_NOT_INITIALIZED, "Member functions called without initialization", 92},
    {MFX_ERR_NOT_FOUND, "Specified object/item/sync point not found.", 101},
    {MFX_ERR_MORE_DATA, "Need more bitstream at decoding input, encoding input, or video processing input frames", 125},
    {MFX_ERR_MORE_SURFACE, "Need more frame surfaces at decoding or video processing output", 127},
    {MFX_ERR_ABORTED, "The asynchronous operation aborted", 122},
    {MFX_ERR_DEVICE_LOST, "Hardware device was lost", 134},
    {MFX_ERR_INVALID_VIDEO_PARAM, "Incompatible video parameters detected", 109},
    {MFX_ERR_UNDEFINED_BEHAVIOR, "Undefined behavior", 97},
    {MFX_ERR_DEVICE_FAILED, "Hardware device returned unexpected errors", 133},
    {MFX_ERR_MORE_BITSTREAM, "Need more bitstream buffers at the encoding output", 129},
    {MFX_WRN_IN_EXECUTION, "Synchronous operation still running", 131},
    {MFX_WRN_DEVICE_BUSY, "Hardware device is currently busy", 136},
    {MFX_WRN_VIDEO_PARAM_CHANGED,
     "The decoder detected a new sequence header in the bitstream. Video parameters may have changed.", 112},
    {MFX_WRN_PARTIAL_ACCELERATION,
     "The hardware does not support the specified configuration. Encoding, decoding, or video processing may be "
     "partially accelerated",
     140},
    {MFX_WRN_INCOMPATIBLE_VIDEO_PARAM, "Incompatible video parameters detected", 118},
    {MFX_WRN_VALUE_NOT_CHANGED, "The parameter has been clipped to its value range", 114},
    {MFX_WRN_OUT_OF_RANGE, "The parameter is out of valid value range", 116},
    {MFX_WRN_FILTER_SKIPPED, "The SDK VPP has skipped one or more optional filters requested by the application", 121},
};

}  // namespace

// *line is written only on a match and only when line is non-null, so otherwise the caller's value
// is left as it was.
const char* QsvOpenStatusText(mfxStatus status, int* line) {
  for (const OpenStatusText& entry : kOpenStatusTexts) {
    if (entry.status != status) continue;
    if (line) *line = entry.line;
    return entry.text;
  }
  return nullptr;
}

// The encoder is constructed before the session opens, so a failed open still runs the destructor,
// whose Close releases whatever steps OpenSession completed.
QSV_Encoder_Internal* qsv_encoder_open(const QsvEncodeSettings& settings, const QsvRuntime& runtime) {
  auto* encoder = new QSV_Encoder_Internal(runtime);
  const mfxStatus status = encoder->OpenSession(settings);
  if (status == MFX_ERR_NONE) return encoder;
  int line = 0;
  if (const char* text = QsvOpenStatusText(status, &line)) {
    Logger::GetInstance()->Write(
        logging::BuildLine("[JL_WARN]", text, "qsv_encoder_open", "QSV_Encoder.cpp", line).c_str());
  }
  delete encoder;
  return nullptr;
}

int qsv_encode_frame(QSV_Encoder_Internal* encoder, const uint8_t* luma, uint64_t timeStamp, const uint8_t* chroma,
                     uint32_t lumaPitch, uint32_t chromaPitch, mfxBitstream** bitstream) {
  *bitstream = nullptr;
  // Both planes null counts as an empty call: it succeeds with *bitstream null. This test must
  // come before the null test below, which would otherwise return -1.
  if (!luma && !chroma) return 0;
  // A frame needs both planes; one missing plane is a caller's fault, not a frame.
  if (!encoder || !luma || !chroma) return -1;
  const mfxStatus status = encoder->EncodeFrame(luma, chroma, lumaPitch, chromaPitch, timeStamp, bitstream);
  if (status == MFX_ERR_NONE) return 0;
  // Every other status, positive warnings included, becomes -1. EncodeFrame may already have set
  // *bitstream before a later step failed.
  if (status == MFX_ERR_MORE_DATA) return 1;
  return -1;
}

// Deleting null does nothing, so releasing the null result of a failed open is harmless.
int qsv_encoder_release(QSV_Encoder_Internal* encoder) {
  delete encoder;
  return 0;
}

// Example: leaf1Eax 0x000306A9 gives family 6 + 0 = 6 and model 0xA | (0x3 << 4) = 58, so the
// result is 3.
int QsvCpuGenerationOf(const char vendor[12], uint32_t leaf1Eax) {
  if (std::memcmp(vendor, "GenuineIntel", 12) != 0) return 0;
  // The base family field is added to the extended family field and only the low byte is kept. The
  // extended model becomes the model's high nibble.
  const uint32_t family = (((leaf1Eax >> 8) & 0xF) + ((leaf1Eax >> 20) & 0xFF)) & 0xFF;
  if (family != 6) return 0;
  const uint32_t model = ((leaf1Eax >> 4) & 0xF) | (((leaf1Eax >> 16) & 0xF) << 4);
  switch (model) {
    case 28:
    case 38:
    case 39:
    case 53:
    case 54:
      return 1;
    case 42:
    case 45:
      return 2;
    case 58:
    case 62:
      return 3;
    case 55:
    case 74:
    case 77:
    case 90:
    case 93:
      return 4;
    case 76:
      return 5;
    case 60:
    case 63:
    case 69:
    case 70:
      return 6;
    case 61:
    case 71:
    case 79:
    case 86:
      return 7;
    case 78:
    case 94:
      return 8;
    case 142:
    case 158:
      return 9;
    case 102:
      return 10;
    case 125:
    case 126:
      return 11;
    // Any other family-6 model with the Intel vendor text lands here and gets 12.
    default:
      return 12;
  }
}

// Leaf 0 returns the vendor text in EBX, EDX, ECX order, hence the copy order. If either
// __get_cpuid call fails, the result is 0, the same as for a non-Intel processor.
int qsv_cpu_generation() {
  unsigned eax = 0;
  unsigned ebx = 0;
  unsigned ecx = 0;
  unsigned edx = 0;
  if (!__get_cpuid(0, &eax, &ebx, &ecx, &edx)) return 0;
  char vendor[12];
  std::memcpy(vendor, &ebx, 4);
  std::memcpy(vendor + 4, &edx, 4);
  std::memcpy(vendor + 8, &ecx, 4);
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return 0;
  return QsvCpuGenerationOf(vendor, eax);
}
