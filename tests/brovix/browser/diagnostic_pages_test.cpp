// The handler's own pages: the error page's text and escaping, the status,
// version, time and byte texts, and the certificate table of a certificate
// made by openssl.
#include <gtest/gtest.h>

#include "brovix/browser/diagnostic_pages.h"
#include "test_support.h"

namespace {

using namespace client;

// The expected pages fix the whole markup: the URL is both the link target and its text, and the
// error is shown by name with its number in parentheses. The third argument follows a <br/> only
// when it is non-empty, and it goes in verbatim, as "<i>more</i>" shows.
TEST(DiagnosticPages, LoadErrorPage) {
  const std::string head =
      "<html><head><title>Page failed to load</title></head><body bgcolor=\"white\"><h3>Page failed to load.</h3>URL: ";
  EXPECT_EQ(BuildLoadErrorPage("http://tests/x", -3, ""),
            head + "<a href=\"http://tests/x\">http://tests/x</a><br/>Error: ERR_ABORTED (-3)</body></html>");
  EXPECT_EQ(BuildLoadErrorPage("http://tests/x", -105, "<i>more</i>"),
            head +
                "<a href=\"http://tests/x\">http://tests/x</a><br/>Error: ERR_NAME_NOT_RESOLVED (-105)<br/><i>more</i>"
                "</body></html>");
  // This URL closes the href quote and opens a tag, so the page must escape the quote and angle
  // brackets, leaving no literal <script> anywhere in it.
  const std::string page = BuildLoadErrorPage("http://x/\"><script>alert(1)</script>", -2, "");
  EXPECT_EQ(page.find("<script>"), std::string::npos) << page;
  EXPECT_NE(page.find("href=\"http://x/&quot;&gt;&lt;script&gt;"), std::string::npos) << page;
}

TEST(DiagnosticPages, StatusVersionTimeAndBytes) {
  const struct {
    int status;
    const char* text;
  } statuses[] = {{0, "&nbsp;"},
                  {1 << 3, "&nbsp;"},
                  {3, "CERT_STATUS_COMMON_NAME_INVALID<br/>CERT_STATUS_DATE_INVALID<br/>"},
                  {(1 << 20) | (1 << 9) | (1 << 19),
                   "CERT_STATUS_SHA1_SIGNATURE_PRESENT<br/>CERT_STATUS_CT_COMPLIANCE_FAILED<br/>"}};
  // 0 and 1 << 3 both render as &nbsp;, not as an empty string. 3 sets two low bits and lists two
  // names, each closed by <br/>. The last value sets bits 9, 19 and 20 yet yields only two names.
  for (const auto& s : statuses) EXPECT_EQ(FormatCertStatus(s.status), s.text) << s.status;
  const struct {
    int version;
    const char* text;
  } versions[] = {{0, "SSL_CONNECTION_VERSION_UNKNOWN"},
                  {5, "SSL_CONNECTION_VERSION_TLS1_2"},
                  {6, ""},
                  {7, "SSL_CONNECTION_VERSION_QUIC"},
                  {8, ""}};
  // 6 and 8 give an empty string while 7 between them gives a name, so the texts come from a
  // lookup with gaps, not a range check.
  for (const auto& v : versions) EXPECT_EQ(FormatSslVersion(v.version), v.text) << v.version;
  const struct {
    int status;
    const char* text;
  } contents[] = {{0, "SSL_CONTENT_NORMAL_CONTENT"},
                  {3, "SSL_CONTENT_DISPLAYED_INSECURE_CONTENT<br/>SSL_CONTENT_RAN_INSECURE_CONTENT<br/>"},
                  {4, "&nbsp;"}};
  // 0 has a name of its own, 3 lists two flags, and 4 falls back to &nbsp;.
  for (const auto& c : contents) EXPECT_EQ(FormatContentStatus(c.status), c.text) << c.status;

  CefTime time;
  // A default CefTime and the Unix epoch from CefTimeFromTimeT(0) both read "Unspecified". Month 3
  // becomes "March", and hour, minute and second are zero-padded to two digits.
  EXPECT_EQ(FormatCefTime(time), "Unspecified");
  time.year = 2021;
  time.month = 3;
  time.day_of_month = 5;
  time.hour = 7;
  time.minute = 4;
  time.second = 9;
  EXPECT_EQ(FormatCefTime(time), "March 5, 2021 07:04:09");
  EXPECT_EQ(FormatCefTime(CefTimeFromTimeT(0)), "Unspecified");
  // A null value gives the placeholder; the bytes "ab" give padded standard base64, "YWI=".
  EXPECT_EQ(FormatBytesBase64(nullptr), "&nbsp;");
  EXPECT_EQ(FormatBytesBase64(CefBinaryValue::Create("ab", 2)), "YWI=");
}

TEST(DiagnosticPages, CertificateTableAndSslPage) {
  testsupport::TempDir dir;
  const std::string key = dir.File("key.pem"), pem = dir.File("cert.pem"), der = dir.File("cert.der");
  // The subject carries markup: it is shown, never parsed.
  ASSERT_EQ(testsupport::RunProcess({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
                                     pem, "-days", "1", "-subj", "/O=Org/CN=<b>host&co", "-set_serial", "258"})
                .exit_code,
            0);
  // Create below is fed the DER bytes, while the PEM file is kept for the check that the table
  // embeds its base64.
  ASSERT_EQ(testsupport::RunProcess({"openssl", "x509", "-in", pem, "-outform", "DER", "-out", der}).exit_code, 0);
  CefRefPtr<CefX509Certificate> cert = CefX509Certificate::Create({testsupport::ReadFile(der)});
  ASSERT_TRUE(cert);
  EXPECT_EQ(cert->GetSubject()->GetDisplayName(), "<b>host&co");
  // A self-signed certificate has no issuer chain, so the table should hold a single DER/PEM pair.
  EXPECT_EQ(cert->GetIssuerChainSize(), 0u);

  const std::string table = FormatCertificateTable(cert, 0);
  EXPECT_EQ(table.find("<tr><td>Status</td>"), std::string::npos) << "status 0 has no row";
  EXPECT_NE(table.find("<tr><td>Subject</td><td>&lt;b&gt;host&amp;co</td></tr>"), std::string::npos) << table;
  // "AQI=" is the base64 of the two serial bytes 0x01 0x02.
  EXPECT_NE(table.find("<tr><td>Serial #*</td><td>AQI=</td></tr>"), std::string::npos) << table;  // 258 = 0x0102
  size_t rows = 0;
  // Each search restarts one past the last hit, counting every occurrence of the label.
  for (size_t at = table.find("DER Encoded*"); at != std::string::npos; at = table.find("DER Encoded*", at + 1)) ++rows;
  EXPECT_EQ(rows, 1u) << "one DER/PEM pair without an issuer chain";
  EXPECT_NE(table.find(FormatBytesBase64(
                CefBinaryValue::Create(testsupport::ReadFile(pem).data(), testsupport::ReadFile(pem).size()))),
            std::string::npos);
  // Any nonzero status adds the Status row, even when its cell is only the placeholder.
  EXPECT_NE(FormatCertificateTable(cert, 1 << 3).find("<tr><td>Status</td><td>&nbsp;</td></tr>"), std::string::npos);

  CefRefPtr<CefSSLStatus> status = new CefSSLStatus(true, 4, 5, 0, cert);
  const std::string page = BuildSslInformationPage("https://host.example/a", status);
  // The Server row holds the URL's host without scheme or path. A port other than the default is
  // kept as host:port, as the next check shows.
  EXPECT_NE(page.find("<tr><td>Server</td><td>host.example</td></tr>"), std::string::npos) << page;
  EXPECT_NE(page.find("CERT_STATUS_AUTHORITY_INVALID"), std::string::npos);
  EXPECT_NE(BuildSslInformationPage("https://host.example:8443/", status).find("<td>host.example:8443</td>"),
            std::string::npos);
}

}  // namespace
