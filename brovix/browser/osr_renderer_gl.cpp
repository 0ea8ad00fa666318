/*
 * Composites the page and an open popup into the current GL context with the fixed-function
 * pipeline. OnPaint uploads each frame into the view or popup texture, the view frame also giving
 * the composition its size; Render draws a gradient, then each layer's textured quad in the
 * composition's order, and can outline the last dirty rectangle. Initialize and Cleanup create and
 * delete the textures and both need the context current.
 */
#include "brovix/browser/osr_renderer_gl.h"

#include <GL/gl.h>

namespace client {

OsrGlRenderer::OsrGlRenderer(const OsrRendererSettings& settings) : settings_(settings) {
  // The view layer is added first, so a popup added later is drawn over it; it fills the whole
  // composition.
  composition_.Add(view_layer_);
  view_layer_->Move(0, 0, 1, 1);
}

void OsrGlRenderer::Initialize() {
  if (initialized_) return;
  glHint(GL_POLYGON_SMOOTH_HINT, GL_NICEST);
  if (IsTransparent()) {
    glClearColor(0, 0, 0, 0);
  } else {
    const unsigned c = settings_.background_color;
    // The colour's low three bytes are red, green and blue: 0xFF336699 gives 0.2, 0.4, 0.6, always
    // opaque.
    glClearColor(((c >> 16) & 255) / 255.0f, ((c >> 8) & 255) / 255.0f, (c & 255) / 255.0f, 1.0f);
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  for (LayerTexture* texture : {&view_texture_, &popup_texture_}) {
    GLuint id = 0;
    glGenTextures(1, &id);
    *texture = {id, 0, 0};
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  }
  glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  initialized_ = true;
}

void OsrGlRenderer::Cleanup() {
  for (LayerTexture* texture : {&view_texture_, &popup_texture_}) {
    GLuint id = texture->id;
    if (id != 0) glDeleteTextures(1, &id);
    *texture = {};
  }
  // The next paint calls Initialize again, which recreates the textures.
  initialized_ = false;
}

void OsrGlRenderer::Render() {
  const int view_width = composition_.width, view_height = composition_.height;
  // Nothing is drawn before a view frame has given the composition its size.
  if (view_width == 0 || view_height == 0) return;
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glViewport(0, 0, view_width, view_height);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();

  // A gradient behind the page, seen only where the page is transparent.
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  glBegin(GL_QUADS);
  // With identity matrices the quad fills the viewport: red along the bottom edge, blending to
  // blue at the top.
  glColor4f(1, 0, 0, 1);
  glVertex2f(-1, -1);
  glVertex2f(1, -1);
  glColor4f(0, 0, 1, 1);
  glVertex2f(1, 1);
  glVertex2f(-1, 1);
  glEnd();
  glPopAttrib();

  // The rotations act on the projection matrix, current here, by the negated spins.
  if (spin_x_ != 0) glRotatef(-spin_x_, 1, 0, 0);
  if (spin_y_ != 0) glRotatef(-spin_y_, 0, 1, 0);

  if (IsTransparent()) {
    // The page's pixels carry premultiplied alpha.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_BLEND);
  }
  glEnable(GL_TEXTURE_2D);
  glEnableClientState(GL_VERTEX_ARRAY);
  glEnableClientState(GL_TEXTURE_COORD_ARRAY);
  // Painter's order. The quads' x and y only: the layers lie in one plane,
  // about which the spin turns them together.
  for (const std::shared_ptr<CompositorLayer>& layer : composition_.layers()) {
    const LayerTexture& texture = TextureOf(layer.get());
    if (texture.width == 0 || texture.height == 0) continue;  // no frame yet
    const std::array<QuadVertex, 4> quad = layer->Quad();
    glBindTexture(GL_TEXTURE_2D, texture.id);
    // A 20-byte stride with two components reads each vertex's x and y and skips z; u and v are
    // read the same way.
    glVertexPointer(2, GL_FLOAT, sizeof(QuadVertex), &quad[0].x);
    glTexCoordPointer(2, GL_FLOAT, sizeof(QuadVertex), &quad[0].u);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, static_cast<GLsizei>(quad.size()));
  }
  glDisableClientState(GL_TEXTURE_COORD_ARRAY);
  glDisableClientState(GL_VERTEX_ARRAY);
  glDisable(GL_TEXTURE_2D);
  if (IsTransparent()) glDisable(GL_BLEND);

  if (settings_.show_update_rect && !update_rect_.IsEmpty()) {
    const int left = update_rect_.x, right = update_rect_.x + update_rect_.width;
    const int top = update_rect_.y, bottom = update_rect_.y + update_rect_.height;
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // A fresh projection maps pixels with y growing downward, so the outline is in view pixels and
    // untouched by the spin.
    glOrtho(0, view_width, view_height, 0, 0, 1);
    glLineWidth(1);
    glColor3f(1, 0, 0);
    // One pixel inside the left and bottom edges.
    glBegin(GL_LINE_STRIP);
    glVertex2i(left + 1, top);
    glVertex2i(right, top);
    glVertex2i(right, bottom - 1);
    glVertex2i(left + 1, bottom - 1);
    glVertex2i(left + 1, top);
    glEnd();
    glPopMatrix();
    glPopAttrib();
  }
}

void OsrGlRenderer::OnPopupShow(CefRefPtr<CefBrowser>, bool show) {
  if (show) {
    // A second show while a popup is open keeps the existing layer.
    if (popup_layer_) return;
    popup_layer_ = std::make_shared<PopupLayer>(false);
    composition_.Add(popup_layer_);  // after the view: on top
    return;
  }
  composition_.Remove(popup_layer_);
  popup_layer_.reset();
  // Nothing of this popup shows before the next one's first frame.
  popup_texture_.width = popup_texture_.height = 0;
}

void OsrGlRenderer::OnPopupSize(CefRefPtr<CefBrowser>, const CefRect& rect) {
  // A size without a popup, or with no area, is ignored; SetBounds also ignores it until a view
  // frame has sized the composition.
  if (!popup_layer_ || rect.width <= 0 || rect.height <= 0) return;
  popup_layer_->SetBounds(rect, composition_);
}

void OsrGlRenderer::OnPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t type,
                            const std::vector<CefRect>& dirty_rects, const void* buffer, int width, int height) {
  Initialize();
  if (type == PET_VIEW) {
    composition_.width = width;
    composition_.height = height;
    // Only the first dirty rectangle of a view frame is outlined.
    if (settings_.show_update_rect && !dirty_rects.empty()) update_rect_ = dirty_rects.front();
    Upload(view_texture_, dirty_rects, buffer, width, height);
  } else if (type == PET_POPUP && popup_layer_) {
    Upload(popup_texture_, dirty_rects, buffer, width, height);
  }
}

