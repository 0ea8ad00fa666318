// The off-screen compositor's arithmetic: quads, popup placement in units of
// the composition, and the layers' order.
#include "brovix/browser/osr_compositor.h"

#include <gtest/gtest.h>

namespace {

using client::QuadVertex;

// Each case maps bounds in composition units (0 to 1, y down) to device coordinates; for example x
// 0.5 and width 0.5 give x from 0 to 1, and y 0.25 and height 0.5 give y from 0.5 down to -0.5.
// The vertex order is top-left, top-right, bottom-left, bottom-right, and flip swaps only the last
// value.
TEST(OsrCompositor, QuadsSpanTheirBoundsInDeviceCoordinates) {
  const struct {
    float x, y, width, height;
    bool flip;
    std::array<QuadVertex, 4> quad;
  } cases[] = {
      {0, 0, 1, 1, false, {{{-1, 1, 1, 0, 0}, {1, 1, 1, 1, 0}, {-1, -1, 1, 0, 1}, {1, -1, 1, 1, 1}}}},
      {0, 0, 1, 1, true, {{{-1, 1, 1, 0, 1}, {1, 1, 1, 1, 1}, {-1, -1, 1, 0, 0}, {1, -1, 1, 1, 0}}}},
      {0.5f,
       0.25f,
       0.5f,
       0.5f,
       false,
       {{{0, 0.5f, 1, 0, 0}, {1, 0.5f, 1, 1, 0}, {0, -0.5f, 1, 0, 1}, {1, -0.5f, 1, 1, 1}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(client::MakeQuad(c.x, c.y, c.width, c.height, c.flip), c.quad) << c.x << c.flip;
  // Twenty bytes means five packed floats per vertex with no padding.
  static_assert(sizeof(QuadVertex) == 20, "five floats a vertex");
}

TEST(OsrCompositor, APopupIsPlacedInsideTheCompositionInItsUnits) {
  client::Composition composition;
  client::PopupLayer popup(true);
  // No size yet: nothing changes.
  popup.SetBounds({700, -10, 200, 100}, composition);
  EXPECT_EQ(popup.bounds().width, 0);
  composition.width = 800;
  composition.height = 600;
  popup.SetBounds({700, -10, 200, 100}, composition);
  // Moved to (600, 0) in 800x600: 600/800 = 0.75, 200/800 = 0.25, 100/600 = 1/6.
  EXPECT_FLOAT_EQ(popup.bounds().x, 0.75f);
  EXPECT_FLOAT_EQ(popup.bounds().y, 0);
  EXPECT_FLOAT_EQ(popup.bounds().width, 0.25f);
  EXPECT_FLOAT_EQ(popup.bounds().height, 1.0f / 6);
  // The offsets are requested minus placed: 700 - 600 = 100 and -10 - 0 = -10.
  EXPECT_EQ(popup.XOffset(), 100);
  EXPECT_EQ(popup.YOffset(), -10);
  // Contains takes composition pixels and has half-open edges: x runs 600 to 799 and y runs 0 to
  // 99.
  EXPECT_TRUE(popup.Contains(600, 0));
  EXPECT_TRUE(popup.Contains(799, 99));
  EXPECT_FALSE(popup.Contains(599, 50));
  EXPECT_FALSE(popup.Contains(700, 100));
}

TEST(OsrCompositor, PopupsAreMovedInsideTheCompositionWithTheirSize) {
  client::Composition composition;
  composition.width = 800;
  composition.height = 600;
  const struct {
    CefRect requested, placed;
  } cases[] = {
      {{700, -10, 200, 100}, {600, 0, 200, 100}},
      {{10, 20, 200, 100}, {10, 20, 200, 100}},
      {{-30, 550, 200, 100}, {0, 500, 200, 100}},
      {{100, 100, 900, 700}, {0, 0, 900, 700}},  // larger than the composition: its corner at the composition's
  };
  for (const auto& c : cases) {
    client::PopupLayer popup(false);
    popup.SetBounds(c.requested, composition);
    const CefRect& p = c.placed;
    EXPECT_EQ(popup.XOffset(), c.requested.x - p.x) << c.requested.x << "," << c.requested.y;
    EXPECT_EQ(popup.YOffset(), c.requested.y - p.y) << c.requested.x << "," << c.requested.y;
    // The first and last pixels of the placed rectangle lie inside it, and one pixel past any of
    // its four edges lies outside.
    EXPECT_TRUE(popup.Contains(p.x, p.y) && popup.Contains(p.x + p.width - 1, p.y + p.height - 1)) << p.x << "," << p.y;
    EXPECT_FALSE(popup.Contains(p.x - 1, p.y) || popup.Contains(p.x, p.y - 1) || popup.Contains(p.x + p.width, p.y) ||
                 popup.Contains(p.x, p.y + p.height))
        << p.x << "," << p.y;
  }
}

TEST(OsrCompositor, LayersAreDrawnInTheOrderAddedAndRemovedWhole) {
  client::Composition composition;
  auto browser = std::make_shared<client::CompositorLayer>(true);
  auto popup = std::make_shared<client::PopupLayer>(true);
  // A null layer is not added, which is why the count is 2.
  composition.Add(nullptr);
  composition.Add(browser);
  composition.Add(popup);
  ASSERT_EQ(composition.layers().size(), 2u);
  EXPECT_EQ(composition.layers()[0], browser);
  EXPECT_EQ(composition.layers()[1], popup);  // on top
  EXPECT_TRUE(composition.Remove(popup));
  // Removing an absent layer returns false and leaves the others in place.
  EXPECT_FALSE(composition.Remove(popup));
  ASSERT_EQ(composition.layers().size(), 1u);
  EXPECT_EQ(composition.layers()[0], browser);
}

}  // namespace
