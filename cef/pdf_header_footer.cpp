#include "cef/pdf_header_footer.h"

#include <cairo-pdf.h>
#include <fcntl.h>
#include <glib/gstdio.h>
#include <pango/pangocairo.h>
#include <sys/stat.h>
#include <unistd.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <exception>
#include <vector>

namespace cef_internal {
namespace {

constexpr double kTypeSize = 8.0;  // points
constexpr double kSideMargin = 36.0;

cairo_status_t AppendTo(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

// One line of text in the box from `left`, `width` wide, centred on
// `middle` from top to bottom; cut short with an ellipsis where it is
// longer.
void DrawLine(cairo_t* cr, const PangoFontDescription* font, const std::string& text, double left, double width,
              double middle, PangoAlignment alignment) {
  if (text.empty() || width <= 0) return;
  PangoLayout* layout = pango_cairo_create_layout(cr);
  pango_layout_set_font_description(layout, font);
  pango_layout_set_single_paragraph_mode(layout, TRUE);
  pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  pango_layout_set_alignment(layout, alignment);
  pango_layout_set_text(layout, text.c_str(), -1);
  int text_width = 0, text_height = 0;
  pango_layout_get_size(layout, &text_width, &text_height);
  cairo_move_to(cr, left, middle - text_height / (2.0 * PANGO_SCALE));
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
}

// A PDF of one page for each size (width, height in points) that holds
// only that page's header and footer; "" when cairo could not make it.
std::string DrawMarks(const std::vector<std::pair<double, double>>& sizes, const PdfHeaderFooter& marks) {
  std::string out;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(AppendTo, &out, sizes[0].first, sizes[0].second);
  cairo_t* cr = cairo_create(surface);
  PangoFontDescription* font = pango_font_description_from_string("Sans");
  pango_font_description_set_absolute_size(font, kTypeSize * PANGO_SCALE);
  cairo_set_source_rgb(cr, 0, 0, 0);
  const std::string pages = std::to_string(sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    const auto [width, height] = sizes[i];
    cairo_pdf_surface_set_size(surface, width, height);
    const double line = width - 2 * kSideMargin;
    const double top = kPdfHeaderFooterBand / 2, bottom = height - kPdfHeaderFooterBand / 2;
    // The date on the left quarter, the title in the middle half; the URL
    // on the left three quarters, the page number on the right quarter.
    DrawLine(cr, font, marks.date, kSideMargin, line / 4, top, PANGO_ALIGN_LEFT);
    DrawLine(cr, font, marks.title, kSideMargin + line / 4, line / 2, top, PANGO_ALIGN_CENTER);
    DrawLine(cr, font, marks.url, kSideMargin, line * 3 / 4, bottom, PANGO_ALIGN_LEFT);
    DrawLine(cr, font, std::to_string(i + 1) + "/" + pages, kSideMargin + line * 3 / 4, line / 4, bottom,
             PANGO_ALIGN_RIGHT);
    cairo_show_page(cr);
  }
  pango_font_description_free(font);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok ? out : std::string();
}

// Puts page `over` of another document over `page` as a form, in a
// graphics state of its own, whatever state the page's content ends in.
void LayOver(QPDF& pdf, QPDFPageObjectHelper& page, QPDFPageObjectHelper& over) {
  QPDFObjectHandle form = pdf.copyForeignObject(over.getFormXObjectForPage());
  QPDFObjectHandle resources = page.getAttribute("/Resources", true);
  if (!resources.isDictionary()) {
    resources = QPDFObjectHandle::newDictionary();
    page.getObjectHandle().replaceKey("/Resources", resources);
  }
  QPDFObjectHandle forms = resources.getKey("/XObject");
  if (!forms.isDictionary()) {
    forms = QPDFObjectHandle::newDictionary();
    resources.replaceKey("/XObject", forms);
  }
  int suffix = 1;
  const std::string name = resources.getUniqueResourceName("/TovanaMarks", suffix);
  forms.replaceKey(name, form);
  const std::string placed = page.placeFormXObject(form, name, page.getMediaBox().getArrayAsRectangle());
  page.addPageContents(QPDFObjectHandle::newStream(&pdf, "q\n"), true);
  page.addPageContents(QPDFObjectHandle::newStream(&pdf, "\nQ\nq\n" + placed + "\nQ\n"), false);
}

}  // namespace

bool AddPdfHeaderFooter(const std::string& path, const PdfHeaderFooter& marks) {
  std::string written;
  try {
    QPDF pdf;
    pdf.setSuppressWarnings(true);
    pdf.processFile(path.c_str());
    std::vector<QPDFPageObjectHelper> pages = QPDFPageDocumentHelper(pdf).getAllPages();
    if (pages.empty()) return false;
    std::vector<std::pair<double, double>> sizes;
    for (QPDFPageObjectHelper& page : pages) {
      const QPDFObjectHandle::Rectangle box = page.getMediaBox().getArrayAsRectangle();
      sizes.emplace_back(box.urx - box.llx, box.ury - box.lly);
    }
    const std::string drawn = DrawMarks(sizes, marks);
    if (drawn.empty()) return false;
    QPDF overlay;
    overlay.setSuppressWarnings(true);
    overlay.processMemoryFile("header and footer", drawn.data(), drawn.size());
    overlay.setImmediateCopyFrom(true);
    std::vector<QPDFPageObjectHelper> over = QPDFPageDocumentHelper(overlay).getAllPages();
    if (over.size() != pages.size()) return false;
    for (size_t i = 0; i < pages.size(); ++i) LayOver(pdf, pages[i], over[i]);
    // Written beside the file, then put in its place: a reader never sees
    // half a file, and a failure leaves the printed one.
    GStatBuf printed;
    if (g_stat(path.c_str(), &printed) != 0) return false;
    std::string temporary = path + ".XXXXXX";
    const int fd = g_mkstemp(&temporary[0]);
    if (fd < 0) return false;
    (void)!::fchmod(fd, printed.st_mode & 0777);  // the printed file's mode, not the temporary one's
    ::close(fd);
    written = temporary;
    QPDFWriter writer(pdf, temporary.c_str());
    writer.write();
  } catch (const std::exception&) {
    if (!written.empty()) g_unlink(written.c_str());
    return false;
  }
  const int fd = ::open(written.c_str(), O_RDONLY | O_CLOEXEC);
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!synced || g_rename(written.c_str(), path.c_str()) != 0) {
    g_unlink(written.c_str());
    return false;
  }
  return true;
}

}  // namespace cef_internal
