/*
 * Turns each H.264 encoder transform the platform lists into a descriptor. Enumerate walks the
 * platform's list and keeps whatever Create returns. Create reads the activation's flags and class
 * identifier, works out whether the transform is asynchronous or hardware, and then names it by
 * matching the identifier's text against kKnownMFEncoders.
 */
#include "encoders/MFEncoderDescriptor.h"

const KnownMFEncoder kKnownMFEncoders[4] = {
    {"{6CA50344-051A-4DED-9779-A43305165E35}", "MF.H264.EncoderSWMicrosoft", "mf_h264_software", Software},
    {"{ADC9BC80-0F41-46C6-AB75-D693D793597D}", "MF.H264.EncoderHWAMD", "mf_h264_vce", Amd},
    {"{4BE8D3C0-0515-4A37-AD55-E4BAE19AF471}", "MF.H264.EncoderHWIntel", "mf_h264_qsv", Intel},
    {"{60F44560-5A20-4857-BFEF-D29773CB8040}", "MF.H264.EncoderHWNVIDIA", "mf_h264_nvenc", Nvidia},
};

std::vector<std::shared_ptr<const MFEncoderDescriptor>> MFEncoderDescriptor::Enumerate() {
  std::vector<std::shared_ptr<const MFEncoderDescriptor>> descriptors;
  for (const auto& activation : platform::EnumerateH264EncoderTransforms()) {
    // A null from Create drops that transform from the result, so the result can be shorter than
    // the platform's list.
    if (auto descriptor = Create(activation)) descriptors.push_back(std::move(descriptor));
  }
  return descriptors;
}

std::shared_ptr<const MFEncoderDescriptor> MFEncoderDescriptor::Create(
    std::shared_ptr<const platform::TransformActivation> activation) {
  // Any missing piece (activation, flags or class identifier) gives null rather than a half-filled
  // descriptor.
  if (!activation || !activation->flags || !activation->classId) return nullptr;
  auto descriptor = std::make_shared<MFEncoderDescriptor>();
  const uint32_t flags = *activation->flags;
  // Neither flag set counts as asynchronous too: only a plain synchronous
  // transform may be driven by direct calls.
  descriptor->isAsync = (flags & platform::kTransformAsync) != 0 || (flags & platform::kTransformSync) == 0;
  descriptor->isHardware = (flags & platform::kTransformHardware) != 0;
  descriptor->clsid = *activation->classId;
  descriptor->clsidText = descriptor->clsid.ToText();
  // The match is an exact text comparison that stops at the first hit; with no hit, id and name
  // stay null and kind stays kMFEncoderUnknown.
  for (const KnownMFEncoder& known : kKnownMFEncoders) {
    if (descriptor->clsidText == known.clsidText) {
      descriptor->id = known.id;
      descriptor->name = known.name;
      descriptor->kind = known.kind;
      break;
    }
  }
  // The activation is moved only after its flags and class identifier have been read through it;
  // moving it earlier would leave those reads going through an emptied pointer.
  descriptor->activate = std::move(activation);
  return descriptor;
}
