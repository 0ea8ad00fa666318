#pragma once
// Decoded pictures for windows that draw native controls, by id. Files and
// embedded resources are read on the layer's FILE thread and decoded on the
// UI thread; the store belongs to the UI thread and is never evicted.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cef/cef_image.h"
#include "cef/cef_ref.h"

namespace client {

class ImageCache : public CefBaseRefCounted {
 public:
  struct ImageSource {
    std::string path;  // a file, or an embedded resource's name
    float scale_factor = 1.0f;
  };

  struct ImageInfo {
    // The placeholder: never loaded, never stored, always answered null.
    static ImageInfo Empty();
    static ImageInfo Create1x(const std::string& id, const std::string& path, bool internal);
    static ImageInfo Create2x(const std::string& id, const std::string& path_1x, const std::string& path_2x);
    // Embedded resources named id + ".1x.png" and id + ".2x.png".
    static ImageInfo Create2x(const std::string& id);

    std::string id;
    std::vector<ImageSource> sources;
    bool internal = false;  // the paths name embedded resources
    bool force_reload = false;
  };

  using ImageList = std::vector<CefRefPtr<CefImage>>;
  using LoadImagesCallback = std::function<void(const ImageList&)>;

  ImageCache();

  // Any thread. The callback runs once, on the UI thread, with one entry per
  // request in order: null for the placeholder and for what could not be
  // loaded or decoded. With nothing to read it runs before this returns.
  void LoadImages(const std::vector<ImageInfo>& image_info, LoadImagesCallback callback);
  // UI thread. Null when the id is not stored or stored as a failure.
  CefRefPtr<CefImage> GetCachedImage(const std::string& image_id);

 private:
  enum class ImageKind { kNone, kPng, kJpeg };
  struct SourceBytes {
    ImageKind kind = ImageKind::kNone;
    float scale_factor = 1.0f;
    std::string bytes;
  };
  struct PendingImage {
    std::vector<SourceBytes> sources;
    CefRefPtr<CefImage> image;  // at hand when the request was made
  };

  ~ImageCache() override;
  void LoadOnFileThread(const std::vector<ImageInfo>& image_info, const ImageList& images, LoadImagesCallback callback);
  void StoreOnUiThread(const std::vector<ImageInfo>& image_info, const std::vector<PendingImage>& images,
                       LoadImagesCallback callback);
  static bool ReadSourceBytes(const ImageInfo& info, PendingImage& image);
  static ImageKind ImageKindOfPath(const std::string& path);
  static CefRefPtr<CefImage> BuildImage(const ImageInfo& info, const PendingImage& image);

  std::map<std::string, CefRefPtr<CefImage>> images_;  // UI thread only
};

}  // namespace client
