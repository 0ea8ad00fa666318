/*
 * Loads the shared library on demand, binds every named export into the PixoltEntries table it
 * inherits, and initialises the library. Any failure unloads and clears, so the table is either
 * fully bound or all null.
 */
#include "capture/PixoltLibrary.h"

#include <utility>

#include "platform/shared_library.h"

namespace {

// Stores the symbol's address cast to the entry's function-pointer type; a missing symbol leaves
// the entry as it was.
template <class Entry>
bool Bind(void* module, const char* name, Entry* entry) {
  void* address = platform::FindSharedLibrarySymbol(module, name);
  if (address == nullptr) return false;
  *entry = reinterpret_cast<Entry>(address);
  return true;
}

}  // namespace

PixoltLibrary::PixoltLibrary() : m_path(platform::ProgramFolderFile("libPixolt.so")) {}

PixoltLibrary::PixoltLibrary(std::string libraryPath) : m_path(std::move(libraryPath)) {}

PixoltLibrary::~PixoltLibrary() { Unload(); }

int PixoltLibrary::Load() {
  if (m_module != nullptr) return 0;
  m_module = platform::OpenSharedLibrary(m_path);
  if (m_module == nullptr) return -1;
  // Success needs every entry bound and a nonzero result from ImgLibInitStatic.
  if (BindAll() && ImgLibInitStatic() != 0) return 0;
  // An incomplete table or an uninitialised library is never kept.
  Unload();
  return -1;
}

int PixoltLibrary::Unload() {
  if (m_module == nullptr) return 0;
  // The table is cleared before the library is closed, so no entry outlives the code it points to.
  ClearTable();
  platform::CloseSharedLibrary(m_module);
  m_module = nullptr;
  return 0;
}

// In binding order; the first name missing ends the lookup.
bool PixoltLibrary::BindAll() {
// The stringized name serves as both the exported symbol and the member filled in.
#define PIXOLT_BIND(name) Bind(m_module, #name, &name)
  return PIXOLT_BIND(ImgLibInitStatic) && PIXOLT_BIND(ResizeC3) && PIXOLT_BIND(ResizeAC4) &&
         PIXOLT_BIND(MirrorRGB888) && PIXOLT_BIND(FastCopyRGB888) && PIXOLT_BIND(FastCopyConstBorderRGB888) &&
         PIXOLT_BIND(RGB32ToRGB888) && PIXOLT_BIND(SwapC4ToC3) && PIXOLT_BIND(RGB888ToYCbCr444PlanarJPEG) &&
         PIXOLT_BIND(YCbCr444PlanarTo422Planar) && PIXOLT_BIND(YCbCr422PlanarToInterleaved) &&
         PIXOLT_BIND(YCbCr444PlanarTo420Planar) && PIXOLT_BIND(YCbCr420PlanarToSemiPlanar) &&
         PIXOLT_BIND(JpegEncInit) && PIXOLT_BIND(JpegEncRelease) && PIXOLT_BIND(JpegEncEncodeYCbCr420Planar) &&
         PIXOLT_BIND(JpegEncEncodeRGB888) && PIXOLT_BIND(RGBToNV12) && PIXOLT_BIND(RGB888ToYCbCr420Planar) &&
         PIXOLT_BIND(RGB32ToYCbCr420Planar) && PIXOLT_BIND(OvEncodeEncRelease) && PIXOLT_BIND(OvEncodeEncInit) &&
         PIXOLT_BIND(OvEncodeEncEncode) && PIXOLT_BIND(OvEncodeEncSetParam);
#undef PIXOLT_BIND
}

// Assigns a default-constructed base, which nulls each entry without touching m_path or m_module.
void PixoltLibrary::ClearTable() { static_cast<PixoltEntries&>(*this) = PixoltEntries(); }
