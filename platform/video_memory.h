#pragma once
// Picture surfaces in a graphics adapter's video memory, as a hardware encoder
// reads its input from them. One device is one adapter; the handle it gives
// out is what the encoder's run time needs to share that adapter.
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

// Surface layouts, by their four-character codes.
enum class SurfaceLayout : uint32_t {
  NV12 = 0x3231564E,  // 'N','V','1','2'
  BGRA = 0x41524742,  // 'B','G','R','A': one 32-bit pixel, blue first
  YUY2 = 0x32595559,  // 'Y','U','Y','2'
};

// Where a mapped surface's bytes are. planes[1] is the interleaved chroma of
// NV12 and null for the packed layouts.
struct MappedSurface {
  uint8_t* planes[2] = {nullptr, nullptr};
  uint32_t pitch = 0;
};

class VideoMemoryDevice {
 public:
  virtual ~VideoMemoryDevice() = default;

  // Opens adapter `adapter` (0 is the first). False when there is no such
  // adapter or its driver refuses; a later call tries again.
  virtual bool Open(int adapter) = 0;
  // The run time's handle for the open adapter (a VADisplay), or null.
  virtual void* NativeHandle() const = 0;

  // Appends the ids of `count` new surfaces. False (nothing kept) when the
  // device cannot make them.
  virtual bool CreateSurfaces(SurfaceLayout layout, int width, int height, int count, std::vector<uint32_t>* ids) = 0;
  virtual void DestroySurfaces(const std::vector<uint32_t>& ids) = 0;
  // Gives the CPU the surface's bytes until Unmap; writes reach the surface.
  virtual bool Map(uint32_t id, MappedSurface* mapped) = 0;
  virtual void Unmap(uint32_t id) = 0;
};

// The VA-API device on a DRM render node (/dev/dri/renderD128 for adapter 0).
// Opens nothing until Open.
std::unique_ptr<VideoMemoryDevice> MakeVaapiVideoMemoryDevice();

}  // namespace platform
