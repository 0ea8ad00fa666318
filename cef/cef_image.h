#pragma once
// A picture held at one or more scale factors, decoded with GdkPixbuf.
// Decoding belongs to the UI thread; a made image may be read anywhere.
#include <cstddef>
#include <map>
#include <mutex>

#include "cef/cef_ref.h"

typedef struct _GdkPixbuf GdkPixbuf;

class CefImage : public CefBaseRefCounted {
 public:
  static CefRefPtr<CefImage> CreateImage();

  // Decodes the bytes as a picture of that kind for the scale factor. False,
  // and nothing added, when they are not one or that scale is held already.
  bool AddPNG(float scale_factor, const void* png_data, size_t png_data_size);
  bool AddJPEG(float scale_factor, const void* jpeg_data, size_t jpeg_data_size);
  // Adds a decoded picture (takes a reference of its own); false as above.
  bool AddPixbuf(float scale_factor, GdkPixbuf* pixbuf);

  bool IsEmpty() const;
  bool HasRepresentation(float scale_factor) const;
  size_t GetRepresentationCount() const;
  // The size of the 1x picture (the smallest held at another scale, divided
  // down), 0 when empty.
  int GetWidth() const;
  int GetHeight() const;
  // The picture for a scale: the one held at that scale, else the nearest
  // larger one, else the largest. `actual_scale_factor`, `pixel_width` and
  // `pixel_height` (may be null) tell which. A new reference to the pixbuf
  // (g_object_unref it), null when empty.
  GdkPixbuf* GetPixbuf(float scale_factor, float* actual_scale_factor, int* pixel_width, int* pixel_height) const;

  ~CefImage() override;

 private:
  CefImage() = default;
  bool Add(float scale_factor, const void* data, size_t size, const char* mime_type);

  mutable std::mutex mutex_;
  std::map<float, GdkPixbuf*> representations_;  // by scale factor
};
