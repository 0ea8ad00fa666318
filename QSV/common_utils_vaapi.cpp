/*
 * Connects the Media SDK to VA-API. It prints status texts, initialises sessions against one
 * process-wide video memory device, and supplies frame allocator callbacks that create, map and
 * free device surfaces. SessionInitialize opens the device on first use, gives its native handle
 * to the session, and installs the callbacks with the session as pthis. Requests flagged as
 * external decoder frames are shared per pthis under a reference count; all other allocations are
 * recorded by their mids array, so Free can tell the two kinds apart. After VaDeviceRelease,
 * allocation and lock calls fail until a session opens a new device.
 */
#include "QSV/common_utils_vaapi.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

namespace {

constexpr const char* kSourcePath = "QSV/common_utils_vaapi";

// One allocated frame; a response's mids point at these.
struct VaFrame {
  // The device surface id; VaFrameHandleGet hands out its address.
  uint32_t surface = 0;
  platform::SurfaceLayout layout = platform::SurfaceLayout::NV12;
  mfxU16 memoryType = 0;  // the request's Type & 0xF000
};

struct SharedState {
  std::mutex lock;
  std::unique_ptr<platform::VideoMemoryDevice> device;
  // Shared decoder allocations, by allocator instance.
  std::map<mfxHDL, mfxFrameAllocResponse> responses;
  // Counts the Alloc calls that got the stored response for that instance; Free releases the
  // frames when the count drops to zero.
  std::map<mfxHDL, int> referenceCounts;
  // Every other allocation: its mids array and the instance that owns it.
  std::map<mfxMemId*, mfxHDL> owners;
};

// Made on first use and kept to the end of the process, so no allocator call
// can outlive it.
SharedState& Shared() {
  static SharedState* state = new SharedState();
  return *state;
}

// Only these three FourCCs can be allocated; any other makes CreateFrames fail with
// MFX_ERR_UNSUPPORTED.
bool LayoutOf(mfxU32 fourcc, platform::SurfaceLayout* layout) {
  switch (fourcc) {
    case MFX_FOURCC_NV12:
      *layout = platform::SurfaceLayout::NV12;
      return true;
    case MFX_FOURCC_RGB4:
      *layout = platform::SurfaceLayout::BGRA;
      return true;
    case MFX_FOURCC_YUY2:
      *layout = platform::SurfaceLayout::YUY2;
      return true;
    default:
      return false;
  }
}

// Plain hardware, auto and any unlisted base type all use adapter 0.
int AdapterOf(mfxIMPL implementation) {
  switch (MFX_IMPL_BASETYPE(implementation)) {
    case MFX_IMPL_HARDWARE2:
      return 1;
    case MFX_IMPL_HARDWARE3:
      return 2;
    case MFX_IMPL_HARDWARE4:
      return 3;
    default:
      return 0;
  }
}

// Destroys all of the response's surfaces in one device call and skips null mids. Without a
// device, only the records and the array are freed. The response is reset, so a second call does
// nothing.
void ReleaseFrames(SharedState& state, mfxFrameAllocResponse* response) {
  if (!response->mids) return;
  std::vector<uint32_t> surfaces;
  for (mfxU16 i = 0; i < response->NumFrameActual; ++i) {
    auto* frame = static_cast<VaFrame*>(response->mids[i]);
    if (!frame) continue;
    surfaces.push_back(frame->surface);
    delete frame;
  }
  if (state.device) state.device->DestroySurfaces(surfaces);
  delete[] response->mids;
  response->mids = nullptr;
  response->NumFrameActual = 0;
}

mfxStatus CreateFrames(SharedState& state, mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) {
  platform::SurfaceLayout layout;
  if (!LayoutOf(request->Info.FourCC, &layout)) return MFX_ERR_UNSUPPORTED;
  // The memory-type bits are stored in each VaFrame and cleared from the caller's request, even
  // when the allocation then fails.
  const mfxU16 count = request->NumFrameSuggested;
  const mfxU16 memoryType = request->Type & 0xF000;
  request->Type &= 0x0FFF;
  // With no device or a zero count, the call fails before anything is created.
  if (!state.device || count == 0) return MFX_ERR_MEMORY_ALLOC;

  std::vector<uint32_t> surfaces;
  // A result shorter than count is also treated as a failure.
  if (!state.device->CreateSurfaces(layout, request->Info.Width, request->Info.Height, count, &surfaces) ||
      surfaces.size() != count) {
    return MFX_ERR_MEMORY_ALLOC;
  }
  auto* mids = new mfxMemId[count];
  // Each mid is a VaFrame pointer, and ReleaseFrames deletes it.
  for (mfxU16 i = 0; i < count; ++i) mids[i] = new VaFrame{surfaces[i], layout, memoryType};
  response->mids = mids;
  response->NumFrameActual = count;
  return MFX_ERR_NONE;
}

}  // namespace

