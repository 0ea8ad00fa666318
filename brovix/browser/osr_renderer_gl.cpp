#include "brovix/browser/osr_renderer_gl.h"

#include <GL/gl.h>

#include "brovix/browser/osr_popup_geometry.h"

namespace client {
namespace {

// Texture u, v, then x, y, z: row 0 of the page (its top) at the top of the
// viewport.
const GLfloat kQuad[] = {0, 1, -1, -1, 0, 1, 1, 1, -1, 0, 1, 0, 1, 1, 0, 0, 0, -1, 1, 0};

}  // namespace

OsrGlRenderer::OsrGlRenderer(const OsrRendererSettings& settings) : settings_(settings) {}

void OsrGlRenderer::Initialize() {
  if (initialized_) return;
  glHint(GL_POLYGON_SMOOTH_HINT, GL_NICEST);
  if (IsTransparent()) {
    glClearColor(0, 0, 0, 0);
  } else {
    const unsigned c = settings_.background_color;
    glClearColor(((c >> 16) & 255) / 255.0f, ((c >> 8) & 255) / 255.0f, (c & 255) / 255.0f, 1.0f);
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  texture_id_ = texture;
  glBindTexture(GL_TEXTURE_2D, texture_id_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
  initialized_ = true;
}

void OsrGlRenderer::Cleanup() {
  if (texture_id_ != 0) {
    GLuint texture = texture_id_;
    glDeleteTextures(1, &texture);
    texture_id_ = 0;
  }
  initialized_ = false;
}

void OsrGlRenderer::Render() {
  if (view_width_ == 0 || view_height_ == 0) return;
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glViewport(0, 0, view_width_, view_height_);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();

  // A gradient behind the page, seen only where the page is transparent.
  glPushAttrib(GL_ALL_ATTRIB_BITS);
  glBegin(GL_QUADS);
  glColor4f(1, 0, 0, 1);
  glVertex2f(-1, -1);
  glVertex2f(1, -1);
  glColor4f(0, 0, 1, 1);
  glVertex2f(1, 1);
  glVertex2f(-1, 1);
  glEnd();
  glPopAttrib();

  if (spin_x_ != 0) glRotatef(-spin_x_, 1, 0, 0);
  if (spin_y_ != 0) glRotatef(-spin_y_, 0, 1, 0);

  if (IsTransparent()) {
    // The page's pixels carry premultiplied alpha.
    glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_BLEND);
  }
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, texture_id_);
  glInterleavedArrays(GL_T2F_V3F, 0, kQuad);
  glDrawArrays(GL_QUADS, 0, 4);
  glDisable(GL_TEXTURE_2D);
  if (IsTransparent()) glDisable(GL_BLEND);

  if (settings_.show_update_rect && !update_rect_.IsEmpty()) {
    const int left = update_rect_.x, right = update_rect_.x + update_rect_.width;
    const int top = update_rect_.y, bottom = update_rect_.y + update_rect_.height;
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, view_width_, view_height_, 0, 0, 1);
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
  if (show) return;
  popup_rect_ = original_popup_rect_ = CefRect();
}

void OsrGlRenderer::OnPopupSize(CefRefPtr<CefBrowser>, const CefRect& rect) {
  if (rect.width <= 0 || rect.height <= 0) return;
  original_popup_rect_ = rect;
  popup_rect_ = PlacePopupInView(rect, view_width_, view_height_);
}

void OsrGlRenderer::OnPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t type,
                            const std::vector<CefRect>& dirty_rects, const void* buffer, int width, int height) {
  Initialize();
  if (IsTransparent()) glEnable(GL_BLEND);
  glEnable(GL_TEXTURE_2D);
  glBindTexture(GL_TEXTURE_2D, texture_id_);
  if (type == PET_VIEW) {
    const int old_width = view_width_, old_height = view_height_;
    view_width_ = width;
    view_height_ = height;
    if (settings_.show_update_rect && !dirty_rects.empty()) update_rect_ = dirty_rects.front();
    glPixelStorei(GL_UNPACK_ROW_LENGTH, view_width_);
    const CefRect whole{0, 0, view_width_, view_height_};
    if (old_width != view_width_ || old_height != view_height_ ||
        (dirty_rects.size() == 1 && dirty_rects.front() == whole)) {
      glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
      glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, view_width_, view_height_, 0, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                   buffer);
    } else {
      for (const CefRect& rect : dirty_rects) {
        glPixelStorei(GL_UNPACK_SKIP_PIXELS, rect.x);
        glPixelStorei(GL_UNPACK_SKIP_ROWS, rect.y);
        glTexSubImage2D(GL_TEXTURE_2D, 0, rect.x, rect.y, rect.width, rect.height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV,
                        buffer);
      }
    }
  } else if (type == PET_POPUP && popup_rect_.width > 0 && popup_rect_.height > 0) {
    int skip_pixels = 0, x = popup_rect_.x;
    int skip_rows = 0, y = popup_rect_.y;
    int w = width, h = height;
    if (x < 0) {
      skip_pixels = -x;
      x = 0;
    }
    if (y < 0) {
      skip_rows = -y;
      y = 0;
    }
    if (x + w > view_width_) w = view_width_ - x;
    if (y + h > view_height_) h = view_height_ - y;
    glPixelStorei(GL_UNPACK_ROW_LENGTH, width);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, skip_pixels);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, skip_rows);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, buffer);
  }
  glDisable(GL_TEXTURE_2D);
  if (IsTransparent()) glDisable(GL_BLEND);
}

void OsrGlRenderer::SetSpin(float spin_x, float spin_y) {
  spin_x_ = spin_x;
  spin_y_ = spin_y;
}

void OsrGlRenderer::IncrementSpin(float spin_dx, float spin_dy) {
  spin_x_ -= spin_dx;
  spin_y_ -= spin_dy;
}

}  // namespace client
