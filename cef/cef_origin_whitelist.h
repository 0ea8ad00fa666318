#pragma once
// Cross-origin allowances: pages of a source origin may read the answers of
// a target (a domain, with or without its subdomains, any port) that sends
// no CORS headers of its own.
//
// The allowance goes with each request, not with a view: the program's
// proxy, which carries the browsers' plain http, answers the CORS
// preflight of a request whose Origin has an entry for its target itself
// and adds to the target's answer the headers that let that origin (and
// only it) read it. A page of any other site, framed or not, names its own
// origin and reads nothing more than before; an entry that goes ends the
// allowance with the next request. WebKit's own allowlist is no help here:
// a web process keeps every pattern it was ever given, for any page it
// shows later.
//
// Any thread may call these.
#include <string>

// False for a source that is no origin (scheme://host[:port]), a protocol
// other than "http" (https answers pass the proxy encrypted), or a domain
// that is no host name or dotted address (empty, a wildcard, a port or a
// path in it). Entries are compared without regard to case; adding one
// twice keeps one.
bool CefAddCrossOriginWhitelistEntry(const std::string& source_origin, const std::string& target_protocol,
                                     const std::string& target_domain, bool allow_target_subdomains);
// False when no such entry was kept.
bool CefRemoveCrossOriginWhitelistEntry(const std::string& source_origin, const std::string& target_protocol,
                                        const std::string& target_domain, bool allow_target_subdomains);
bool CefClearCrossOriginWhitelist();
