/*
 * Makes a throwaway TLS server identity for one host and a client stream that can be switched from
 * plain TCP to TLS under it. Make builds a P-256 key and a self-signed certificate with a random
 * serial, keeps the certificate's PEM text, and loads both into an OpenSSL server context; any
 * failed step gives null. A ProxyStream reads and writes the bare socket until AcceptTls succeeds,
 * then goes through an SSL object made from that identity's context.
 */
#include "cef/proxy_tls.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

namespace cef_internal {
namespace {

// Valid from a day back (clocks that differ a little) for a year: the
// certificate lives as long as the run, and a new one is made at each start.
constexpr long kBackdate = 24L * 3600;
constexpr long kLifetime = 365L * 24 * 3600;

// Frees the pointer with `Free` when the scope ends, unless it is null; copying is deleted so each
// pointer is freed once.
template <typename T, void (*Free)(T*)>
struct Owned {
  T* p;
  explicit Owned(T* value) : p(value) {}
  ~Owned() {
    if (p) Free(p);
  }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
};

bool AddExtension(X509* certificate, int nid, const char* value) {
  X509V3_CTX v3;
  // The certificate is both issuer and subject here, as it signs itself.
  X509V3_set_ctx(&v3, certificate, certificate, nullptr, nullptr, 0);
  Owned<X509_EXTENSION, X509_EXTENSION_free> extension(X509V3_EXT_conf_nid(nullptr, &v3, nid, value));
  return extension.p && X509_add_ext(certificate, extension.p, -1) == 1;
}

}  // namespace

std::unique_ptr<TlsIdentity> TlsIdentity::Make(const std::string& host) {
  Owned<EVP_PKEY, EVP_PKEY_free> key(EVP_EC_gen("P-256"));
  Owned<X509, X509_free> certificate(X509_new());
  if (!key.p || !certificate.p) return nullptr;
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof(serial)) != 1) return nullptr;
  // Clearing the top bit keeps the 128-bit serial positive as an integer; a first byte 0xC3, for
  // example, becomes 0x43.
  serial[0] &= 0x7f;  // a positive number
  Owned<BIGNUM, BN_free> serial_number(BN_bin2bn(serial, sizeof(serial), nullptr));
  X509_NAME* name = X509_get_subject_name(certificate.p);
  const std::string subject_alt_name = "DNS:" + host;
  // Version 2 is X.509 v3, which extensions need. The issuer is the subject's own name. The first
  // failing step returns null, and the Owned holders free the key and certificate.
  if (!serial_number.p || X509_set_version(certificate.p, 2) != 1 ||
      !BN_to_ASN1_INTEGER(serial_number.p, X509_get_serialNumber(certificate.p)) ||
      !X509_gmtime_adj(X509_getm_notBefore(certificate.p), -kBackdate) ||
      !X509_gmtime_adj(X509_getm_notAfter(certificate.p), kLifetime) ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(host.c_str()), -1,
                                 -1, 0) != 1 ||
      X509_set_issuer_name(certificate.p, name) != 1 || X509_set_pubkey(certificate.p, key.p) != 1 ||
      !AddExtension(certificate.p, NID_subject_alt_name, subject_alt_name.c_str()) ||
      !AddExtension(certificate.p, NID_basic_constraints, "critical,CA:FALSE") ||
      !AddExtension(certificate.p, NID_ext_key_usage, "serverAuth") ||
      X509_sign(certificate.p, key.p, EVP_sha256()) == 0)
    return nullptr;

  Owned<BIO, BIO_free_all> bio(BIO_new(BIO_s_mem()));
  if (!bio.p || PEM_write_bio_X509(bio.p, certificate.p) != 1) return nullptr;
  char* pem = nullptr;
  // The pointer is into the BIO's buffer, so the text is copied into pem_ before the BIO is freed
  // at return.
  const long pem_size = BIO_get_mem_data(bio.p, &pem);
  std::unique_ptr<TlsIdentity> identity(new TlsIdentity());
  identity->host_ = host;
  identity->pem_.assign(pem, static_cast<size_t>(pem_size));
  // A null return from here on destroys `identity`, whose destructor frees any context already
  // made.
  identity->context_ = SSL_CTX_new(TLS_server_method());
  if (!identity->context_ || SSL_CTX_set_min_proto_version(identity->context_, TLS1_2_VERSION) != 1 ||
      SSL_CTX_use_certificate(identity->context_, certificate.p) != 1 ||
      SSL_CTX_use_PrivateKey(identity->context_, key.p) != 1)
    return nullptr;
  return identity;
}

TlsIdentity::~TlsIdentity() {
  // The context is null when SSL_CTX_new failed.
  if (context_) SSL_CTX_free(context_);
}

ProxyStream::~ProxyStream() {
  if (!ssl_) return;
  // Sends the TLS close notice; the socket itself stays open, as it is the caller's.
  SSL_shutdown(ssl_);
  SSL_free(ssl_);
}

bool ProxyStream::AcceptTls(const TlsIdentity& identity) {
  // A second call is refused.
  if (ssl_) return false;
  ssl_ = SSL_new(identity.server_context());
  if (!ssl_ || SSL_set_fd(ssl_, fd_) != 1) return false;
  if (SSL_accept(ssl_) == 1) return true;
  // After a failed handshake the stream goes back to plain, and the destructor sends no close
  // notice.
  SSL_free(ssl_);
  ssl_ = nullptr;
  return false;
}

ssize_t ProxyStream::Read(char* buffer, size_t size) {
  if (!ssl_) return ::recv(fd_, buffer, size, 0);
  size_t got = 0;
  if (SSL_read_ex(ssl_, buffer, size, &got) == 1) return static_cast<ssize_t>(got);
  // A TLS close notice from the client reads as 0, like recv at the end; any other failure is -1.
  return SSL_get_error(ssl_, 0) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
}

bool ProxyStream::Write(const std::string& data) {
  size_t sent = 0;
  while (sent < data.size()) {
    if (ssl_) {
      size_t n = 0;
      if (SSL_write_ex(ssl_, data.data() + sent, data.size() - sent, &n) != 1) return false;
      sent += n;
      continue;
    }
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE; 0 bytes sent counts as
    // failure so the loop cannot spin.
    const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace cef_internal