const char* QsvStatusReportText(mfxStatus status) {
  static const char* const kTexts[] = {
      "Unknown error:",
      "Null pointer.  Check filename/path + permissions?",
      "Unsupported feature/library load error.",
      "Could not allocate memory.",
      "Insufficient IO buffers.",
      "Invalid handle.",
      "Memory lock failure.",
      "Function called before initialization.",
      "Specified object not found.",
      "More input data expected.",
      "More output surfaces expected.",
      "Operation aborted.",
      "HW device lost.",
      "Incompatible video parameters.",
      "Invalid video parameters.",
      "Undefined behavior.",
      "Device operation failure.",
      "More bitstream data expected.",
      "Incompatible audio parameters.",
      "Invalid audio parameters.",
  };
  if (status == MFX_ERR_NONE) return "No error.";
  // Negative statuses index the table in order: -1 is the first entry and -2 the second. Positive
  // warnings give an index below zero and, like statuses past the table's end, return null.
  const int index = -static_cast<int>(status) - 1;
  if (index < 0 || index >= static_cast<int>(sizeof(kTexts) / sizeof(kTexts[0]))) return nullptr;
  return kTexts[index];
}

void QsvStatusReport(mfxStatus status, const char* sourcePath, int line) {
  const char* text = QsvStatusReportText(status);
  // The flush makes each report appear at once on stdout.
  if (status == MFX_ERR_NONE) {
    std::printf("\n %s\n", text);
  } else if (text) {
    std::printf("\n %s %s %d\n", text, sourcePath, line);
  } else {
    std::printf("Error code %d,\t%s\t%d\n\n", static_cast<int>(status), sourcePath, line);
  }
  std::fflush(stdout);
}

mfxStatus SessionInitialize(const QsvRuntime& runtime, mfxIMPL implementation, mfxVersion version, mfxSession* session,
                            mfxFrameAllocator* allocator) {
  const MfxApi& api = *runtime.api;
  // A failed Init returns before the shared device is touched.
  mfxStatus status = api.Init(implementation, &version, session);
  if (status < MFX_ERR_NONE) {
    QsvStatusReport(status, kSourcePath, __LINE__);
    return status;
  }

  SharedState& state = Shared();
  void* handle = nullptr;
  {
    std::lock_guard<std::mutex> lock(state.lock);
    // Only the first session to get here opens the device. It picks the adapter from the
    // implementation the session reports, or the requested one if that query fails; later sessions
    // reuse the device whatever their implementation.
    if (!state.device) {
      mfxIMPL actual = implementation;
      if (api.QueryIMPL(*session, &actual) < MFX_ERR_NONE) actual = implementation;
      std::unique_ptr<platform::VideoMemoryDevice> device = runtime.makeDevice ? runtime.makeDevice() : nullptr;
      // The device is stored only if it opens and has a native handle, so after a failure the next
      // session tries again.
      if (device && device->Open(AdapterOf(actual)) && device->NativeHandle()) state.device = std::move(device);
    }
    // The handle is read under the lock, because VaDeviceRelease may clear the device from another
    // thread.
    if (state.device) handle = state.device->NativeHandle();
  }
  if (!handle) {
    QsvStatusReport(MFX_ERR_DEVICE_FAILED, kSourcePath, __LINE__);
    return MFX_ERR_DEVICE_FAILED;
  }

  status = api.SetHandle(*session, MFX_HANDLE_VA_DISPLAY, handle);
  if (status < MFX_ERR_NONE) {
    QsvStatusReport(status, kSourcePath, __LINE__);
    return status;
  }

  *allocator = mfxFrameAllocator{};
  // The session itself is pthis, which is the key Alloc and Free use for shared decoder frames.
  allocator->pthis = *session;
  allocator->Alloc = VaFrameAlloc;
  allocator->Lock = VaFrameLock;
  allocator->Unlock = VaFrameUnlock;
  allocator->GetHDL = VaFrameHandleGet;
  allocator->Free = VaFrameFree;
  status = api.SetFrameAllocator(*session, allocator);
  if (status < MFX_ERR_NONE) QsvStatusReport(status, kSourcePath, __LINE__);
  return status;
}

void* QsvSharedDeviceHandle() {
  SharedState& state = Shared();
  std::lock_guard<std::mutex> lock(state.lock);
  return state.device ? state.device->NativeHandle() : nullptr;
}

// The device is moved out under the lock and destroyed when the local unique_ptr leaves scope,
// after the lock has been released.
void VaDeviceRelease() {
  SharedState& state = Shared();
  std::unique_ptr<platform::VideoMemoryDevice> device;
  {
    std::lock_guard<std::mutex> lock(state.lock);
    device = std::move(state.device);
  }
}

