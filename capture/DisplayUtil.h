#pragma once
// Display chores of the sender: sizes and positions of displays, the
// extension display, the primary display's resolution, screenshots, the
// mouse pointer as a PNG picture for the receiver, and image file sizes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "capture/CaptureCodes.h"
#include "platform/cursor.h"
#include "platform/displays.h"

class DisplayUtil {
 public:
  // Opens nothing: the pointer and the desktop's scale are read on first use.
  DisplayUtil();
  ~DisplayUtil();
  DisplayUtil(const DisplayUtil&) = delete;
  DisplayUtil& operator=(const DisplayUtil&) = delete;

  // The primary display's current size; the outputs keep their values when
  // there is no desktop.
  static void GetPrimaryResolution(int* width, int* height);
  // Size and desktop position of the named display; outputs untouched when
  // the name is empty or unknown.
  static void GetDisplayRect(const wchar_t* deviceName, int* width, int* height, int* x, int* y);
  static void GetDisplayRectIn(const std::vector<platform::DisplayInfo>& displays, const wchar_t* deviceName,
                               int* width, int* height, int* x, int* y);
  // Writes the name of the extension display into a buffer of 32
  // characters; false (buffer untouched) when no display qualifies. While
  // the extension kit is not initialised the first secondary display does.
  static bool FindExtensionDisplay(wchar_t* name);
  // The same among displays the caller has read.
  static bool FindExtensionDisplayIn(const std::vector<platform::DisplayInfo>& displays, wchar_t* name);

  // Sets the primary display to the supported resolution nearest
  // width x height at the desktop's origin; a failed change restores the
  // mode it had. The display-settings result (0 when changed or unchanged).
  static int ChangeResolution(const wchar_t* deviceName, int width, int height);
  // Sets the primary display to width x height at (x, y); the result of the
  // change.
  static int ChangeDisplayByPos(int width, int height, int x, int y);
  // The primary display's supported resolution nearest width x height.
  static void GetSupportedResolutions(int width, int height, int* outWidth, int* outHeight);
  // The choice itself among the given sizes (modes under 800 x 600 are
  // never chosen; with none left the request stands).
  static void PickSupportedResolution(const std::vector<platform::DisplaySize>& modes, int width, int height,
                                      int* outWidth, int* outHeight);

  // A JPEG file of the window's rectangle of the screen (window 0: the whole
  // desktop) at quality 1..100. False when nothing could be read or saved.
  static bool TakeScreenshot(WindowHandle window, const wchar_t* path, unsigned long quality);
  // Width and height of a PNG, JPEG, GIF or BMP file (0 for what cannot be
  // read); always true.
  static bool GetImageSize(const std::wstring& path, int* width, int* height);

  // The pointer picture drawn at width x height as PNG bytes. x and y come
  // in as the pointer's position and leave as the picture's top-left corner:
  // less the hot spot, grown by the accessibility size and the scale. The
  // text pointer at the normal size is drawn white on dark and black on
  // light backgrounds. False (with a warning line) for no picture.
  bool HIconToPng(const platform::CursorImage* icon, std::vector<uint8_t>* png, int* x, int* y, int width, int height,
                  unsigned sizeFactor, float scale);
  // The pointer as standard base64 of its PNG picture, or "" when it is not
  // showing or cannot be drawn; x and y as for HIconToPng when showing.
  std::string CursorToPng(const platform::PointerState& cursor, int* x, int* y, int width, int height,
                          unsigned sizeFactor, float scale);

 private:
  float DpiScale();

  float m_dpiScale = 0.0f;  // 0 until read
  std::unique_ptr<platform::CursorSource> m_cursor;
};
