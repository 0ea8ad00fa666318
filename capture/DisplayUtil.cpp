#include "capture/DisplayUtil.h"

#include <png.h>

#include <vector>

#include "core/string_util.h"
#include "platform/displays.h"

DisplayUtil::DisplayUtil() : m_cursor(platform::CreateCursorSource()) {}

DisplayUtil::~DisplayUtil() = default;

void DisplayUtil::GetPrimaryResolution(int* width, int* height) { platform::PrimaryDisplaySize(width, height); }

void DisplayUtil::GetDisplayRect(const wchar_t* deviceName, int* width, int* height, int* x, int* y) {
  if (deviceName == nullptr || deviceName[0] == L'\0') return;
  std::string name = WideToUtf8(deviceName);
  for (const auto& d : platform::ListDisplays()) {
    if (d.name != name) continue;
    *width = d.width;
    *height = d.height;
    *x = d.x;
    *y = d.y;
    return;
  }
}

bool DisplayUtil::FindExtensionDisplay(wchar_t* name) {
  // The virtual extension display is made by the display kit; without it
  // running there is no such display on the desktop.
  (void)name;
  return false;
}

namespace {

void AppendToString(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::string*>(png_get_io_ptr(png));
  out->append(reinterpret_cast<const char*>(data), length);
}

}  // namespace

bool DisplayUtil::EncodeCursorPng(const platform::CursorImage& image, int width, int height, std::string* png) {
  if (image.width <= 0 || image.height <= 0 || width <= 0 || height <= 0 ||
      image.argb.size() < static_cast<size_t>(image.width) * image.height) {
    return false;
  }
  // Nearest-neighbour scaling to the asked size, premultiplied ARGB to RGBA.
  std::vector<png_byte> rgba(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    int sy = static_cast<int>(static_cast<int64_t>(y) * image.height / height);
    for (int x = 0; x < width; ++x) {
      int sx = static_cast<int>(static_cast<int64_t>(x) * image.width / width);
      uint32_t p = image.argb[static_cast<size_t>(sy) * image.width + sx];
      unsigned a = p >> 24;
      auto channel = [a](unsigned c) {
        if (a == 0) return png_byte{0};
        unsigned v = (c * 255 + a / 2) / a;
        return static_cast<png_byte>(v > 255 ? 255 : v);
      };
      png_byte* out = &rgba[(static_cast<size_t>(y) * width + x) * 4];
      out[0] = channel((p >> 16) & 0xFF);
      out[1] = channel((p >> 8) & 0xFF);
      out[2] = channel(p & 0xFF);
      out[3] = static_cast<png_byte>(a);
    }
  }
  png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (writer == nullptr) return false;
  png_infop info = png_create_info_struct(writer);
  if (info == nullptr) {
    png_destroy_write_struct(&writer, nullptr);
    return false;
  }
  std::vector<png_bytep> rows(static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) rows[y] = &rgba[static_cast<size_t>(y) * width * 4];
  png->clear();
  if (setjmp(png_jmpbuf(writer))) {
    png_destroy_write_struct(&writer, &info);
    return false;
  }
  png_set_write_fn(writer, png, AppendToString, nullptr);
  png_set_IHDR(writer, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
               PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(writer, info);
  png_write_image(writer, rows.data());
  png_write_end(writer, nullptr);
  png_destroy_write_struct(&writer, &info);
  return true;
}

std::string DisplayUtil::CursorToPng(const platform::PointerState& cursor, int* x, int* y, int width, int height,
                                     unsigned sizeFactor, float scale) {
  if (!cursor.showing) return std::string();
  *x = cursor.x;
  *y = cursor.y;
  platform::CursorImage image;
  if (!m_cursor->GetImage(&image)) return std::string();
  std::string png;
  bool made = EncodeCursorPng(image, width, height, &png);
  // The hot spot at the drawn size: the scale in steps of one half, relative
  // to the desktop's own scale.
  // The desktop's scale is asked here, not at construction: making the
  // renderer touches no display.
  float s = static_cast<float>(static_cast<int>(scale * 100) / 50 * 50) / 100.0f / platform::DesktopDpiScale();
  unsigned factor = sizeFactor > 0 ? sizeFactor - 1 : 0;
  unsigned hx = static_cast<unsigned>(image.hot_x), hy = static_cast<unsigned>(image.hot_y);
  *x = static_cast<int>(*x - (hx + (factor * hx) / 2) * s);
  *y = static_cast<int>(*y - (hy + (factor * hy) / 2) * s);
  if (!made) return std::string();
  std::vector<unsigned char> bytes(png.begin(), png.end());
  return Base64Encode(bytes);
}
