#pragma once
// The table of Pixolt exports that capture uses. Pixolt is never linked at
// build time: libPixolt.so is loaded from the folder of the running program
// when capture starts and its exports are bound by name, so a missing or
// wrong library fails a capture start, not the program's start.
#include <string>

#include "pixolt/Pixolt.h"

// The bound entries, in binding order; null while not loaded.
struct PixoltEntries {
  decltype(&::ImgLibInitStatic) ImgLibInitStatic = nullptr;
  decltype(&::ResizeC3) ResizeC3 = nullptr;
  decltype(&::ResizeAC4) ResizeAC4 = nullptr;
  decltype(&::MirrorRGB888) MirrorRGB888 = nullptr;
  decltype(&::FastCopyRGB888) FastCopyRGB888 = nullptr;
  decltype(&::FastCopyConstBorderRGB888) FastCopyConstBorderRGB888 = nullptr;
  decltype(&::RGB32ToRGB888) RGB32ToRGB888 = nullptr;
  decltype(&::SwapC4ToC3) SwapC4ToC3 = nullptr;
  decltype(&::RGB888ToYCbCr444PlanarJPEG) RGB888ToYCbCr444PlanarJPEG = nullptr;
  decltype(&::YCbCr444PlanarTo422Planar) YCbCr444PlanarTo422Planar = nullptr;
  decltype(&::YCbCr422PlanarToInterleaved) YCbCr422PlanarToInterleaved = nullptr;
  decltype(&::YCbCr444PlanarTo420Planar) YCbCr444PlanarTo420Planar = nullptr;
  decltype(&::YCbCr420PlanarToSemiPlanar) YCbCr420PlanarToSemiPlanar = nullptr;
  decltype(&::JpegEncInit) JpegEncInit = nullptr;
  decltype(&::JpegEncRelease) JpegEncRelease = nullptr;
  decltype(&::JpegEncEncodeYCbCr420Planar) JpegEncEncodeYCbCr420Planar = nullptr;
  decltype(&::JpegEncEncodeRGB888) JpegEncEncodeRGB888 = nullptr;
  decltype(&::RGBToNV12) RGBToNV12 = nullptr;
  decltype(&::RGB888ToYCbCr420Planar) RGB888ToYCbCr420Planar = nullptr;
  decltype(&::RGB32ToYCbCr420Planar) RGB32ToYCbCr420Planar = nullptr;
  decltype(&::OvEncodeEncRelease) OvEncodeEncRelease = nullptr;
  decltype(&::OvEncodeEncInit) OvEncodeEncInit = nullptr;
  decltype(&::OvEncodeEncEncode) OvEncodeEncEncode = nullptr;
  decltype(&::OvEncodeEncSetParam) OvEncodeEncSetParam = nullptr;
};

class PixoltLibrary : public PixoltEntries {
 public:
  // libPixolt.so beside the running executable.
  PixoltLibrary();
  // The library at an absolute path.
  explicit PixoltLibrary(std::string libraryPath);
  ~PixoltLibrary();
  PixoltLibrary(const PixoltLibrary&) = delete;
  PixoltLibrary& operator=(const PixoltLibrary&) = delete;

  // 0 when the library is loaded, all 24 entries bound and Pixolt
  // initialised; 0 at once when that is already so. -1 otherwise, and then
  // nothing is held: the library is released and the table stays empty, so
  // a later Load tries again and nobody sees a half-bound table.
  int Load();
  // Clears the table and releases the library; always 0.
  int Unload();
  bool IsLoaded() const { return m_module != nullptr; }

  static constexpr int kEntryCount = 24;

 private:
  bool BindAll();
  void ClearTable();

  std::string m_path;
  void* m_module = nullptr;
};
