/*
 * Loads images in two hops. LoadImages runs on the UI thread, answers from the store what it can,
 * and posts the rest to the FILE thread. There, LoadOnFileThread reads each missing image's source
 * bytes. StoreOnUiThread then decodes those bytes back on the UI thread, stores each result under
 * its id, and runs the callback. The self reference captured in each posted task keeps the cache
 * alive between hops. The request list, the images and the pending bytes travel by value as
 * vectors indexed in step with the request.
 */
#include "brovix/browser/image_cache.h"

#include <algorithm>
#include <sstream>

#include "brovix/browser/file_util.h"
#include "brovix/browser/resource_util.h"
#include "cef/cef_task.h"
#include "core/Logger.h"

namespace client {
namespace {

// The placeholder's id: any request carrying this id is answered null, whatever its sources say.
constexpr char kEmptyId[] = "__empty";

// A float in its shortest default text: 1.0 as "1", 1.5 as "1.5".
std::string ScaleText(float scale_factor) {
  std::ostringstream text;
  text << scale_factor;
  return text.str();
}

}  // namespace

ImageCache::ImageInfo ImageCache::ImageInfo::Empty() {
  ImageInfo info;
  info.id = kEmptyId;
  info.internal = true;
  return info;
}

ImageCache::ImageInfo ImageCache::ImageInfo::Create1x(const std::string& id, const std::string& path, bool internal) {
  ImageInfo info;
  info.id = id;
  info.sources = {{path, 1.0f}};
  info.internal = internal;
  return info;
}

ImageCache::ImageInfo ImageCache::ImageInfo::Create2x(const std::string& id, const std::string& path_1x,
                                                      const std::string& path_2x) {
  ImageInfo info;
  info.id = id;
  info.sources = {{path_1x, 1.0f}, {path_2x, 2.0f}};
  info.internal = true;
  return info;
}

ImageCache::ImageInfo ImageCache::ImageInfo::Create2x(const std::string& id) {
  return Create2x(id, id + ".1x.png", id + ".2x.png");
}

ImageCache::ImageCache() = default;
ImageCache::~ImageCache() = default;

void ImageCache::LoadImages(const std::vector<ImageInfo>& image_info, LoadImagesCallback callback) {
  // Off the UI thread, the whole call is reposted there, so images_ is only touched on the UI
  // thread; the callback then runs later rather than within this call.
  if (!CefCurrentlyOn(TID_UI)) {
    CefRefPtr<ImageCache> self(this);
    CefPostTask(TID_UI, CefCreateClosureTask([self, image_info, callback] { self->LoadImages(image_info, callback); }));
    return;
  }
  // An empty request is answered at once with an empty list.
  if (image_info.empty()) {
    callback(ImageList());
    return;
  }
  ImageList images;
  bool missing_images = false;
  for (const ImageInfo& info : image_info) {
    if (info.id == kEmptyId) {
      images.push_back(nullptr);
      continue;
    }
    auto it = images_.find(info.id);
    // A stored entry is reused unless force_reload is set. That includes a stored null from an
    // earlier failed load, so a failure is not retried without force_reload.
    if (it != images_.end() && !info.force_reload) {
      images.push_back(it->second);
      continue;
    }
    // Reloading drops the stored entry first: the emplace in StoreOnUiThread does not overwrite,
    // so without this the new result would not be stored.
    if (it != images_.end()) images_.erase(it);
    images.push_back(nullptr);
    missing_images = true;
  }
  // Everything was answered from the store or is a placeholder, so the callback runs synchronously
  // here.
  if (!missing_images) {
    callback(images);
    return;
  }
  CefRefPtr<ImageCache> self(this);
  CefPostTask(TID_FILE, CefCreateClosureTask([self, image_info, images, callback] {
                self->LoadOnFileThread(image_info, images, callback);
              }));
}

CefRefPtr<CefImage> ImageCache::GetCachedImage(const std::string& image_id) {
  auto it = images_.find(image_id);
  return it != images_.end() ? it->second : nullptr;
}

void ImageCache::LoadOnFileThread(const std::vector<ImageInfo>& image_info, const ImageList& images,
                                  LoadImagesCallback callback) {
  // One slot per request. Slots whose image was already stored carry it through unchanged, and
  // placeholders stay empty.
  std::vector<PendingImage> pending(image_info.size());
  for (size_t i = 0; i < image_info.size(); ++i) {
    if (images[i]) {
      pending[i].image = images[i];
    } else if (image_info[i].id != kEmptyId) {
      // A failed source ends the reading; what was read before it is kept.
      ReadSourceBytes(image_info[i], pending[i]);
    }
  }
  CefRefPtr<ImageCache> self(this);
  CefPostTask(TID_UI, CefCreateClosureTask([self, image_info, pending, callback] {
                self->StoreOnUiThread(image_info, pending, callback);
              }));
}

// The kind is taken from the extension only, and an unknown extension counts as a failed read.
// Internal infos read embedded resources, the others read files. With sources a.1x.png and
// a.2x.gif, only the 1x bytes are kept.
bool ImageCache::ReadSourceBytes(const ImageInfo& info, PendingImage& image) {
  for (const ImageSource& source : info.sources) {
    const ImageKind kind = ImageKindOfPath(source.path);
    std::string bytes;
    bool read = false;
    if (kind != ImageKind::kNone) {
      read = info.internal ? LoadBinaryResource(source.path.c_str(), bytes)
                           : file_util::ReadFileToString(source.path, &bytes);
    }
    if (!read || bytes.empty()) {
      LOG_ERROR("Failed to load image " << info.id << " from path " << source.path);
      return false;
    }
    image.sources.push_back(SourceBytes{kind, source.scale_factor, std::move(bytes)});
  }
  return true;
}

// The extension is lowercased first, so "Icon.PNG" gives kPng; a path with no dot gives kNone.
ImageCache::ImageKind ImageCache::ImageKindOfPath(const std::string& path) {
  std::string extension = file_util::GetFileExtension(path);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == "png") return ImageKind::kPng;
  if (extension == "jpg" || extension == "jpeg") return ImageKind::kJpeg;
  return ImageKind::kNone;
}

