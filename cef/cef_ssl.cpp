/*
 * Turns DER certificate chains into the framework's certificate object using OpenSSL, and converts
 * between its calendar time and seconds since 1970 in UTC. Create parses the first DER for
 * subject, issuer, serial and validity period, then keeps DER and PEM copies of it and of each
 * following issuer that parses. The helpers copy OpenSSL names, times and PEM text into strings
 * and CefTime values, and each parsed X509 is freed right after use, so the result holds only its
 * own copies.
 */
#include "cef/cef_ssl.h"

#include <glib.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <ctime>

namespace {

// Only the first entry with this NID is read. An empty string means the entry is missing or its
// text could not be converted to UTF-8.
std::string NameEntry(X509_NAME* name, int nid) {
  const int index = X509_NAME_get_index_by_NID(name, nid, -1);
  if (index < 0) return std::string();
  unsigned char* utf8 = nullptr;
  const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
  if (n < 0) return std::string();
  std::string out(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
  OPENSSL_free(utf8);
  return out;
}

// The display name falls back from common name to organisation to unit. A name with none of them
// still gives a principal, with an empty display name; only a null name gives null.
CefRefPtr<CefX509CertPrincipal> Principal(X509_NAME* name) {
  if (!name) return nullptr;
  std::string display = NameEntry(name, NID_commonName);
  if (display.empty()) display = NameEntry(name, NID_organizationName);
  if (display.empty()) display = NameEntry(name, NID_organizationalUnitName);
  return new CefX509CertPrincipal(display);
}

// tm counts years from 1900 and months from 0, so tm_mon 0 becomes month 1. Milliseconds stay 0.
CefTime FromTm(const struct tm& tm) {
  CefTime out;
  out.year = tm.tm_year + 1900;
  out.month = tm.tm_mon + 1;
  out.day_of_week = tm.tm_wday;
  out.day_of_month = tm.tm_mday;
  out.hour = tm.tm_hour;
  out.minute = tm.tm_min;
  out.second = tm.tm_sec;
  return out;
}

// A missing or unreadable time gives an all-zero CefTime, which CefTimeToTimeT turns into 0
// because its month is 0.
CefTime TimeOf(const ASN1_TIME* t) {
  struct tm tm {};
  if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return CefTime();
  return FromTm(tm);
}

// An empty string means the BIO could not be made or the PEM could not be written.
std::string Pem(X509* x509) {
  BIO* bio = BIO_new(BIO_s_mem());
  std::string out;
  if (bio && PEM_write_bio_X509(bio, x509) == 1) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    if (n > 0) out.assign(data, static_cast<size_t>(n));
  }
  BIO_free(bio);
  return out;
}

X509* Parse(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  return d2i_X509(nullptr, &p, static_cast<long>(der.size()));
}

CefRefPtr<CefBinaryValue> Binary(const std::string& bytes) {
  return CefBinaryValue::Create(bytes.data(), bytes.size());
}

}  // namespace

// Only month and day are range-checked, and day 31 passes for any month; timegm then normalises
// it, so 31 February of a non-leap year becomes 3 March. Milliseconds are dropped.
int64_t CefTimeToTimeT(const CefTime& time) {
  if (time.month < 1 || time.month > 12 || time.day_of_month < 1 || time.day_of_month > 31) return 0;
  struct tm tm {};
  tm.tm_year = time.year - 1900;
  tm.tm_mon = time.month - 1;
  tm.tm_mday = time.day_of_month;
  tm.tm_hour = time.hour;
  tm.tm_min = time.minute;
  tm.tm_sec = time.second;
  return static_cast<int64_t>(timegm(&tm));
}

CefTime CefTimeFromTimeT(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm tm {};
  gmtime_r(&t, &tm);
  return FromTm(tm);
}

std::string CefBase64Encode(const void* data, size_t size) {
  gchar* b64 = g_base64_encode(static_cast<const guchar*>(data), size);
  std::string out = b64;
  g_free(b64);
  return out;
}

CefRefPtr<CefX509Certificate> CefX509Certificate::Create(const std::vector<std::string>& der_chain) {
  if (der_chain.empty()) return nullptr;
  X509* first = Parse(der_chain[0]);
  if (!first) return nullptr;
  CefRefPtr<CefX509Certificate> cert = new CefX509Certificate();
  cert->subject_ = Principal(X509_get_subject_name(first));
  cert->issuer_ = Principal(X509_get_issuer_name(first));
  // A serial of zero has no magnitude bytes (BN_num_bytes is 0), so it becomes an empty binary
  // value.
  if (const ASN1_INTEGER* serial = X509_get0_serialNumber(first)) {
    // The serial's magnitude, big-endian, as the DER integer holds it.
    BIGNUM* bn = ASN1_INTEGER_to_BN(serial, nullptr);
    if (bn) {
      std::string bytes(static_cast<size_t>(BN_num_bytes(bn)), '\0');
      BN_bn2bin(bn, reinterpret_cast<unsigned char*>(&bytes[0]));
      cert->serial_ = Binary(bytes);
      BN_free(bn);
    }
  }
  cert->valid_start_ = TimeOf(X509_get0_notBefore(first));
  cert->valid_expiry_ = TimeOf(X509_get0_notAfter(first));
  cert->der_.push_back(Binary(der_chain[0]));
  cert->pem_.push_back(Binary(Pem(first)));
  X509_free(first);
  // The chain ends at the first issuer that fails to parse, and the ones after it are dropped.
  // GetIssuerChainSize therefore counts only the issuers kept.
  for (size_t i = 1; i < der_chain.size(); ++i) {
    X509* issuer = Parse(der_chain[i]);
    if (!issuer) break;
    cert->der_.push_back(Binary(der_chain[i]));
    cert->pem_.push_back(Binary(Pem(issuer)));
    X509_free(issuer);
  }
  return cert;
}
