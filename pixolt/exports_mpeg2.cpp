// MPEG-2 encoder exports: the context is the encoder object behind the
// caller's handle.
#include <climits>
#include <memory>

#include "pixolt/Pixolt.h"
#include "pixolt/mpeg2/Mpeg2Encoder.h"
#include "pixolt/primitives/waterfall.h"

using pixolt::mpeg2::Encoder;

namespace {
// The kernels reach the rows of a macroblock with int offsets of a few steps;
// a step beyond this cannot address them.
constexpr int32_t kMaxStep = INT32_MAX / 16;
bool StepOk(int32_t step) { return step >= -kMaxStep && step <= kMaxStep; }
}  // namespace

PIXOLT_API int32_t OvEncodeEncInit(void** handle, int32_t width, int32_t height) {
  if (handle == nullptr) return -1;
  std::unique_ptr<Encoder> encoder = Encoder::Create(width, height, pixolt::prim::SystemProcessorCount());
  if (encoder == nullptr) return -1;
  *handle = encoder.release();
  return 0;
}

PIXOLT_API int32_t OvEncodeEncRelease(void* context) {
  delete static_cast<Encoder*>(context);
  return 0;
}

PIXOLT_API int32_t OvEncodeEncEncode(void* context, const PixoltMpegFrame* frame, PixoltMpegResult* result) {
  if (context == nullptr || frame == nullptr || result == nullptr) return -1;
  if (frame->y == nullptr || frame->cb == nullptr || frame->cr == nullptr) return -1;
  if (!StepOk(frame->yStep) || !StepOk(frame->cbStep) || !StepOk(frame->crStep)) return -1;
  return static_cast<Encoder*>(context)->Encode(*frame, result) ? 0 : -1;
}

PIXOLT_API int32_t OvEncodeEncSetParam(void** handle, const PixoltMpegParam* param) {
  if (handle == nullptr || *handle == nullptr || param == nullptr) return -1;
  Encoder* encoder = static_cast<Encoder*>(*handle);
  return encoder->SetParam(param->intraQuant, param->interQuant, param->gopLength) ? 0 : -1;
}
