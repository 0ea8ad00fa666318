/*
 * Keeps one GdkPixbuf per scale factor in a map ordered by scale, guarded by a mutex, and holds
 * one reference to each until the destructor. Decoding runs outside the lock: a held scale is
 * checked before decoding and again on insert, so of two racing adds for one scale only the first
 * is kept. Sizes come from the smallest scale, and GetPixbuf chooses by lower_bound.
 */
#include "cef/cef_image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cmath>

CefRefPtr<CefImage> CefImage::CreateImage() { return new CefImage(); }

CefImage::~CefImage() {
  for (auto& entry : representations_) g_object_unref(entry.second);
}

bool CefImage::AddPNG(float scale_factor, const void* png_data, size_t png_data_size) {
  return Add(scale_factor, png_data, png_data_size, "image/png");
}

bool CefImage::AddJPEG(float scale_factor, const void* jpeg_data, size_t jpeg_data_size) {
  return Add(scale_factor, jpeg_data, jpeg_data_size, "image/jpeg");
}

bool CefImage::Add(float scale_factor, const void* data, size_t size, const char* mime_type) {
  // The negated comparison also rejects NaN, as well as zero and negative scales.
  if (!data || size == 0 || !(scale_factor > 0)) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Skips decoding for a scale already held; the insert below checks again.
    if (representations_.count(scale_factor)) return false;
  }
  // The loader for the named kind only: bytes of another kind are refused
  // rather than decoded by whatever format they happen to be.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_mime_type(mime_type, nullptr);
  if (!loader) return false;
  const bool written = gdk_pixbuf_loader_write(loader, static_cast<const guchar*>(data), size, nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  // A pixbuf is kept only when both write and close succeed; close fails on truncated data.
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // The loader owns its pixbuf, so a reference is taken before the loader is released.
  if (pixbuf) g_object_ref(pixbuf);
  g_object_unref(loader);
  if (!pixbuf) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  // Another thread may have added this scale while decoding; ours is dropped.
  if (!representations_.emplace(scale_factor, pixbuf).second) {
    g_object_unref(pixbuf);
    return false;
  }
  return true;
}

bool CefImage::AddPixbuf(float scale_factor, GdkPixbuf* pixbuf) {
  if (!pixbuf || !(scale_factor > 0)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!representations_.emplace(scale_factor, pixbuf).second) return false;
  g_object_ref(pixbuf);
  return true;
}

bool CefImage::IsEmpty() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return representations_.empty();
}

bool CefImage::HasRepresentation(float scale_factor) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return representations_.count(scale_factor) != 0;
}

size_t CefImage::GetRepresentationCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return representations_.size();
}

int CefImage::GetWidth() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (representations_.empty()) return 0;
  const auto& first = *representations_.begin();
  // Example: only a 2x picture 101 pixels wide gives 101 / 2 = 50.5, rounded to 51.
  return static_cast<int>(std::lround(gdk_pixbuf_get_width(first.second) / first.first));
}

int CefImage::GetHeight() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (representations_.empty()) return 0;
  const auto& first = *representations_.begin();
  return static_cast<int>(std::lround(gdk_pixbuf_get_height(first.second) / first.first));
}

GdkPixbuf* CefImage::GetPixbuf(float scale_factor, float* actual_scale_factor, int* pixel_width,
                               int* pixel_height) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (representations_.empty()) return nullptr;
  // The first scale at or above the request. With 1 and 2 held, 1.5 gives 2, and 3 finds none and
  // falls back to 2, the largest.
  auto it = representations_.lower_bound(scale_factor);
  if (it == representations_.end()) it = std::prev(representations_.end());
  if (actual_scale_factor) *actual_scale_factor = it->first;
  if (pixel_width) *pixel_width = gdk_pixbuf_get_width(it->second);
  if (pixel_height) *pixel_height = gdk_pixbuf_get_height(it->second);
  // The caller owns this reference.
  return GDK_PIXBUF(g_object_ref(it->second));
}
