#pragma once
// Capture's side of pointer sharing, as the control engine asks for it: the
// pointer's visibility as capture sees it, the extension display's position
// and the pointer's picture.
#include <string>

#include "capture/DisplayUtil.h"
#include "receiver/EngineLinks.h"

class PointerShare final : public IPointerCaptureLink {
 public:
  bool IsPointerVisible() override;
  void ExtensionDisplayOrigin(int* x, int* y) override;
  std::string PointerPicture(const platform::PointerState& pointer, int* x, int* y, int width, int height,
                             unsigned sizeFactor, float scale) override;

 private:
  DisplayUtil m_renderer;
};
