#pragma once
// The certificates a browser may offer a secure site that asks for one: a
// folder of PEM files ("*.pem"), each holding a certificate, its issuers if
// any, and its private key. A file that anyone but its owner may read, or
// that is not a plain file of the user's own, is not used: its key is not
// the user's alone (the rule ssh keeps for its keys). The keys stay inside
// GLib's certificate objects and are never logged.
#include <memory>
#include <string>
#include <vector>

#include "cef/cef_ssl.h"

typedef struct _GTlsCertificate GTlsCertificate;

namespace cef_internal {

struct ClientCertificate {
  std::string file;                           // the file's name in the folder
  std::shared_ptr<GTlsCertificate> identity;  // certificate with its key
  CefRefPtr<CefX509Certificate> certificate;  // what the client is shown
};

// The folder's usable certificates, by file name; each file left out is
// named in `skipped` with the reason. A missing or empty folder gives none.
std::vector<ClientCertificate> LoadClientCertificates(const std::string& folder, std::vector<std::string>* skipped);

// A certificate and its issuers as the client sees them; null when it has
// no certificate bytes.
CefRefPtr<CefX509Certificate> CertificateOf(GTlsCertificate* certificate);

}  // namespace cef_internal
