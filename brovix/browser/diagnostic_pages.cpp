/*
 * Builds the HTML of the diagnostic pages as plain strings. One is a load-error page that
 * LoadErrorPage shows through a data URI. The other is an SSL page made of a connection table
 * plus, when a certificate exists, the certificate table. Small formatters turn status bit sets,
 * version numbers, times and binary values into table-cell text, and write "&nbsp;" where a cell
 * would otherwise be empty.
 */
#include "brovix/browser/diagnostic_pages.h"

#include <glib.h>

#include <cstdio>

#include "brovix/browser/test_runner.h"

namespace client {

using test_runner::HtmlEscape;

std::string BuildLoadErrorPage(const std::string& failed_url, int error_code, const std::string& other_info_html) {
  // Escaped once and used both as the link target and as the link text.
  const std::string url = HtmlEscape(failed_url);
  std::string page =
      "<html><head><title>Page failed to load</title></head><body bgcolor=\"white\"><h3>Page failed to load.</h3>URL: "
      "<a href=\"" +
      url + "\">" + url + "</a><br/>Error: " + test_runner::GetErrorString(error_code) + " (" +
      std::to_string(error_code) + ")";
  // The extra fragment is appended as given, without escaping, after a line break.
  if (!other_info_html.empty()) page += "<br/>" + other_info_html;
  page += "</body></html>";
  return page;
}

void LoadErrorPage(CefRefPtr<CefFrame> frame, const std::string& failed_url, int error_code,
                   const std::string& other_info_html) {
  // A null frame is ignored. Otherwise the page replaces the frame's content by navigating to a
  // text/html data URI.
  if (!frame) return;
  frame->LoadURL(test_runner::GetDataURI(BuildLoadErrorPage(failed_url, error_code, other_info_html), "text/html"));
}

std::string FormatCertStatus(int status) {
  static const struct {
    int bit;
    const char* name;
  } kFlags[] = {
      {0, "CERT_STATUS_COMMON_NAME_INVALID"},
      {1, "CERT_STATUS_DATE_INVALID"},
      {2, "CERT_STATUS_AUTHORITY_INVALID"},
      {4, "CERT_STATUS_NO_REVOCATION_MECHANISM"},
      {5, "CERT_STATUS_UNABLE_TO_CHECK_REVOCATION"},
      {6, "CERT_STATUS_REVOKED"},
      {7, "CERT_STATUS_INVALID"},
      {8, "CERT_STATUS_WEAK_SIGNATURE_ALGORITHM"},
      {10, "CERT_STATUS_NON_UNIQUE_NAME"},
      {11, "CERT_STATUS_WEAK_KEY"},
      {13, "CERT_STATUS_PINNED_KEY_MISSING"},
      {14, "CERT_STATUS_NAME_CONSTRAINT_VIOLATION"},
      {15, "CERT_STATUS_VALIDITY_TOO_LONG"},
      {16, "CERT_STATUS_IS_EV"},
      {17, "CERT_STATUS_REV_CHECKING_ENABLED"},
      {19, "CERT_STATUS_SHA1_SIGNATURE_PRESENT"},
      {20, "CERT_STATUS_CT_COMPLIANCE_FAILED"},
  };
  std::string out;
  // Each listed bit that is set adds its name and a line break, in table order; set bits not in
  // the table, such as 3, 9, 12 and 18, add nothing. For example, status 5 has bits 0 and 2 set
  // and gives CERT_STATUS_COMMON_NAME_INVALID followed by CERT_STATUS_AUTHORITY_INVALID.
  for (const auto& flag : kFlags)
    if (status & (1 << flag.bit)) out += std::string(flag.name) + "<br/>";
  return out.empty() ? "&nbsp;" : out;
}

std::string FormatSslVersion(int version) {
  switch (version) {
    case 0:
      return "SSL_CONNECTION_VERSION_UNKNOWN";
    case 1:
      return "SSL_CONNECTION_VERSION_SSL2";
    case 2:
      return "SSL_CONNECTION_VERSION_SSL3";
    case 3:
      return "SSL_CONNECTION_VERSION_TLS1";
    case 4:
      return "SSL_CONNECTION_VERSION_TLS1_1";
    case 5:
      return "SSL_CONNECTION_VERSION_TLS1_2";
    case 7:
      return "SSL_CONNECTION_VERSION_QUIC";
    // Values not listed, such as 6 or a negative number, give an empty cell.
    default:
      return std::string();
  }
}

std::string FormatContentStatus(int status) {
  if (status == 0) return "SSL_CONTENT_NORMAL_CONTENT";
  // Only bits 1 and 2 are named. A status with only other bits set, such as 4, gives "&nbsp;".
  std::string out;
  if (status & 1) out += "SSL_CONTENT_DISPLAYED_INSECURE_CONTENT<br/>";
  if (status & 2) out += "SSL_CONTENT_RAN_INSECURE_CONTENT<br/>";
  return out.empty() ? "&nbsp;" : out;
}

std::string FormatCefTime(const CefTime& time) {
  // A time that converts to time_t 0 counts as unset.
  if (CefTimeToTimeT(time) == 0) return "Unspecified";
  static const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                        "July",    "August",   "September", "October", "November", "December"};
  const char* month = time.month >= 1 && time.month <= 12 ? kMonths[time.month - 1] : "Invalid";
  // Room for three two-digit fields and their colons, with headroom for wider values; snprintf
  // truncates anything longer. For example, hour 9, minute 5 and second 3 give "09:05:03".
  char clock[40];
  std::snprintf(clock, sizeof(clock), "%02d:%02d:%02d", time.hour, time.minute, time.second);
  return std::string(month) + " " + std::to_string(time.day_of_month) + ", " + std::to_string(time.year) + " " + clock;
}