// A frame of a new size, or one dirty whole, respecifies the texture;
// otherwise only the dirty rectangles are uploaded.
void OsrGlRenderer::Upload(LayerTexture& texture, const std::vector<CefRect>& dirty_rects, const void* buffer,
                           int width, int height) {
  glBindTexture(GL_TEXTURE_2D, texture.id);
  // The row length is the whole frame's width, so the skips below index into the full buffer: a
  // rectangle at (10, 20) of an 800-pixel-wide frame starts 20 × 800 + 10 pixels in.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, width);
  const CefRect whole{0, 0, width, height};
  if (width != texture.width || height != texture.height || (dirty_rects.size() == 1 && dirty_rects.front() == whole)) {
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, buffer);
    texture.width = width;
    texture.height = height;
    return;
  }
  for (const CefRect& rect : dirty_rects) {
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, rect.x);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, rect.y);
    glTexSubImage2D(GL_TEXTURE_2D, 0, rect.x, rect.y, rect.width, rect.height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                    buffer);
  }
}

void OsrGlRenderer::SetSpin(float spin_x, float spin_y) {
  spin_x_ = spin_x;
  spin_y_ = spin_y;
}

void OsrGlRenderer::IncrementSpin(float spin_dx, float spin_dy) {
  // Increments are subtracted and Render negates them again: from zero, IncrementSpin(5, 0) leaves
  // -5 and the picture turns 5 degrees about x.
  spin_x_ -= spin_dx;
  spin_y_ -= spin_dy;
}

}  // namespace client
