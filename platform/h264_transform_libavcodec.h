#pragma once
// The built-in H.264 encoder transforms over libavcodec, synchronous both:
// software through libx264, hardware through VA-API.
#include <memory>

#include "platform/media_transform.h"

namespace platform::detail {

std::shared_ptr<IMediaTransform> CreateSoftwareH264Transform();
std::shared_ptr<IMediaTransform> CreateVaapiH264Transform();
// A VA-API render node whose driver has an H.264 encode entry point.
bool VaapiHasH264Encode();

}  // namespace platform::detail