mfxStatus VaFrameAlloc(mfxHDL pthis, mfxFrameAllocRequest* request, mfxFrameAllocResponse* response) {
  if (!request || !response) return MFX_ERR_NULL_PTR;
  if (request->Type & MFX_MEMTYPE_SYSTEM_MEMORY) return MFX_ERR_UNSUPPORTED;
  SharedState& state = Shared();
  std::lock_guard<std::mutex> lock(state.lock);

  const mfxU16 sharedDecoder = MFX_MEMTYPE_EXTERNAL_FRAME | MFX_MEMTYPE_FROM_DECODE;
  // For a shared request, a later Alloc with the same pthis returns the stored response and adds a
  // reference instead of making new surfaces.
  const bool shared = (request->Type & sharedDecoder) == sharedDecoder;
  if (shared) {
    auto stored = state.responses.find(pthis);
    if (stored != state.responses.end()) {
      *response = stored->second;
      ++state.referenceCounts[pthis];
      return MFX_ERR_NONE;
    }
  }

  const mfxStatus status = CreateFrames(state, request, response);
  if (status != MFX_ERR_NONE) return status;
  if (shared) {
    state.responses[pthis] = *response;
    ++state.referenceCounts[pthis];
  } else {
    // Other allocations are keyed by their mids array, so Free can recognise the response by its
    // own array.
    state.owners[response->mids] = pthis;
  }
  return MFX_ERR_NONE;
}

mfxStatus VaFrameLock(mfxHDL, mfxMemId mid, mfxFrameData* data) {
  auto* frame = static_cast<VaFrame*>(mid);
  if (!frame || !data) return MFX_ERR_LOCK_MEMORY;
  SharedState& state = Shared();
  platform::MappedSurface mapped;
  {
    std::lock_guard<std::mutex> lock(state.lock);
    // The device is mapped under the shared lock, but the plane pointers are written after the
    // lock is released.
    if (!state.device || !state.device->Map(frame->surface, &mapped)) return MFX_ERR_LOCK_MEMORY;
  }
  // The 32-bit pitch is split into two 16-bit halves, which CopyFrameToSurface joins again.
  data->PitchHigh = static_cast<mfxU16>(mapped.pitch >> 16);
  data->PitchLow = static_cast<mfxU16>(mapped.pitch & 0xFFFF);
  uint8_t* base = mapped.planes[0];
  switch (frame->layout) {
    case platform::SurfaceLayout::BGRA:
      data->B = base;
      data->G = base + 1;
      data->R = base + 2;
      data->A = base + 3;
      break;
    case platform::SurfaceLayout::NV12:
      data->Y = base;
      data->UV = mapped.planes[1];
      // NV12's chroma plane is interleaved, so V is one byte after the start of UV.
      data->V = mapped.planes[1] ? mapped.planes[1] + 1 : nullptr;
      break;
    case platform::SurfaceLayout::YUY2:
      data->Y = base;
      // YUY2 is packed as Y0 U Y1 V, hence the offsets of 1 and 3 from the base.
      data->U = base + 1;
      data->V = base + 3;
      break;
  }
  return MFX_ERR_NONE;
}

mfxStatus VaFrameUnlock(mfxHDL, mfxMemId mid, mfxFrameData* data) {
  auto* frame = static_cast<VaFrame*>(mid);
  if (!frame) return MFX_ERR_INVALID_HANDLE;
  SharedState& state = Shared();
  {
    std::lock_guard<std::mutex> lock(state.lock);
    if (state.device) state.device->Unmap(frame->surface);
  }
  // Clears the pitch and plane pointers that Lock set, so later use without a new Lock sees null.
  if (data) {
    data->PitchHigh = 0;
    data->PitchLow = 0;
    data->Y = nullptr;
    data->U = nullptr;
    data->V = nullptr;
    data->A = nullptr;
  }
  return MFX_ERR_NONE;
}

mfxStatus VaFrameHandleGet(mfxHDL, mfxMemId mid, mfxHDL* handle) {
  auto* frame = static_cast<VaFrame*>(mid);
  if (!handle || !frame) return MFX_ERR_INVALID_HANDLE;
  // The VA run time takes a pointer to the surface id.
  *handle = &frame->surface;
  return MFX_ERR_NONE;
}

mfxStatus VaFrameFree(mfxHDL pthis, mfxFrameAllocResponse* response) {
  if (!response) return MFX_ERR_NULL_PTR;
  SharedState& state = Shared();
  std::lock_guard<std::mutex> lock(state.lock);
  // An owned allocation is freed at once. Otherwise the response is treated as pthis's shared
  // decoder allocation and freed only when its last reference goes.
  auto owned = state.owners.find(response->mids);
  if (owned != state.owners.end()) {
    state.owners.erase(owned);
    ReleaseFrames(state, response);
    return MFX_ERR_NONE;
  }
  auto stored = state.responses.find(pthis);
  // A response found in neither map is ignored, and the call still reports success.
  if (stored == state.responses.end()) return MFX_ERR_NONE;
  if (--state.referenceCounts[pthis] <= 0) {
    ReleaseFrames(state, &stored->second);
    state.responses.erase(stored);
    state.referenceCounts.erase(pthis);
  }
  // The caller's copy loses its mids, even while other references keep the frames alive.
  response->mids = nullptr;
  return MFX_ERR_NONE;
}
