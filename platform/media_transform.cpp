/*
 * Maps status codes to message texts, converts class identifiers to and from their braced text,
 * and keeps the list of transforms an encoder may choose from. Registrations go into one
 * process-wide registry, guarded by a mutex, with the newest in front. Enumeration copies that
 * list under the lock. It then appends the VA-API transform when the probe reports an H.264 encode
 * entry point, and the software one last. Creation walks that enumeration and calls the factory of
 * the first entry whose class identifier matches.
 */
#include "platform/media_transform.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/h264_transform_libavcodec.h"

namespace platform {

std::string MediaStatusText(MediaStatus status) {
  switch (status) {
    case MediaStatus::Ok:
      return "The operation completed successfully.";
    case MediaStatus::Fail:
      return "Unspecified error";
    case MediaStatus::OutOfMemory:
      return "Not enough memory resources are available to complete this operation.";
    case MediaStatus::InvalidArgument:
      return "The parameter is incorrect.";
    case MediaStatus::NoInterface:
      return "No such interface supported";
    case MediaStatus::NotImplemented:
      return "Not implemented";
    case MediaStatus::BufferTooSmall:
      return "The data area passed to a system call is too small.";
    case MediaStatus::ClassNotRegistered:
      return "Class not registered";
    case MediaStatus::AttributeNotFound:
      return "The requested attribute was not found.";
    case MediaStatus::InvalidMediaType:
      return "The data specified for the media type is invalid, inconsistent, or not supported by this object.";
    case MediaStatus::NotAccepting:
      return "The callee is currently not accepting further input.";
    case MediaStatus::TypeNotSet:
      return "A valid type has not been set for this stream or a stream that it depends on.";
    case MediaStatus::NoMoreTypes:
      return "There are no more media types for this stream.";
    case MediaStatus::NoEventsAvailable:
      return "There are no events available in the queue.";
    case MediaStatus::NeedMoreInput:
      return "The transform cannot produce output until it gets more input samples.";
    case MediaStatus::StreamChange:
      return "The transform cannot produce output until the output type has been set again.";
    case MediaStatus::NotModifiable:
      return "The requested attribute cannot be changed now.";
    case MediaStatus::Unexpected:
      return "Catastrophic failure";
  }
  // A value outside the named cases falls through the switch to here; for example 0x1234 gives
  // "Unknown error 0x1234".
  char text[32];
  std::snprintf(text, sizeof text, "Unknown error 0x%0X", static_cast<unsigned>(status));
  return text;
}

std::string ClassId::ToText() const {
  // The fixed field widths give exactly 38 characters, which with the terminating null fit the
  // 40-byte buffer.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", data1, data2, data3, data4[0],
                data4[1], data4[2], data4[3], data4[4], data4[5], data4[6], data4[7]);
  return text;
}

std::optional<ClassId> ClassId::FromText(const std::string& text) {
  // {8-4-4-4-12}: 38 characters with the braces.
  if (text.size() != 38 || text.front() != '{' || text.back() != '}') return std::nullopt;
  // Positions 9, 14, 19 and 24 must be dashes and every other inner character a hex digit of
  // either case, so the std::stoul calls below never see a non-digit.
  for (size_t i = 1; i < 37; ++i) {
    const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
    if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  }
  // Reads `digits` hex characters starting at `at`; the offsets step over the dashes, so the last
  // group yields data4[2] to data4[7] from positions 25, 27, 29, 31, 33 and 35.
  auto hex = [&](size_t at, size_t digits) { return std::stoul(text.substr(at, digits), nullptr, 16); };
  ClassId id;
  id.data1 = static_cast<uint32_t>(hex(1, 8));
  id.data2 = static_cast<uint16_t>(hex(10, 4));
  id.data3 = static_cast<uint16_t>(hex(15, 4));
  id.data4[0] = static_cast<uint8_t>(hex(20, 2));
  id.data4[1] = static_cast<uint8_t>(hex(22, 2));
  for (size_t i = 0; i < 6; ++i) id.data4[2 + i] = static_cast<uint8_t>(hex(25 + 2 * i, 2));
  return id;
}

bool ClassId::operator==(const ClassId& other) const {
  return data1 == other.data1 && data2 == other.data2 && data3 == other.data3 &&
         std::memcmp(data4, other.data4, sizeof data4) == 0;
}

// FromText of this well-formed literal always gives a value, so the dereference always finds one.
ClassId SoftwareH264TransformClassId() { return *ClassId::FromText("{6CA50344-051A-4DED-9779-A43305165E35}"); }

ClassId VaapiH264TransformClassId() { return *ClassId::FromText("{7B1A2E54-3C9D-4F61-A8B2-5D0E6C4F9A13}"); }

namespace {

// Transforms added through TransformRegistration; shared pointers let an enumerated list keep an
// activation alive after its registration is dropped.
struct Registry {
  std::mutex lock;
  std::vector<std::shared_ptr<const TransformActivation>> registered;  // newest first
};

Registry& TheRegistry() {
  // Allocated once and never deleted, so registrations dropped during static destruction still
  // find it.
  static Registry* registry = new Registry();
  return *registry;
}

std::shared_ptr<const TransformActivation> BuiltIn(uint32_t flags, const ClassId& id, TransformFactory create) {
  auto activation = std::make_shared<TransformActivation>();
  activation->flags = flags;
  activation->classId = id;
  activation->create = std::move(create);
  return activation;
}

}  // namespace

std::vector<std::shared_ptr<const TransformActivation>> EnumerateH264EncoderTransforms() {
  std::vector<std::shared_ptr<const TransformActivation>> list;
  {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.lock);
    // Copied under the lock, so registrations made or dropped while the caller walks the list do
    // not change it.
    list = registry.registered;
  }
  // Asked afresh every time: a device that appears later is found then.
  if (detail::VaapiHasH264Encode()) {
    list.push_back(
        BuiltIn(kTransformSync | kTransformHardware, VaapiH264TransformClassId(), detail::CreateVaapiH264Transform));
  }
  // The software transform is always appended, so the returned list is never empty.
  list.push_back(BuiltIn(kTransformSync, SoftwareH264TransformClassId(), detail::CreateSoftwareH264Transform));
  return list;
}

MediaStatus CreateTransform(const ClassId& classId, std::shared_ptr<IMediaTransform>* into) {
  if (!into) return MediaStatus::InvalidArgument;
  // Cleared first, so every failing return leaves *into empty.
  into->reset();
  for (const auto& activation : EnumerateH264EncoderTransforms()) {
    // Entries missing the class identifier or the factory are passed over rather than matched.
    if (!activation->classId || *activation->classId != classId || !activation->create) continue;
    *into = activation->create();
    // The first match decides: a factory that returns nothing gives Fail without trying later
    // entries with the same identifier.
    return *into ? MediaStatus::Ok : MediaStatus::Fail;
  }
  return MediaStatus::ClassNotRegistered;
}

TransformRegistration::TransformRegistration(std::shared_ptr<const TransformActivation> activation)
    : m_activation(std::move(activation)) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.lock);
  // Inserted at the front, so the newest registration is enumerated, and found by CreateTransform,
  // before older ones.
  registry.registered.insert(registry.registered.begin(), m_activation);
}

TransformRegistration::~TransformRegistration() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> lock(registry.lock);
  auto& list = registry.registered;
  // Removal is by pointer identity, not by class identifier.
  list.erase(std::remove(list.begin(), list.end(), m_activation), list.end());
}

}  // namespace platform
