/*
 * Display and picture helpers. They look up displays by name and find the extension display in a
 * display list. They change the primary display's resolution and fall back to the original mode on
 * failure. They save screenshots as JPEG through libjpeg-turbo, read image sizes from file
 * headers, and turn cursor pictures into base64 PNG with a hot-spot-corrected position. The
 * list-taking variants do the work, and the plain ones fetch the current list first. Only the
 * cursor source and a cached DPI scale are held per instance.
 */
#include "capture/DisplayUtil.h"

#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cwchar>
#include <map>

#include "capture/ExtensionKit.h"
#include "core/Logger.h"
#include "core/Sysinfo.h"
#include "core/string_util.h"
#include "platform/atomic_file.h"
#include "platform/desktop_image.h"

namespace {

// The adapter the virtual extension display is driven by.
constexpr char kExtensionAdapter[] = "extension Graphics Adapter";
// The Windows version code from which only the kit's display qualifies.
constexpr int kFirstVersionWithKitDisplay = 10;
// Modes narrower than 800 or lower than 600 are ignored when choosing a resolution, and these
// values are also the starting maxima.
constexpr int kMinimumWidth = 800;
constexpr int kMinimumHeight = 600;

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  // Compares byte by byte with ASCII case folding; the lengths must match first.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

void AppendToString(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

// Premultiplied 0xAARRGGBB pixels as an RGBA PNG.
bool EncodePng(const std::vector<uint32_t>& argb, int width, int height, std::vector<uint8_t>* png) {
  std::vector<png_byte> rgba(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < argb.size(); ++i) {
    const uint32_t p = argb[i];
    const unsigned a = p >> 24;
    auto straight = [a](unsigned c) {
      if (a == 0) return png_byte{0};
      // Undoes premultiplication with rounding: alpha 128 and channel 64 give (64*255+64)/128 =
      // 128. A fully transparent pixel gets 0 in every colour channel.
      const unsigned v = (c * 255 + a / 2) / a;
      return static_cast<png_byte>(v > 255 ? 255 : v);
    };
    png_byte* out = &rgba[i * 4];
    out[0] = straight((p >> 16) & 0xFF);
    out[1] = straight((p >> 8) & 0xFF);
    out[2] = straight(p & 0xFF);
    out[3] = static_cast<png_byte>(a);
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
  // libpng reports errors by longjmp back here; then false is returned, and whatever was already
  // appended stays in png.
  if (setjmp(png_jmpbuf(writer))) {
    png_destroy_write_struct(&writer, &info);
    return false;
  }
  png_set_write_fn(writer, png, AppendToString, nullptr);
  png_set_IHDR(writer, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(writer, info);
  png_write_image(writer, rows.data());
  png_write_end(writer, nullptr);
  png_destroy_write_struct(&writer, &info);
  return true;
}

// The picture scaled to width x height, nearest neighbour.
std::vector<uint32_t> DrawCursor(const platform::CursorImage& image, int width, int height) {
  std::vector<uint32_t> drawn(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    // Integer nearest neighbour: scaling 32 source rows to 48 maps row 47 to 47*32/48 = 31, so the
    // index stays inside the source.
    const int sy = static_cast<int>(static_cast<int64_t>(y) * image.height / height);
    for (int x = 0; x < width; ++x) {
      const int sx = static_cast<int>(static_cast<int64_t>(x) * image.width / width);
      drawn[static_cast<size_t>(y) * width + x] = image.argb[static_cast<size_t>(sy) * image.width + sx];
    }
  }
  return drawn;
}

// Lightness on the 0..240 scale of the Windows colour dialog.
int Lightness(uint8_t r, uint8_t g, uint8_t b) {
  const int high = std::max({r, g, b}), low = std::min({r, g, b});
  // Rounds to the nearest step: white gives (510*240+255)/510 = 240 and black gives 0; values
  // below 128 count as dark.
  return ((high + low) * 240 + 255) / (2 * 255);
}

bool DesktopIsDarkAt(int x, int y) {
  platform::DesktopPicture pixel;
  // A failed or short grab counts as light.
  if (!platform::GrabDesktop({x, y, 1, 1}, &pixel) || pixel.bgrx.size() < 3) return false;
  return Lightness(pixel.bgrx[2], pixel.bgrx[1], pixel.bgrx[0]) < 128;
}

uint32_t BigEndian32(const std::string& bytes, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 8 | static_cast<uint8_t>(bytes[at + 3]);
}

uint32_t LittleEndian(const std::string& bytes, size_t at, int count) {
  uint32_t value = 0;
  // Builds the value from the highest byte down, so the bytes 06 00 read as 6.
  for (int i = count - 1; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
  return value;
}

// Sizes past what an int holds cannot be read.
int Dimension(uint64_t value) { return value > 0x7FFFFFFF ? 0 : static_cast<int>(value); }

}  // namespace

DisplayUtil::DisplayUtil() : m_cursor(platform::CreateCursorSource()) {}

DisplayUtil::~DisplayUtil() = default;

float DisplayUtil::DpiScale() {
  // A non-positive cached value means it has not been read yet, so a desktop that reports 0 is
  // asked again on each call.
  if (m_dpiScale <= 0.0f) m_dpiScale = platform::DesktopDpiScale();
  return m_dpiScale;
}

void DisplayUtil::GetPrimaryResolution(int* width, int* height) { platform::PrimaryDisplaySize(width, height); }

void DisplayUtil::GetDisplayRect(const wchar_t* deviceName, int* width, int* height, int* x, int* y) {
  if (deviceName == nullptr || deviceName[0] == L'\0') return;
  // Reads a fresh display list on each call.
  GetDisplayRectIn(platform::ListDisplays(), deviceName, width, height, x, y);
}

void DisplayUtil::GetDisplayRectIn(const std::vector<platform::DisplayInfo>& displays, const wchar_t* deviceName,
                                   int* width, int* height, int* x, int* y) {
  if (deviceName == nullptr || deviceName[0] == L'\0') return;
  const std::string name = WideToUtf8(deviceName);
  for (const auto& d : displays) {
    // The UTF-8 form must match exactly, case included; the first match wins, and an unknown name
    // leaves the outputs untouched.
    if (d.name != name) continue;
    *width = d.width;
    *height = d.height;
    *x = d.x;
    *y = d.y;
    return;
  }
}

bool DisplayUtil::FindExtensionDisplay(wchar_t* name) { return FindExtensionDisplayIn(platform::ListDisplays(), name); }

bool DisplayUtil::FindExtensionDisplayIn(const std::vector<platform::DisplayInfo>& displays, wchar_t* name) {
  for (const auto& d : displays) {
    if (d.primary) continue;
    // The adapter name matters only when the kit is initialised and the version code is 10 or
    // more; otherwise the first non-primary display is taken.
    if (!ExtensionKit::GetInstance()->IsInitialized() || SysInfo::GetWindowsVersion() < kFirstVersionWithKitDisplay ||
        EqualsIgnoringCase(d.adapter, kExtensionAdapter)) {
      const std::wstring wide = Utf8ToWide(d.name);
      // Copies at most 31 characters plus the terminator, which fits the 32-character buffer;
      // longer names are cut short.
      const size_t count = std::min<size_t>(wide.size(), 31);
      std::wmemcpy(name, wide.data(), count);
      name[count] = L'\0';
      return true;
    }
  }
  return false;
}

int DisplayUtil::ChangeResolution(const wchar_t* deviceName, int width, int height) {
  (void)deviceName;  // the primary display is changed
  LOG_INFO("Change resolution: deviceName--NULL");
  platform::DisplayInfo original;
  platform::PrimaryDisplay(&original);
  LOG_INFO("dwOrigWidth = " << original.width << ", dwOrigHeight = " << original.height
                            << ", dwOrigPositionX = " << original.x << ", dwOrigPositionY = " << original.y);
  // When the display already has the asked size and sits at the origin, nothing changes and 0 is
  // returned.
  if (width == original.width && height == original.height && original.x == 0 && original.y == 0) return 0;
  int w = width, h = height;
  // The request is replaced by the nearest mode the primary display lists, then applied at the
  // origin.
  GetSupportedResolutions(width, height, &w, &h);
  int result = ChangeDisplayByPos(w, h, 0, 0);
  platform::DisplayInfo now = original;
  platform::PrimaryDisplay(&now);
  LOG_INFO("dmPosition.x = " << now.x << " dmPosition.y = " << now.y << " nShiftX = " << 0 << " nShiftY = " << 0);
  // On failure the original mode and position are put back, and the result of that restore is what
  // is returned.
  if (result != platform::kDisplayChangeSuccessful) {
    LOG_INFO("Restore resolution");
    result = ChangeDisplayByPos(original.width, original.height, original.x, original.y);
  }
  LOG_INFO("ChangeResolution returns " << result);
  return result;
}

int DisplayUtil::ChangeDisplayByPos(int width, int height, int x, int y) {
  const int result = platform::SetPrimaryDisplayMode(width, height, x, y);
  LOG_INFO("ChangeDisplayByPos: " << width << "x" << height << " shift:" << x << "x" << y << " returns " << result);
  return result;
}

void DisplayUtil::GetSupportedResolutions(int width, int height, int* outWidth, int* outHeight) {
  PickSupportedResolution(platform::PrimaryDisplayModes(), width, height, outWidth, outHeight);
}

void DisplayUtil::PickSupportedResolution(const std::vector<platform::DisplaySize>& modes, int width, int height,
                                          int* outWidth, int* outHeight) {
  // Example: with modes 1920x1080, 1280x720 and 1024x768, a request of 1366x768 finds no width
  // 1366. The next wider width, 1920, is taken, and its only height, 1080, stands in for 768.
  int maxWidth = kMinimumWidth, maxHeight = kMinimumHeight;
  std::map<int, std::vector<int>> heights;  // each width's distinct heights, in the order first seen
  for (const auto& m : modes) {
    if (m.width < kMinimumWidth || m.height < kMinimumHeight) continue;
    maxWidth = std::max(maxWidth, m.width);
    maxHeight = std::max(maxHeight, m.height);
    auto& list = heights[m.width];
    if (std::find(list.begin(), list.end(), m.height) == list.end()) list.push_back(m.height);
  }
  if (heights.empty()) {
    // Nothing to choose from: the request stands.
    *outWidth = width;
    *outHeight = height;
    return;
  }
  // The smallest listed height not below the request, starting from `start`.
  auto nearestHeight = [height](const std::vector<int>& list, int start) {
    int chosen = start;
    for (int h : list) {
      // When no listed height reaches the request, start itself comes back: the largest height
      // overall for an exact width, or the width's first height otherwise.
      if (h >= height && h <= chosen) chosen = h;
    }
    return chosen;
  };
  auto exact = heights.find(width);
  if (exact != heights.end()) {
    *outWidth = width;
    const auto& list = exact->second;
    *outHeight = std::find(list.begin(), list.end(), height) != list.end() ? height : nearestHeight(list, maxHeight);
    return;
  }
  auto wider = heights.lower_bound(width);
  // With no width at or above the request, maxWidth is the largest listed width and is already a
  // key in heights, so the lookup below adds no entry.
  const int candidate = wider != heights.end() ? wider->first : maxWidth;
  const auto& list = heights[candidate];
  *outWidth = candidate;
  *outHeight = std::find(list.begin(), list.end(), height) != list.end() ? height : nearestHeight(list, list.front());
}

bool DisplayUtil::TakeScreenshot(WindowHandle window, const wchar_t* path, unsigned long quality) {
  platform::DesktopRect rect;
  platform::DesktopPicture picture;
  // Any failure before encoding prints a line and returns false; the rectangle grabbed is the
  // window's rectangle on the desktop.
  if (path == nullptr || !platform::WindowRectOnDesktop(window, &rect) || !platform::GrabDesktop(rect, &picture)) {
    std::printf("failed to take the screenshot. err: %d\n", 0);
    std::fflush(stdout);
    return false;
  }
  tjhandle encoder = tjInitCompress();
  if (encoder == nullptr) return false;
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  // Quality is clamped to 1..100: 0 becomes 1 and 255 becomes 100.
  const int q = static_cast<int>(std::clamp<unsigned long>(quality, 1, 100));
  const bool made = tjCompress2(encoder, picture.bgrx.data(), picture.width, picture.width * 4, picture.height,
                                TJPF_BGRX, &jpeg, &size, TJSAMP_420, q, TJFLAG_ACCURATEDCT) == 0;
  bool saved = false;
  if (made) {
    // The file is saved with mode 0644 under the UTF-8 form of the path; the tjFree below runs
    // whether or not encoding or saving worked.
    saved = platform::ReplaceFileAtomically(WideToUtf8(path), std::string(reinterpret_cast<char*>(jpeg), size), 0644);
  }
  tjFree(jpeg);
  tjDestroy(encoder);
  return saved;
}

bool DisplayUtil::GetImageSize(const std::wstring& path, int* width, int* height) {
  *width = 0;
  *height = 0;
  std::string bytes;
  // An unreadable file, like an unrecognised format, still returns true with both sizes 0; the
  // result never signals failure.
  if (!platform::ReadWholeFile(WideToUtf8(path), &bytes)) return true;
  // The PNG signature followed by IHDR as the first chunk places the big-endian width and height
  // at bytes 16 and 20.
  if (bytes.size() >= 24 && bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0 && bytes.compare(12, 4, "IHDR") == 0) {
    *width = Dimension(BigEndian32(bytes, 16));
    *height = Dimension(BigEndian32(bytes, 20));
  } else if (bytes.size() >= 10 && (bytes.compare(0, 6, "GIF87a") == 0 || bytes.compare(0, 6, "GIF89a") == 0)) {
    *width = Dimension(LittleEndian(bytes, 6, 2));
    *height = Dimension(LittleEndian(bytes, 8, 2));
  } else if (bytes.size() >= 26 && bytes.compare(0, 2, "BM") == 0) {
    // The height is negative for pictures stored top row first.
    const int64_t w = static_cast<int32_t>(LittleEndian(bytes, 18, 4));
    // BMP stores signed little-endian sizes at bytes 18 and 22. Negating in int64 makes
    // -2147483648 into 2147483648, which Dimension turns into 0.
    const int64_t h = static_cast<int32_t>(LittleEndian(bytes, 22, 4));
    *width = Dimension(static_cast<uint64_t>(w < 0 ? -w : w));
    *height = Dimension(static_cast<uint64_t>(h < 0 ? -h : h));
  } else if (bytes.size() >= 2 && bytes.compare(0, 2, "\xFF\xD8") == 0) {
    tjhandle decoder = tjInitDecompress();
    int w = 0, h = 0, subsampling = 0, colorspace = 0;
    // For JPEG only the header is parsed; if that fails, the sizes stay 0.
    if (decoder != nullptr &&
        tjDecompressHeader3(decoder, reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<unsigned long>(bytes.size()), &w, &h, &subsampling, &colorspace) == 0) {
      *width = w;
      *height = h;
    }
    if (decoder != nullptr) tjDestroy(decoder);
  }
  return true;
}

bool DisplayUtil::HIconToPng(const platform::CursorImage* icon, std::vector<uint8_t>* png, int* x, int* y, int width,
                             int height, unsigned sizeFactor, float scale) {
  if (icon == nullptr) {
    LOG_WARN("hIcon NULL");
    return false;
  }
  // Rejects empty sizes, and a pixel array shorter than width times height, before drawing reads
  // from it.
  if (icon->width <= 0 || icon->height <= 0 || width <= 0 || height <= 0 ||
      icon->argb.size() < static_cast<size_t>(icon->width) * icon->height) {
    LOG_WARN("GetIconInfo failed");
    return false;
  }
  std::vector<uint32_t> drawn = DrawCursor(*icon, width, height);
  // Recolouring applies only at size factor 1 and samples the desktop at the x, y passed in,
  // before those are shifted; pixels whose lowest byte is nonzero are replaced.
  if (icon->text_beam && sizeFactor == 1) {
    // The text pointer stays visible: white on dark, black on light.
    const uint32_t colour = DesktopIsDarkAt(*x, *y) ? 0xFFFFFFFFu : 0xFF000000u;
    for (uint32_t& p : drawn) {
      if ((p & 0xFF) != 0) p = colour;
    }
  }
  const bool made = EncodePng(drawn, width, height, png);
  // The hot spot at the drawn size: the scale in steps of one half, relative
  // to the desktop's own scale.
  const float s = static_cast<float>(static_cast<int>(scale * 100) / 50 * 50) / 100.0f / DpiScale();
  const unsigned factor = sizeFactor > 0 ? sizeFactor - 1 : 0;
  const unsigned hx = static_cast<unsigned>(icon->hot_x), hy = static_cast<unsigned>(icon->hot_y);
  *x = static_cast<int>(*x - (hx + (factor * hx) / 2) * s);
  *y = static_cast<int>(*y - (hy + (factor * hy) / 2) * s);
  return made;
}

std::string DisplayUtil::CursorToPng(const platform::PointerState& cursor, int* x, int* y, int width, int height,
                                     unsigned sizeFactor, float scale) {
  // A hidden pointer gives an empty string and leaves x and y untouched.
  if (!cursor.showing) return std::string();
  *x = cursor.x;
  *y = cursor.y;
  platform::CursorImage image;
  std::vector<uint8_t> png;
  // A failed image read passes null, which HIconToPng turns into a warning and an empty result.
  if (!HIconToPng(m_cursor->GetImage(&image) ? &image : nullptr, &png, x, y, width, height, sizeFactor, scale)) {
    return std::string();
  }
  // The result is base64 of the PNG bytes, and x and y now hold the hot-spot-corrected position.
  return Base64Encode(png);
}
