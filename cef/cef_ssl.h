#pragma once
// What a page's secure connection carries: its certificate (parsed from DER
// with OpenSSL), the certificate status flags, and the navigation entry that
// holds them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cef/cef_ref.h"

// Bytes as a value (a certificate's DER or PEM, a serial number).
class CefBinaryValue : public CefBaseRefCounted {
 public:
  static CefRefPtr<CefBinaryValue> Create(const void* data, size_t size) {
    return new CefBinaryValue(std::string(static_cast<const char*>(data), size));
  }
  size_t GetSize() const { return bytes_.size(); }
  const std::string& bytes() const { return bytes_; }

 private:
  explicit CefBinaryValue(std::string bytes) : bytes_(std::move(bytes)) {}
  std::string bytes_;
};

// A calendar time in UTC.
struct CefTime {
  int year = 0;
  int month = 0;  // 1 to 12
  int day_of_week = 0;
  int day_of_month = 0;
  int hour = 0, minute = 0, second = 0, millisecond = 0;
};
// Seconds since 1970; 0 for a time that is not set or not valid.
int64_t CefTimeToTimeT(const CefTime& time);
CefTime CefTimeFromTimeT(int64_t seconds);

enum cef_cert_status_t {
  CERT_STATUS_NONE = 0,
  CERT_STATUS_COMMON_NAME_INVALID = 1 << 0,
  CERT_STATUS_DATE_INVALID = 1 << 1,
  CERT_STATUS_AUTHORITY_INVALID = 1 << 2,
  CERT_STATUS_NO_REVOCATION_MECHANISM = 1 << 4,
  CERT_STATUS_UNABLE_TO_CHECK_REVOCATION = 1 << 5,
  CERT_STATUS_REVOKED = 1 << 6,
  CERT_STATUS_INVALID = 1 << 7,
  CERT_STATUS_WEAK_SIGNATURE_ALGORITHM = 1 << 8,
  CERT_STATUS_NON_UNIQUE_NAME = 1 << 10,
  CERT_STATUS_WEAK_KEY = 1 << 11,
  CERT_STATUS_PINNED_KEY_MISSING = 1 << 13,
  CERT_STATUS_NAME_CONSTRAINT_VIOLATION = 1 << 14,
  CERT_STATUS_VALIDITY_TOO_LONG = 1 << 15,
  CERT_STATUS_IS_EV = 1 << 16,
  CERT_STATUS_REV_CHECKING_ENABLED = 1 << 17,
  CERT_STATUS_SHA1_SIGNATURE_PRESENT = 1 << 19,
  CERT_STATUS_CT_COMPLIANCE_FAILED = 1 << 20,
};

enum cef_ssl_version_t {
  SSL_CONNECTION_VERSION_UNKNOWN = 0,
  SSL_CONNECTION_VERSION_SSL2 = 1,
  SSL_CONNECTION_VERSION_SSL3 = 2,
  SSL_CONNECTION_VERSION_TLS1 = 3,
  SSL_CONNECTION_VERSION_TLS1_1 = 4,
  SSL_CONNECTION_VERSION_TLS1_2 = 5,
  SSL_CONNECTION_VERSION_TLS1_3 = 6,
  SSL_CONNECTION_VERSION_QUIC = 7,
};

enum cef_ssl_content_status_t {
  SSL_CONTENT_NORMAL_CONTENT = 0,
  SSL_CONTENT_DISPLAYED_INSECURE_CONTENT = 1 << 0,
  SSL_CONTENT_RAN_INSECURE_CONTENT = 1 << 1,
};

class CefX509CertPrincipal : public CefBaseRefCounted {
 public:
  CefX509CertPrincipal(std::string display_name) : display_name_(std::move(display_name)) {}
  // The common name, else the first organisation, else the first unit.
  std::string GetDisplayName() const { return display_name_; }

 private:
  std::string display_name_;
};

