#pragma once
// The H.264 encoder transforms this machine offers, as the Media Foundation
// encoder chooses among them: one descriptor per transform with its class
// identifier, whether it runs asynchronously or in hardware, and which of the
// known encoders it is.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/media_transform.h"

enum MFEncoderKind : int32_t {
  kMFEncoderUnknown = -1,  // a transform not in kKnownMFEncoders; never chosen
  Software = 0,
  Intel = 1,
  Nvidia = 2,
  Amd = 3,
};

struct KnownMFEncoder {
  const char* clsidText;
  const char* id;
  const char* name;
  MFEncoderKind kind;
};

extern const KnownMFEncoder kKnownMFEncoders[4];

class MFEncoderDescriptor {
 public:
  // In the order the platform lists them; empty when it lists none.
  static std::vector<std::shared_ptr<const MFEncoderDescriptor>> Enumerate();
  // Nothing when the transform's flags or class identifier cannot be read.
  static std::shared_ptr<const MFEncoderDescriptor> Create(
      std::shared_ptr<const platform::TransformActivation> activation);

  const platform::ClassId& Guid() const { return clsid; }

  std::shared_ptr<const platform::TransformActivation> activate;
  const char* id = nullptr;    // from kKnownMFEncoders; null for an unknown transform
  const char* name = nullptr;  // likewise
  platform::ClassId clsid;
  std::string clsidText;
  bool isAsync = false;
  bool isHardware = false;
  MFEncoderKind kind = kMFEncoderUnknown;
};
