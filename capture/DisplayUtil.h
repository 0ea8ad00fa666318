#pragma once
// Display chores: sizes and positions of displays, the extension display,
// and the mouse pointer as a PNG picture for the receiver.
#include <memory>
#include <string>

#include "platform/cursor.h"

class DisplayUtil {
 public:
  DisplayUtil();
  ~DisplayUtil();
  DisplayUtil(const DisplayUtil&) = delete;
  DisplayUtil& operator=(const DisplayUtil&) = delete;

  // The primary display's current size.
  static void GetPrimaryResolution(int* width, int* height);
  // Size and desktop position of the named display; outputs untouched when
  // the name is empty or unknown.
  static void GetDisplayRect(const wchar_t* deviceName, int* width, int* height, int* x, int* y);
  // Writes the name of the virtual extension display into a buffer of 32
  // characters; false (buffer untouched) when there is none.
  static bool FindExtensionDisplay(wchar_t* name);

  // The pointer drawn at width x height as standard base64 of a PNG, or ""
  // when it is not showing or cannot be drawn. When showing, x and y become
  // the position of the picture's top-left corner: the pointer's position
  // less its hot spot, grown by the accessibility size and the display scale.
  std::string CursorToPng(const platform::PointerState& cursor, int* x, int* y, int width, int height,
                          unsigned sizeFactor, float scale);

  // The picture of a cursor drawn at width x height, as PNG bytes.
  static bool EncodeCursorPng(const platform::CursorImage& image, int width, int height, std::string* png);

 private:
  std::unique_ptr<platform::CursorSource> m_cursor;
};
