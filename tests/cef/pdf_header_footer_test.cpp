// The header and footer laid over a printed PDF: every page gets the date
// and title above, the URL and "page/pages" below, and keeps what it had
// (its text, its links, the document's outline and the file's mode); a file
// that is no PDF is left as it was.
#include "cef/pdf_header_footer.h"

#include <cairo-pdf.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFOutlineDocumentHelper.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Two A4 pages of text as a printer makes them: a link on the first, an
// outline entry for each.
void WritePrintedPdf(const std::string& path) {
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 595, 842);
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 14);
  const char* const bodies[] = {"page one body", "page two body"};
  for (const char* body : bodies) {
    cairo_pdf_surface_add_outline(surface, CAIRO_PDF_OUTLINE_ROOT, body, "", CAIRO_PDF_OUTLINE_FLAG_OPEN);
    cairo_move_to(cr, 72, 120);
    cairo_show_text(cr, body);
    if (body == bodies[0]) {
      cairo_tag_begin(cr, CAIRO_TAG_LINK, "rect=[72 200 100 20] uri='http://link.invalid/target'");
      cairo_tag_end(cr, CAIRO_TAG_LINK);
    }
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

// The URIs of the links on the pages of a PDF.
std::vector<std::string> Links(const std::string& path) {
  std::vector<std::string> links;
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  pdf.processFile(path.c_str());
  for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages())
    for (QPDFAnnotationObjectHelper& link : page.getAnnotations("/Link")) {
      QPDFObjectHandle action = link.getObjectHandle().getKey("/A");
      if (action.isDictionary() && action.getKey("/URI").isString())
        links.push_back(action.getKey("/URI").getUTF8Value());
    }
  return links;
}

// The titles of the outline's top entries.
std::vector<std::string> Outline(const std::string& path) {
  std::vector<std::string> titles;
  QPDF pdf;
  pdf.setSuppressWarnings(true);
  pdf.processFile(path.c_str());
  QPDFOutlineDocumentHelper outline(pdf);
  for (QPDFOutlineObjectHelper& entry : outline.getTopLevelOutlines()) titles.push_back(entry.getTitle());
  return titles;
}

TEST(PdfHeaderFooter, LaidOverEveryPageThatKeepsWhatItHad) {
  testsupport::TempDir dir;
  const std::string path = dir.File("printed.pdf");
  WritePrintedPdf(path);
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  const std::vector<std::string> links = Links(path), outline = Outline(path);
  ASSERT_EQ(links, std::vector<std::string>{"http://link.invalid/target"}) << "the printed file";
  ASSERT_EQ(outline.size(), 2u) << "the printed file";

  ASSERT_TRUE(cef_internal::AddPdfHeaderFooter(path, {"12/16/26 05:55", "The Title", "http://tests/page.html"}));
  const testsupport::ProcessResult text = testsupport::RunProcess({"pdftotext", "-layout", path, "-"});
  // pdftotext ends each page with a form feed.
  std::vector<std::string> pages;
  for (size_t start = 0, end; (end = text.out.find('\f', start)) != std::string::npos; start = end + 1)
    pages.push_back(text.out.substr(start, end - start));
  ASSERT_EQ(pages.size(), 2u) << text.out << text.err;
  const char* const bodies[] = {"page one body", "page two body"};
  for (size_t i = 0; i < pages.size(); ++i) {
    const std::string number = std::to_string(i + 1) + "/2";
    for (const std::string& shown : {std::string(bodies[i]), std::string("12/16/26 05:55"), std::string("The Title"),
                                     std::string("http://tests/page.html"), number})
      EXPECT_NE(pages[i].find(shown), std::string::npos) << shown << " on page " << i + 1 << ":\n" << pages[i];
    // Date and title above the page's own text, URL and number below it.
    EXPECT_LT(pages[i].find("The Title"), pages[i].find(bodies[i])) << pages[i];
    EXPECT_GT(pages[i].find(number), pages[i].find(bodies[i])) << pages[i];
  }
  EXPECT_EQ(Links(path), links);
  EXPECT_EQ(Outline(path), outline);
  struct stat after;
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 0777, 0640u) << "the file's mode";
  EXPECT_EQ(testsupport::RunProcess({"ls", dir.path()}).out, "printed.pdf\n") << "nothing left beside it";

  const std::string broken = dir.File("broken.pdf");
  testsupport::WriteFile(broken, "%PDF-1.4 not really");
  EXPECT_FALSE(cef_internal::AddPdfHeaderFooter(broken, {"d", "t", "u"}));
  EXPECT_EQ(testsupport::ReadFile(broken), "%PDF-1.4 not really");
}

}  // namespace
