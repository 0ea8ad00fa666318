/*
 * Loads client certificates from a folder of PEM files and turns GLib TLS certificates into the
 * client's certificate objects. LoadClientCertificates reads the folder's ".pem" names in sorted
 * order and passes each file through ReadPrivateFile's ownership and permission checks. It then
 * parses the file with GLib and wipes the bytes it read. A file is kept only when it yields both a
 * certificate and a private key, and each refusal is recorded with its reason.
 */
#include "cef/client_certificates.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace cef_internal {
namespace {

// Larger than any certificate chain with its key a user keeps.
constexpr off_t kMaxFileSize = 1 << 20;

// Bytes that held a private key are cleared before they are freed.
void Wipe(std::string& bytes) {
  // explicit_bzero is not optimized away, as a plain clear just before freeing could be.
  explicit_bzero(&bytes[0], bytes.size());
  bytes.clear();
}

// The file's bytes when it is a plain file of the user's that no one else
// may read; otherwise why not.
bool ReadPrivateFile(const std::string& path, std::string* bytes, std::string* why) {
  // O_NOFOLLOW makes a final symbolic link fail with ELOOP. O_NONBLOCK keeps a FIFO from stalling
  // the open before the plain-file check rejects it.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    *why = errno == ELOOP ? "a symbolic link" : std::string("cannot be opened: ") + strerror(errno);
    return false;
  }
  struct stat st;
  // The checks use fstat on the open descriptor, so they apply to the very file that is then read.
  bool ok = fstat(fd, &st) == 0;
  if (!ok)
    *why = "cannot be read";
  else if (!S_ISREG(st.st_mode))
    *why = "not a plain file", ok = false;
  else if (st.st_uid != geteuid())
    *why = "not the user's own", ok = false;
  else if (st.st_mode & (S_IRWXG | S_IRWXO))
    *why = "others may read it (mode must be 0600)", ok = false;
  else if (st.st_size > kMaxFileSize)
    *why = "too large", ok = false;
  if (ok) {
    bytes->assign(static_cast<size_t>(st.st_size), '\0');
    size_t got = 0;
    // Reads are retried on EINTR. An early end stops the loop, and the bytes are cut to what
    // arrived.
    while (got < bytes->size()) {
      const ssize_t n = read(fd, &(*bytes)[got], bytes->size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes->resize(got);
  }
  close(fd);
  return ok;
}

// The property hands back a copy of the key, which is wiped and freed at once; only its presence
// counts.
bool HasPrivateKey(GTlsCertificate* identity) {
  gchar* key = nullptr;
  g_object_get(identity, "private-key-pem", &key, nullptr);
  if (!key) return false;
  explicit_bzero(key, strlen(key));
  g_free(key);
  return true;
}

}  // namespace

CefRefPtr<CefX509Certificate> CertificateOf(GTlsCertificate* certificate) {
  std::vector<std::string> chain;
  // The chain runs leaf first, then each issuer GLib links to, and stops at the first certificate
  // with no DER bytes.
  for (GTlsCertificate* c = certificate; c; c = g_tls_certificate_get_issuer(c)) {
    GByteArray* der = nullptr;
    g_object_get(c, "certificate", &der, nullptr);
    if (!der) break;
    chain.emplace_back(reinterpret_cast<const char*>(der->data), der->len);
    g_byte_array_unref(der);
  }
  return chain.empty() ? nullptr : CefX509Certificate::Create(chain);
}

std::vector<ClientCertificate> LoadClientCertificates(const std::string& folder, std::vector<std::string>* skipped) {
  std::vector<ClientCertificate> found;
  GDir* dir = folder.empty() ? nullptr : g_dir_open(folder.c_str(), 0, nullptr);
  if (!dir) return found;
  std::vector<std::string> names;
  while (const char* name = g_dir_read_name(dir))
    if (g_str_has_suffix(name, ".pem")) names.emplace_back(name);
  g_dir_close(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string bytes, why;
    if (!ReadPrivateFile(folder + "/" + name, &bytes, &why)) {
      if (skipped) skipped->push_back(name + ": " + why);
      continue;
    }
    GTlsCertificate* identity =
        g_tls_certificate_new_from_pem(bytes.c_str(), static_cast<gssize>(bytes.size()), nullptr);
    // The PEM text holding the key is wiped right after parsing, whether or not the parse worked.
    Wipe(bytes);
    // This owns the reference the parse returned. The reference is dropped when the last
    // ClientCertificate holding it goes, or at the end of this pass when the file is skipped.
    std::shared_ptr<GTlsCertificate> owned(identity, [](GTlsCertificate* c) {
      if (c) g_object_unref(c);
    });
    CefRefPtr<CefX509Certificate> certificate = identity ? CertificateOf(identity) : nullptr;
    if (!certificate) {
      if (skipped) skipped->push_back(name + ": no certificate in it");
    } else if (!HasPrivateKey(identity)) {
      if (skipped) skipped->push_back(name + ": no private key in it");
    } else {
      found.push_back({name, owned, certificate});
    }
  }
  return found;
}

}  // namespace cef_internal
