/*
 * Backs the frame threads' textures with memory images: creation, opening by shared handle,
 * copies, map and unmap all act on a platform::SharedImage held through shared pointers in
 * ALDx11Resource, and Render passes through to the device. Each call that touches a texture first
 * requires an initialized device, so Initialize must succeed before them and Uninitialize releases
 * the device. A resource owns nothing beyond its shared references, so several of its fields may
 * point at the same image.
 */
#include "capture/vdkit/ALDx11ResourceManager.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {

// Logged as the result code in the size and open failure lines below; no call here returns it.
constexpr unsigned kInvalidArgument = 0x80070057u;

// Copies the overlap of two textures, row by row, with the source's pixels
// held still.
void CopyTexture(platform::SharedImage* destination, platform::SharedImage& source) {
  // Only the source's lock is taken, and rows go at each image's own pitch. For a 1920x1080
  // destination and a 1280x720 source, 720 rows of 1280*4 = 5120 bytes are copied and the rest of
  // the destination stays as it was.
  std::lock_guard<std::mutex> pixels(source.lock());
  const uint32_t rows = std::min(destination->height(), source.height());
  const size_t bytes = size_t(std::min(destination->width(), source.width())) * 4;
  for (uint32_t y = 0; y < rows; ++y) {
    std::memcpy(destination->data() + size_t(y) * destination->pitch(), source.data() + size_t(y) * source.pitch(),
                bytes);
  }
}

}  // namespace

bool ALDx11ResourceManager::Initialize(uint32_t luidLow, int32_t luidHigh) {
  if (m_DXDevice.Initialize(luidLow, luidHigh)) return true;
  ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALDx11ResourceManager::Initialize m_DXDevice.Initialize failed!\n");
  return false;
}

void ALDx11ResourceManager::Uninitialize() { m_DXDevice.Release(); }

// A memory texture of the resource's size; `operation` names the caller in
// the failure lines.
bool ALDx11ResourceManager::PrivateTextureCreate(ALDx11Resource* resource, const wchar_t* operation) {
  if (!m_DXDevice.IsInitialized()) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALDx11ResourceManager::%s m_DXDevice.Device1Query failed!\n", operation);
    return false;
  }
  // A zero width or height is rejected before any image is made, so the caller must set the size
  // first.
  if (resource->width == 0 || resource->height == 0) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALDx11ResourceManager::%s CreateTexture2D failed! 0x%x\n", operation,
                     kInvalidArgument);
    return false;
  }
  // Replaces any image the resource held; the old one lives on only through other references to
  // it.
  resource->texture = std::make_shared<platform::SharedImage>(resource->width, resource->height);
  return true;
}

bool ALDx11ResourceManager::CreateResourceInSystemMemory(ALDx11Resource* resource) {
  return PrivateTextureCreate(resource, L"CreateResourceInSystemMemory");
}

bool ALDx11ResourceManager::CreateResourceInVideoMemory(ALDx11Resource* resource) {
  if (!PrivateTextureCreate(resource, L"CreateResourceInVideoMemory")) return false;
  // The render-target view is the same image, not a second one, so rendering into it writes the
  // texture itself.
  resource->renderTargetView = resource->texture;
  return true;
}

bool ALDx11ResourceManager::OpenSharedResource(ALDx11Resource* resource, platform::KernelHandle shared,
                                               bool withKeyedMutex) {
  if (!resource || !shared) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALDx11ResourceManager::OpenSharedResource failed! Invalid parameters\n");
    return false;
  }
  if (!m_DXDevice.IsInitialized()) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALDx11ResourceManager::OpenSharedResource m_DXDevice.Device1Query failed!\n");
    return false;
  }
  std::shared_ptr<platform::SharedImage> texture = platform::ImageFromHandle(shared);
  if (!texture) {
    ALUtilDebugPrint(AL_LEVEL_ERROR,
                     L"ALDx11ResourceManager::OpenSharedResource OpenSharedResource1 failed! hResult:0x%x "
                     L"hResourceShared:0x%p\n",
                     kInvalidArgument, reinterpret_cast<void*>(uintptr_t(shared)));
    return false;
  }
  resource->texture = texture;
  // The size comes from the opened image and overwrites whatever the caller had set.
  resource->width = texture->width();
  resource->height = texture->height();
  // Without the flag the keyed-mutex and shader-resource fields are left as they were.
  if (withKeyedMutex) {
    resource->keyedMutex = texture;
    resource->shaderResourceView = texture;
  }
  return true;
}

int32_t ALDx11ResourceManager::CopyFromSharedResource(ALDx11Resource* destination, platform::KernelHandle shared) {
  if (!destination || !destination->texture || !m_DXDevice.IsInitialized()) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALDx11ResourceManager::CopyFromSharedResource failed! Invalid parameters\n");
    return AL_E_FAIL;
  }
  // A local resource holds the opened image only for the copy; its reference goes away on return.
  ALDx11Resource opened;
  if (!OpenSharedResource(&opened, shared, false)) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALDx11ResourceManager::CopyFromSharedResource OpenSharedResource failed!\n");
    return AL_E_FAIL;
  }
  CopyTexture(destination->texture.get(), *opened.texture);
  return AL_S_OK;
}

int32_t ALDx11ResourceManager::CopyFromResource(ALDx11Resource* destination, const ALDx11Resource& source) {
  if (!destination || !destination->texture || !source.texture || !m_DXDevice.IsInitialized()) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALDx11ResourceManager::CopyFromResource failed! Invalid parameters\n");
    return AL_E_FAIL;
  }
  // When both share one image there is nothing to copy, and copying would lay the image over
  // itself.
  if (destination->texture != source.texture) CopyTexture(destination->texture.get(), *source.texture);
  return AL_S_OK;
}

bool ALDx11ResourceManager::ResourceMap(ALDx11Resource* resource) {
  if (!resource || !resource->texture || !m_DXDevice.IsInitialized()) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALDx11ResourceManager::ResourceMap failed! Invalid parameters\n");
    return false;
  }
  // Mapping hands out the image's own pixel memory and pitch, so writes through mappedData change
  // the texture directly.
  resource->mappedData = resource->texture->data();
  resource->rowPitch = resource->texture->pitch();
  return true;
}

bool ALDx11ResourceManager::ResourceUnmap(ALDx11Resource* resource) {
  if (!resource || !resource->texture || !m_DXDevice.IsInitialized()) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALDx11ResourceManager::ResourceUnmap failed! Invalid parameters\n");
    return false;
  }
  resource->mappedData = nullptr;
  resource->rowPitch = 0;
  return true;
}

void ALDx11ResourceManager::ResourceRelease(ALDx11Resource* resource) {
  // Resetting to a default resource drops every shared reference and zeroes sizes, pitch, handle
  // and rectangle.
  if (resource) *resource = ALDx11Resource();
}

bool ALDx11ResourceManager::Render(ALDx11Resource* destination, const ALDx11Resource& source,
                                   const ALMonitorPlacement& placement) {
  if (!destination || !m_DXDevice.Render(source, destination, placement)) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALDx11Renderer::Render failed!");
    return false;
  }
  return true;
}