std::string FormatBytesBase64(CefRefPtr<CefBinaryValue> value) {
  if (!value) return "&nbsp;";
  // Base64 output uses only letters, digits, "+", "/" and "=", so it needs no HTML escaping.
  return CefBase64Encode(value->bytes().data(), value->bytes().size());
}

std::string FormatCertificateTable(CefRefPtr<CefX509Certificate> certificate, int cert_status) {
  std::string out = "<h3>X.509 Certificate Information:</h3><table border=1><tr><th>Field</th><th>Value</th></tr>";
  // Without a certificate the table has only its header row.
  if (!certificate) return out + "</table> * Displayed value is base64 encoded.";
  if (cert_status != 0) out += "<tr><td>Status</td><td>" + FormatCertStatus(cert_status) + "</td></tr>";
  CefRefPtr<CefX509CertPrincipal> subject = certificate->GetSubject();
  CefRefPtr<CefX509CertPrincipal> issuer = certificate->GetIssuer();
  out += "<tr><td>Subject</td><td>" + (subject ? HtmlEscape(subject->GetDisplayName()) : std::string("&nbsp;")) +
         "</td></tr><tr><td>Issuer</td><td>" + (issuer ? HtmlEscape(issuer->GetDisplayName()) : std::string("&nbsp;")) +
         "</td></tr><tr><td>Serial #*</td><td>" + FormatBytesBase64(certificate->GetSerialNumber()) + "</td></tr>";
  out += "<tr><td>Valid Start</td><td>" + FormatCefTime(certificate->GetValidStart()) +
         "</td></tr><tr><td>Valid Expiry</td><td>" + FormatCefTime(certificate->GetValidExpiry()) + "</td></tr>";
  CefX509Certificate::IssuerChainBinaryList der_chain, pem_chain;
  certificate->GetDEREncodedIssuerChain(der_chain);
  certificate->GetPEMEncodedIssuerChain(pem_chain);
  // The certificate's own encodings go first, so row pair 0 is the certificate and later pairs are
  // its issuers in chain order. The loop stops at the shorter list, so DER and PEM rows stay
  // paired.
  der_chain.insert(der_chain.begin(), certificate->GetDEREncoded());
  pem_chain.insert(pem_chain.begin(), certificate->GetPEMEncoded());
  for (size_t i = 0; i < der_chain.size() && i < pem_chain.size(); ++i) {
    out += "<tr><td>DER Encoded*</td><td style=\"max-width:800px;overflow:scroll;\">" +
           FormatBytesBase64(der_chain[i]) +
           "</td></tr><tr><td>PEM Encoded*</td><td style=\"max-width:800px;overflow:scroll;\">" +
           FormatBytesBase64(pem_chain[i]) + "</td></tr>";
  }
  return out + "</table> * Displayed value is base64 encoded.";
}

std::string BuildSslInformationPage(const std::string& url, CefRefPtr<CefSSLStatus> ssl_status) {
  std::string page =
      "<html><head><title>SSL Information</title></head><body bgcolor=\"white\"><h3>SSL Connection</h3>"
      "<table border=1><tr><th>Field</th><th>Value</th></tr>";
  // A URL that g_uri_parse rejects gets no Server row, and a missing host gives an empty name. The
  // port is added only when the URI states one, since g_uri_get_port reports -1 otherwise.
  if (GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr)) {
    std::string server = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    if (g_uri_get_port(uri) > 0) server += ":" + std::to_string(g_uri_get_port(uri));
    page += "<tr><td>Server</td><td>" + HtmlEscape(server) + "</td></tr>";
    g_uri_unref(uri);
  }
  // With no status, version and content fall back to 0, shown as UNKNOWN and NORMAL_CONTENT.
  const int version = ssl_status ? ssl_status->GetSSLVersion() : 0;
  const int content = ssl_status ? ssl_status->GetContentStatus() : 0;
  page += "<tr><td>SSL Version</td><td>" + FormatSslVersion(version) + "</td></tr>";
  page += "<tr><td>Content Status</td><td>" + FormatContentStatus(content) + "</td></tr>";
  page += "</table>";
  // The certificate table follows the connection table inside the same body.
  if (ssl_status && ssl_status->GetX509Certificate())
    page += FormatCertificateTable(ssl_status->GetX509Certificate(), ssl_status->GetCertStatus());
  return page + "</body></html>";
}

}  // namespace client
