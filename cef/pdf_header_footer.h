#pragma once
// A header and a footer on every page of a printed PDF, as browsers print
// them: the date and the page's title at the top, its URL and "page/pages"
// at the bottom, in small type in the margins. WebKit prints neither, so
// they are drawn apart (cairo) and laid over the printed pages (qpdf): the
// pages' own text, links and outline stay as WebKit made them.
#include <string>

namespace cef_internal {

struct PdfHeaderFooter {
  std::string date, title, url;
};

// The height of the band at the top and at the bottom of a page that the
// header and the footer sit in (points): the page's content is to leave it
// free.
constexpr double kPdfHeaderFooterBand = 36.0;

// Lays the header and footer over every page of the PDF at `path`; the
// file is replaced whole (written beside it, then renamed). False, with the
// file left as it was, when it cannot be read, drawn or written.
bool AddPdfHeaderFooter(const std::string& path, const PdfHeaderFooter& marks);

}  // namespace cef_internal