void ImageCache::StoreOnUiThread(const std::vector<ImageInfo>& image_info, const std::vector<PendingImage>& images,
                                 LoadImagesCallback callback) {
  ImageList result;
  for (size_t i = 0; i < image_info.size(); ++i) {
    // Order of checks: an image at hand when the request was made wins, then the placeholder; only
    // the remaining entries are decoded and stored.
    if (images[i].image) {
      result.push_back(images[i].image);
    } else if (image_info[i].id == kEmptyId) {
      result.push_back(nullptr);
    } else {
      // A null result, from nothing read or a failed decode, is stored as well, so later requests
      // get null from the store.
      CefRefPtr<CefImage> image = BuildImage(image_info[i], images[i]);
      // Another request may have stored this id meanwhile: its image stays,
      // and this request still answers with its own.
      images_.emplace(image_info[i].id, image);
      result.push_back(image);
    }
  }
  callback(result);
}

CefRefPtr<CefImage> ImageCache::BuildImage(const ImageInfo& info, const PendingImage& image) {
  // Nothing was read: null, with no error logged here since ReadSourceBytes already logged it.
  if (image.sources.empty()) return nullptr;
  CefRefPtr<CefImage> result = CefImage::CreateImage();
  for (const SourceBytes& source : image.sources) {
    const bool png = source.kind == ImageKind::kPng;
    const bool added = png ? result->AddPNG(source.scale_factor, source.bytes.data(), source.bytes.size())
                           : result->AddJPEG(source.scale_factor, source.bytes.data(), source.bytes.size());
    // One source that fails to decode fails the whole image, even if earlier sources were added.
    if (!added) {
      LOG_ERROR("Failed to create image " << info.id << " for " << (png ? "PNG@" : "JPG@")
                                          << ScaleText(source.scale_factor));
      return nullptr;
    }
  }
  return result;
}

}  // namespace client
