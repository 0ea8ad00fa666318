#pragma once
// The kit's renderer, on the processor: textures are 32-bit BGRA images in
// memory, and the render operation is the full-viewport textured quad of the
// Direct3D renderer done in C++: texture coordinates that select, rotate and
// place a region of the source, linear sampling with a transparent border,
// and the colour correction of its pixel stage.
#include <cstdint>
#include <memory>

#include "capture/vdkit/ALUtil.h"
#include "capture/vdkit/Iv3DDKApi.h"
#include "platform/kernel_handles.h"

// One texture with what the kit's threads keep beside it.
struct ALDx11Resource {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t rowPitch = 0;  // bytes a row while mapped, else 0
  platform::KernelHandle sharedHandle = 0;
  ALRect updateRect;
  std::shared_ptr<platform::SharedImage> texture;
  std::shared_ptr<platform::SharedImage> renderTargetView;    // render targets
  std::shared_ptr<platform::SharedImage> shaderResourceView;  // opened shared sources
  std::shared_ptr<platform::SharedImage> keyedMutex;          // opened shared sources
  uint8_t* mappedData = nullptr;
};

// The pixel stage's constants.
struct ALColorCorrection {
  float Brightness = 0;
  float Contrast = 0;
  float RedOffset = 0;
  float GreenOffset = 0;
  float BlueOffset = 0;
  float Padding1 = 0;
  float Padding2 = 0;
  float Padding3 = 0;
};
static_assert(sizeof(ALColorCorrection) == 32, "colour-correction buffer is 32 bytes");

struct ALVertex {
  float x, y, z;  // "POSITION"
  float u, v;     // "TEXCOORD"
};
static_assert(sizeof(ALVertex) == 20, "vertex stride is 20 bytes");

class ALDx11RenderOperation {
 public:
  bool Initialize();
  void Release();
  // Draws `source` into all of `destination` through the placement.
  bool Render(const platform::SharedImage& source, platform::SharedImage* destination,
              const ALMonitorPlacement& placement);
  // Fills the four vertices (strip order: bottom-left, top-left,
  // bottom-right, top-right) for a source of srcW x srcH.
  bool PrivateConfigureVertexBuffer(uint32_t srcW, uint32_t srcH, const ALMonitorPlacement& placement);

  const ALVertex* Vertices() const { return m_Vertices; }
  const ALColorCorrection& ColorCorrection() const { return m_ColorCorrection; }

 private:
  bool m_Initialized = false;
  ALColorCorrection m_ColorCorrection;
  ALVertex m_Vertices[4] = {};
};

class ALDx11Device {
 public:
  virtual ~ALDx11Device();
  // The adapter named by its locally unique id.
  bool Initialize(uint32_t luidLow, int32_t luidHigh);
  void Release();
  bool IsInitialized() const { return m_Initialized; }
  bool Render(const ALDx11Resource& source, ALDx11Resource* destination, const ALMonitorPlacement& placement);

  ALDx11RenderOperation m_RenderOperation;

 private:
  bool m_Initialized = false;
};

// The colour correction of one pixel (B, G, R, A bytes in and out).
void ALDx11ColorCorrect(const uint8_t* in, uint8_t* out, const ALColorCorrection& cc);
