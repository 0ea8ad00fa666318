/*
 * Answers the control engine's pointer questions from capture's side, through the process capture
 * facade and a DisplayUtil.
 */
#include "capture/PointerShare.h"

#include "capture/OvCapture.h"

bool PointerShare::IsPointerVisible() { return OvCapture::GetCursorFlag(); }

void PointerShare::ExtensionDisplayOrigin(int* x, int* y) {
  wchar_t name[32] = {};
  // With no extension display, x and y keep the values passed in.
  if (!DisplayUtil::FindExtensionDisplay(name)) return;
  int width = 0, height = 0;
  DisplayUtil::GetDisplayRect(name, &width, &height, x, y);
}

std::string PointerShare::PointerPicture(const platform::PointerState& pointer, int* x, int* y, int width, int height,
                                         unsigned sizeFactor, float scale) {
  return m_renderer.CursorToPng(pointer, x, y, width, height, sizeFactor, scale);
}
