#pragma once
// What the kit's frame threads ask of the renderer: memory textures, shared
// textures opened by handle, whole-texture copies, map and unmap, release,
// and the render of a monitor's region. One manager per thread.
#include <cstdint>

#include "capture/vdkit/ALDx11Device.h"

constexpr int32_t AL_S_OK = 0;
constexpr int32_t AL_E_FAIL = int32_t(0x80004005);

class ALDx11ResourceManager {
 public:
  bool Initialize(uint32_t luidLow, int32_t luidHigh);
  void Uninitialize();
  // A texture of the resource's width and height that the processor reads
  // and writes (the staging texture of a frame).
  bool CreateResourceInSystemMemory(ALDx11Resource* resource);
  // A texture of the same kind that renders can target.
  bool CreateResourceInVideoMemory(ALDx11Resource* resource);
  bool OpenSharedResource(ALDx11Resource* resource, platform::KernelHandle shared, bool withKeyedMutex);
  int32_t CopyFromSharedResource(ALDx11Resource* destination, platform::KernelHandle shared);
  int32_t CopyFromResource(ALDx11Resource* destination, const ALDx11Resource& source);
  bool ResourceMap(ALDx11Resource* resource);
  bool ResourceUnmap(ALDx11Resource* resource);
  void ResourceRelease(ALDx11Resource* resource);
  bool Render(ALDx11Resource* destination, const ALDx11Resource& source, const ALMonitorPlacement& placement);

  ALDx11Device m_DXDevice;

 private:
  bool PrivateTextureCreate(ALDx11Resource* resource, const wchar_t* operation);
};