class CefX509Certificate : public CefBaseRefCounted {
 public:
  using IssuerChainBinaryList = std::vector<CefRefPtr<CefBinaryValue>>;
  // The certificate of `der`, then its issuers in order; null when the
  // first one does not parse.
  static CefRefPtr<CefX509Certificate> Create(const std::vector<std::string>& der_chain);

  CefRefPtr<CefX509CertPrincipal> GetSubject() const { return subject_; }
  CefRefPtr<CefX509CertPrincipal> GetIssuer() const { return issuer_; }
  CefRefPtr<CefBinaryValue> GetSerialNumber() const { return serial_; }
  CefTime GetValidStart() const { return valid_start_; }
  CefTime GetValidExpiry() const { return valid_expiry_; }
  CefRefPtr<CefBinaryValue> GetDEREncoded() const { return der_[0]; }
  CefRefPtr<CefBinaryValue> GetPEMEncoded() const { return pem_[0]; }
  size_t GetIssuerChainSize() const { return der_.size() - 1; }
  void GetDEREncodedIssuerChain(IssuerChainBinaryList& chain) const { chain.assign(der_.begin() + 1, der_.end()); }
  void GetPEMEncodedIssuerChain(IssuerChainBinaryList& chain) const { chain.assign(pem_.begin() + 1, pem_.end()); }

 private:
  CefX509Certificate() = default;
  CefRefPtr<CefX509CertPrincipal> subject_, issuer_;
  CefRefPtr<CefBinaryValue> serial_;
  CefTime valid_start_, valid_expiry_;
  IssuerChainBinaryList der_, pem_;  // never empty
};

class CefSSLInfo : public CefBaseRefCounted {
 public:
  CefSSLInfo(int cert_status, CefRefPtr<CefX509Certificate> certificate)
      : cert_status_(cert_status), certificate_(certificate) {}
  int GetCertStatus() const { return cert_status_; }
  CefRefPtr<CefX509Certificate> GetX509Certificate() const { return certificate_; }

 private:
  const int cert_status_;
  CefRefPtr<CefX509Certificate> certificate_;
};

class CefSSLStatus : public CefBaseRefCounted {
 public:
  CefSSLStatus(bool secure, int cert_status, int ssl_version, int content_status,
               CefRefPtr<CefX509Certificate> certificate)
      : secure_(secure),
        cert_status_(cert_status),
        ssl_version_(ssl_version),
        content_status_(content_status),
        certificate_(certificate) {}
  bool IsSecureConnection() const { return secure_; }
  int GetCertStatus() const { return cert_status_; }
  int GetSSLVersion() const { return ssl_version_; }
  int GetContentStatus() const { return content_status_; }
  CefRefPtr<CefX509Certificate> GetX509Certificate() const { return certificate_; }

 private:
  const bool secure_;
  const int cert_status_, ssl_version_, content_status_;
  CefRefPtr<CefX509Certificate> certificate_;
};

class CefNavigationEntry : public CefBaseRefCounted {
 public:
  CefNavigationEntry(std::string url, CefRefPtr<CefSSLStatus> ssl_status)
      : url_(std::move(url)), ssl_status_(ssl_status) {}
  bool IsValid() const { return true; }
  std::string GetURL() const { return url_; }
  // The address shown for the entry (WebKit keeps no other).
  std::string GetDisplayURL() const { return url_; }
  CefRefPtr<CefSSLStatus> GetSSLStatus() const { return ssl_status_; }

 private:
  const std::string url_;
  CefRefPtr<CefSSLStatus> ssl_status_;
};

// Walks a browser's history: called for each entry from the oldest, with
// its index and whether it is the page shown; false ends the walk.
class CefNavigationEntryVisitor : public CefBaseRefCounted {
 public:
  virtual bool Visit(CefRefPtr<CefNavigationEntry> entry, bool current, int index, int total) = 0;
};

// Base64 as the framework's encoder writes it (RFC 4648, with padding).
std::string CefBase64Encode(const void* data, size_t size);
