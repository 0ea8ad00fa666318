#pragma once
// Plain-function entry points of the Quick Sync encoder core.
#include <cstdint>

#include "QSV/QSV_Encoder_Internal.h"

// Opens an encoder with settings on runtime's session, or null (logged with
// the status text of qsv_encoder_open).
QSV_Encoder_Internal* qsv_encoder_open(const QsvEncodeSettings& settings, const QsvRuntime& runtime);
// 0 when both planes are null (nothing encoded) or the frame was submitted,
// 1 when the encoder wants more input, -1 otherwise. *bitstream is set when
// an earlier frame's output came back.
int qsv_encode_frame(QSV_Encoder_Internal* encoder, const uint8_t* luma, uint64_t timeStamp, const uint8_t* chroma,
                     uint32_t lumaPitch, uint32_t chromaPitch, mfxBitstream** bitstream);
// Closes and deletes encoder; null is ignored. Always 0.
int qsv_encoder_release(QSV_Encoder_Internal* encoder);

// The Intel processor generation code (0 for other vendors and families) of
// the CPUID vendor text (leaf 0: EBX, EDX, ECX) and leaf 1's EAX.
int QsvCpuGenerationOf(const char vendor[12], uint32_t leaf1Eax);
// The code of the processor this runs on.
int qsv_cpu_generation();

// The text and source line qsv_encoder_open logs for status, or null when the
// status has none.
const char* QsvOpenStatusText(mfxStatus status, int* line);
