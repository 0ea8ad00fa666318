#pragma once
// The local proxy's side of https://tests/ (and of the other https hosts the
// program serves itself): a certificate made at start-up for one host, which
// only our own browser contexts are told to accept, and the client streams
// the proxy reads requests from, plain or under that certificate's TLS.
#include <sys/types.h>

#include <memory>
#include <string>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace cef_internal {

class TlsIdentity {
 public:
  // A fresh key and a self-signed certificate naming `host`; null when
  // OpenSSL cannot make them.
  static std::unique_ptr<TlsIdentity> Make(const std::string& host);
  ~TlsIdentity();
  TlsIdentity(const TlsIdentity&) = delete;
  TlsIdentity& operator=(const TlsIdentity&) = delete;

  const std::string& host() const { return host_; }
  // The certificate in PEM, for the browser contexts that trust it.
  const std::string& certificate_pem() const { return pem_; }
  SSL_CTX* server_context() const { return context_; }

 private:
  TlsIdentity() = default;
  std::string host_, pem_;
  SSL_CTX* context_ = nullptr;
};

// One client connection of the proxy; the socket stays the caller's.
class ProxyStream {
 public:
  explicit ProxyStream(int fd) : fd_(fd) {}
  ~ProxyStream();
  ProxyStream(const ProxyStream&) = delete;
  ProxyStream& operator=(const ProxyStream&) = delete;

  // Goes on under TLS as the server of `identity`; false when the client's
  // handshake fails.
  bool AcceptTls(const TlsIdentity& identity);
  // As recv: bytes read, 0 at the end, negative on failure.
  ssize_t Read(char* buffer, size_t size);
  bool Write(const std::string& data);
  int fd() const { return fd_; }

 private:
  int fd_;
  SSL* ssl_ = nullptr;
};

}  // namespace cef_internal
