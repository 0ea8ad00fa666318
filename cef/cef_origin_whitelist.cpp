// The cross-origin entries, kept for any thread; the local proxy asks them
// about each plain http request that names its page's origin.
#include "cef/cef_origin_whitelist.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "cef/cef_internal.h"

namespace cef_internal {
namespace {

struct Entry {
  std::string source;    // OriginOf's form
  std::string protocol;  // lower case
  std::string domain;    // lower case
  bool subdomains;
  bool operator==(const Entry& other) const {
    return std::tie(source, protocol, domain, subdomains) ==
           std::tie(other.source, other.protocol, other.domain, other.subdomains);
  }
};

std::mutex g_entries_lock;
std::vector<Entry> g_entries;  // under g_entries_lock

// Dot-separated labels of letters, digits and hyphens: a host name or a
// dotted address, and nothing more (no wildcard, port or path).
bool IsDomainName(const std::string& text) {
  if (text.empty() || text.size() > 253) return false;
  size_t label = 0;
  for (const char c : text) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    if (++label > 63) return false;
  }
  return label > 0;
}

// The entry the arguments name, false when they name none.
bool MakeEntry(const std::string& source_origin, const std::string& target_protocol, const std::string& target_domain,
               bool subdomains, Entry* entry) {
  GUri* parsed = g_uri_parse(source_origin.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const char* path = g_uri_get_path(parsed);
  const bool bare = !g_uri_get_userinfo(parsed) && !g_uri_get_query(parsed) && !g_uri_get_fragment(parsed) &&
                    (!path || !*path || std::string(path) == "/");
  g_uri_unref(parsed);
  entry->source = OriginOf(source_origin.c_str());
  entry->protocol = AsciiLower(target_protocol);
  entry->domain = AsciiLower(target_domain);
  entry->subdomains = subdomains;
  // An https answer passes the proxy encrypted, out of its reach.
  return bare && !entry->source.empty() && entry->protocol == "http" && IsDomainName(entry->domain);
}

// Adds the entry the arguments name, or removes it; false when they name
// none, or (removing) when it was not kept.
bool ChangeEntry(const std::string& source_origin, const std::string& target_protocol, const std::string& target_domain,
                 bool subdomains, bool add) {
  Entry entry;
  if (!MakeEntry(source_origin, target_protocol, target_domain, subdomains, &entry)) return false;
  std::lock_guard<std::mutex> lock(g_entries_lock);
  const auto found = std::find(g_entries.begin(), g_entries.end(), entry);
  if (add && found == g_entries.end()) g_entries.push_back(entry);
  if (add) return true;
  if (found == g_entries.end()) return false;
  g_entries.erase(found);
  return true;
}

}  // namespace

std::string AsciiLower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string OriginOf(const char* uri) {
  if (!uri) return std::string();
  // A blob's origin is that of the page that made it.
  if (g_ascii_strncasecmp(uri, "blob:", 5) == 0) return OriginOf(uri + 5);
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return std::string();
  const std::string scheme = AsciiLower(g_uri_get_scheme(parsed));
  const char* host = g_uri_get_host(parsed);
  const int port = g_uri_get_port(parsed);
  std::string origin;
  if (host && *host && (scheme == "http" || scheme == "https")) {
    origin = scheme + "://" + AsciiLower(host);
    const int standard = scheme == "https" ? 443 : 80;
    if (port > 0 && port != standard) origin += ":" + std::to_string(port);
  }
  g_uri_unref(parsed);
  return origin;
}

bool CrossOriginAllowed(const std::string& origin, const std::string& protocol, const std::string& host) {
  const std::string source = OriginOf(origin.c_str());
  if (source.empty()) return false;
  const std::string scheme = AsciiLower(protocol), name = AsciiLower(host);
  std::lock_guard<std::mutex> lock(g_entries_lock);
  for (const Entry& entry : g_entries) {
    if (entry.source != source || entry.protocol != scheme) continue;
    if (name == entry.domain) return true;
    if (entry.subdomains && name.size() > entry.domain.size() &&
        name.compare(name.size() - entry.domain.size(), entry.domain.size(), entry.domain) == 0 &&
        name[name.size() - entry.domain.size() - 1] == '.')
      return true;
  }
  return false;
}

void ForgetCrossOriginEntries() {
  std::lock_guard<std::mutex> lock(g_entries_lock);
  g_entries.clear();
}

}  // namespace cef_internal

bool CefAddCrossOriginWhitelistEntry(const std::string& source_origin, const std::string& target_protocol,
                                     const std::string& target_domain, bool allow_target_subdomains) {
  return cef_internal::ChangeEntry(source_origin, target_protocol, target_domain, allow_target_subdomains, true);
}

bool CefRemoveCrossOriginWhitelistEntry(const std::string& source_origin, const std::string& target_protocol,
                                        const std::string& target_domain, bool allow_target_subdomains) {
  return cef_internal::ChangeEntry(source_origin, target_protocol, target_domain, allow_target_subdomains, false);
}

bool CefClearCrossOriginWhitelist() {
  cef_internal::ForgetCrossOriginEntries();
  return true;
}
