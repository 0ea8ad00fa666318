#pragma once
// The arithmetic of the off-screen compositor: layers drawing one texture
// each into a rectangle given in units of the target (0 to 1, top left at
// 0, 0), composited in the order they were added (the last on top). The
// browser picture is one layer and an open popup widget another, moved to
// fit inside the composition.
#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "cef/cef_types.h"

namespace client {

// Position (x, y, z) then texture coordinate (u, v): 20 bytes a vertex.
struct QuadVertex {
  float x, y, z, u, v;
  bool operator==(const QuadVertex& o) const { return x == o.x && y == o.y && z == o.z && u == o.u && v == o.v; }
};

// Triangle-strip order in normalised device coordinates at depth 1; with
// `flip` the texture is shown upside down.
inline std::array<QuadVertex, 4> MakeQuad(float x, float y, float width, float height, bool flip) {
  const float left = 2 * x - 1, top = 1 - 2 * y, w = 2 * width, h = 2 * height;
  std::array<QuadVertex, 4> quad{
      {{left, top, 1, 0, 0}, {left + w, top, 1, 1, 0}, {left, top - h, 1, 0, 1}, {left + w, top - h, 1, 1, 1}}};
  if (flip) {
    std::swap(quad[0].u, quad[2].u);
    std::swap(quad[0].v, quad[2].v);
    std::swap(quad[1].u, quad[3].u);
    std::swap(quad[1].v, quad[3].v);
  }
  return quad;
}

struct LayerBounds {
  float x = 0, y = 0, width = 0, height = 0;
};

class CompositorLayer {
 public:
  explicit CompositorLayer(bool flip) : flip_(flip) {}
  virtual ~CompositorLayer() = default;
  void Move(float x, float y, float width, float height) { bounds_ = {x, y, width, height}; }
  const LayerBounds& bounds() const { return bounds_; }
  std::array<QuadVertex, 4> Quad() const {
    return MakeQuad(bounds_.x, bounds_.y, bounds_.width, bounds_.height, flip_);
  }

 private:
  const bool flip_;
  LayerBounds bounds_;
};

class Composition {
 public:
  int width = 0, height = 0;
  // A null layer is ignored; the last added is drawn last (on top).
  void Add(std::shared_ptr<CompositorLayer> layer) {
    if (layer) layers_.push_back(std::move(layer));
  }
  // Every entry of the layer goes; true when there was one.
  bool Remove(const std::shared_ptr<CompositorLayer>& layer) {
    const auto end = std::remove(layers_.begin(), layers_.end(), layer);
    const bool found = end != layers_.end();
    layers_.erase(end, layers_.end());
    return found;
  }
  // Painter's order, no depth test.
  const std::vector<std::shared_ptr<CompositorLayer>>& layers() const { return layers_; }

 private:
  std::vector<std::shared_ptr<CompositorLayer>> layers_;
};

// A popup widget (an open select list): drawn where the page asked, moved
// inside the composition, with the offsets from where the page asked for
// it. Its size never changes; a popup larger than the composition keeps
// its top-left corner at the composition's. Pixels of the composition.
class PopupLayer : public CompositorLayer {
 public:
  explicit PopupLayer(bool flip) : CompositorLayer(flip) {}
  // Nothing changes while the composition has no size.
  void SetBounds(const CefRect& requested, const Composition& composition) {
    if (composition.width == 0 || composition.height == 0) return;
    requested_ = placed_ = requested;
    placed_.x = std::max(std::min(std::max(placed_.x, 0), composition.width - placed_.width), 0);
    placed_.y = std::max(std::min(std::max(placed_.y, 0), composition.height - placed_.height), 0);
    const float w = static_cast<float>(composition.width), h = static_cast<float>(composition.height);
    Move(placed_.x / w, placed_.y / h, placed_.width / w, placed_.height / h);
  }
  bool Contains(int x, int y) const {
    return x >= placed_.x && x < placed_.x + placed_.width && y >= placed_.y && y < placed_.y + placed_.height;
  }
  int XOffset() const { return requested_.x - placed_.x; }
  int YOffset() const { return requested_.y - placed_.y; }

 private:
  CefRect requested_, placed_;
};

}  // namespace client
