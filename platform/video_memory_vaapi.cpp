/*
 * Backs VideoMemoryDevice with VA-API on a DRM render node. Open maps an adapter number to a
 * render node, opens it and initializes a VADisplay, which NativeHandle then hands out. Surfaces
 * are created and destroyed in batches on that display. Map derives an image over a surface and
 * maps its buffer for the CPU, and each surface's image is kept until Unmap or Close releases it.
 * Every surface call needs a successful Open and otherwise returns false or does nothing.
 */
#include <fcntl.h>
#include <unistd.h>
#include <va/va.h>
#include <va/va_drm.h>

#include <map>
#include <string>

#include "platform/video_memory.h"

namespace platform {
namespace {

class VaapiDevice final : public VideoMemoryDevice {
 public:
  ~VaapiDevice() override { Close(); }

  bool Open(int adapter) override {
    // Once a display is up, any adapter number succeeds without reopening; before that, adapter 1,
    // for example, opens /dev/dri/renderD129.
    if (m_display) return true;
    if (adapter < 0) return false;
    const std::string node = "/dev/dri/renderD" + std::to_string(128 + adapter);
    m_fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (m_fd < 0) return false;
    VADisplay display = vaGetDisplayDRM(m_fd);
    int major = 0;
    int minor = 0;
    if (!display || vaInitialize(display, &major, &minor) != VA_STATUS_SUCCESS) {
      // The display is terminated here because m_display is still null, so Close only closes the
      // descriptor.
      if (display) vaTerminate(display);
      Close();
      return false;
    }
    m_display = display;
    return true;
  }

  void* NativeHandle() const override { return m_display; }

  bool CreateSurfaces(SurfaceLayout layout, int width, int height, int count, std::vector<uint32_t>* ids) override {
    if (!m_display || count <= 0 || width <= 0 || height <= 0) return false;
    // YUV 4:2:0 is the default and covers NV12. The layout's four-character code also goes in as
    // the pixel-format attribute, naming the exact layout within that format.
    unsigned format = VA_RT_FORMAT_YUV420;
    if (layout == SurfaceLayout::BGRA) format = VA_RT_FORMAT_RGB32;
    if (layout == SurfaceLayout::YUY2) format = VA_RT_FORMAT_YUV422;
    VASurfaceAttrib attribute{};
    attribute.type = VASurfaceAttribPixelFormat;
    attribute.flags = VA_SURFACE_ATTRIB_SETTABLE;
    attribute.value.type = VAGenericValueTypeInteger;
    attribute.value.value.i = static_cast<int>(layout);
    std::vector<VASurfaceID> made(static_cast<size_t>(count), VA_INVALID_SURFACE);
    if (vaCreateSurfaces(m_display, format, static_cast<unsigned>(width), static_cast<unsigned>(height), made.data(),
                         static_cast<unsigned>(count), &attribute, 1) != VA_STATUS_SUCCESS) {
      // On failure the caller's vector is left as it was; on success all the new ids are appended
      // together.
      return false;
    }
    ids->insert(ids->end(), made.begin(), made.end());
    return true;
  }

  void DestroySurfaces(const std::vector<uint32_t>& ids) override {
    if (!m_display || ids.empty()) return;
    // Copied into VASurfaceID storage because the library's call takes a non-const array of its
    // own id type.
    std::vector<VASurfaceID> surfaces(ids.begin(), ids.end());
    vaDestroySurfaces(m_display, surfaces.data(), static_cast<int>(surfaces.size()));
  }

  bool Map(uint32_t id, MappedSurface* mapped) override {
    // A surface already mapped is refused, since only one image is kept per id.
    if (!m_display || m_images.count(id)) return false;
    VAImage image{};
    // The sync waits for work still pending on the surface before its bytes are exposed.
    if (vaSyncSurface(m_display, id) != VA_STATUS_SUCCESS ||
        vaDeriveImage(m_display, id, &image) != VA_STATUS_SUCCESS) {
      return false;
    }
    void* data = nullptr;
    if (vaMapBuffer(m_display, image.buf, &data) != VA_STATUS_SUCCESS) {
      // The derived image is released when mapping fails, so no image outlives a failed Map.
      vaDestroyImage(m_display, image.image_id);
      return false;
    }
    uint8_t* base = static_cast<uint8_t*>(data);
    mapped->planes[0] = base + image.offsets[0];
    // The chroma pointer exists only for layouts with a second plane, and the pitch given is the
    // first plane's.
    mapped->planes[1] = image.num_planes > 1 ? base + image.offsets[1] : nullptr;
    mapped->pitch = image.pitches[0];
    m_images[id] = image;
    return true;
  }

  void Unmap(uint32_t id) override {
    auto found = m_images.find(id);
    if (found == m_images.end()) return;
    vaUnmapBuffer(m_display, found->second.buf);
    vaDestroyImage(m_display, found->second.image_id);
    m_images.erase(found);
  }

 private:
  void Close() {
    // Images still mapped are released before the display is terminated, and the display before
    // its descriptor is closed. Close can run twice, from a failed Open and then the destructor,
    // because each step resets its member.
    for (auto& entry : m_images) {
      vaUnmapBuffer(m_display, entry.second.buf);
      vaDestroyImage(m_display, entry.second.image_id);
    }
    m_images.clear();
    if (m_display) vaTerminate(m_display);
    m_display = nullptr;
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }

  int m_fd = -1;
  VADisplay m_display = nullptr;
  // An entry exists from a successful Map until its Unmap or Close.
  std::map<uint32_t, VAImage> m_images;  // surfaces mapped now
};

}  // namespace

std::unique_ptr<VideoMemoryDevice> MakeVaapiVideoMemoryDevice() { return std::make_unique<VaapiDevice>(); }

}  // namespace platform
