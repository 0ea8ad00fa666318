/*
 * Makes a throwaway CA with openssl and drives a Python route peer for host tests. Start writes an
 * empty route table, launches the script and reads its port from the ready line. SetRoutes swaps
 * that table, and Heads fetches the peer's request log from /__heads, which Requests and Asked
 * then filter. StartCloud chains CA creation, peer start and the settings, so the CA files exist
 * before the peer is given them.
 */
#include "route_peer.h"

#include <boost/property_tree/json_parser.hpp>
#include <cstdio>
#include <sstream>

#include "core/PreferenceKeys.h"
#include "core/Preferences.h"
#include "platform/atomic_file.h"

namespace hosttest {

bool ThrowawayCa::Make(std::string* error) {
  const std::string ec = "ec", curve = "ec_paramgen_curve:prime256v1";
  // The signing step reads this file through -extfile to put the IP subjectAltName in the server
  // certificate.
  testsupport::WriteFile(dir_.File("ext.cnf"), "subjectAltName=IP:127.0.0.1\n");
  const std::vector<std::vector<std::string>> steps = {
      {"openssl", "req",
       "-x509",   "-newkey",
       ec,        "-pkeyopt",
       curve,     "-nodes",
       "-keyout", dir_.File("ca.key"),
       "-out",    ca_file(),
       "-days",   "2",
       "-subj",   "/CN=Tovana Host Test CA",
       "-addext", "basicConstraints=critical,CA:TRUE",
       "-addext", "keyUsage=critical,keyCertSign"},
      {"openssl", "req", "-newkey", ec, "-pkeyopt", curve, "-nodes", "-keyout", key_file(), "-out",
       dir_.File("server.csr"), "-subj", "/CN=127.0.0.1"},
      {"openssl", "x509", "-req", "-in", dir_.File("server.csr"), "-CA", ca_file(), "-CAkey", dir_.File("ca.key"),
       "-CAcreateserial", "-out", cert_file(), "-days", "2", "-extfile", dir_.File("ext.cnf")},
  };
  for (const auto& argv : steps) {
    const testsupport::ProcessResult result = testsupport::RunProcess(argv);
    if (result.exit_code != 0) {
      *error = argv[1] + ": " + result.err;
      return false;
    }
  }
  return true;
}

bool RoutePeer::Start(const ThrowawayCa* ca) {
  // Writes an empty object so the routes file exists before its path is handed to the script.
  SetRoutes("{}");
  std::vector<std::string> argv = {"python3", testsupport::PeersDir() + "/route_peer.py", "--routes",
                                   dir_.File("routes.json")};
  if (ca) {
    argv.insert(argv.end(), {"--cert", ca->cert_file(), "--key", ca->key_file()});
    // From here Url yields https and Heads trusts only this test CA.
    tls_ = HttpTls::TrustCaFile(ca->ca_file());
    scheme_ = "https";
  }
  if (!process_.Start(argv, "READY ")) return false;
  // The port is the text after the first space, so "READY 41234" gives 41234; atoi gives 0 for
  // non-digits, which makes Start return false.
  port_ = std::atoi(process_.ready_line().substr(process_.ready_line().find(' ') + 1).c_str());
  return port_ > 0;
}

void RoutePeer::SetRoutes(const std::string& json) {
  // Replaced whole: the peer reads the table for every request.
  platform::ReplaceFileAtomically(dir_.File("routes.json"), json, 0600);
}

std::string RoutePeer::Url(const std::string& path) const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> RoutePeer::Requests() const {
  std::vector<std::string> targets;
  for (const Head& head : Heads()) targets.push_back(head.target);
  return targets;
}

std::vector<RoutePeer::Head> RoutePeer::Heads() const {
  std::string reply;
  std::vector<Head> heads;
  // On a failed fetch, returns one placeholder whose target carries the message, so Requests shows
  // it rather than an empty list.
  if (HttpCurl::HttpGet(&reply, 30, false, Url("/__heads"), tls_) != 0) return {{"", "<request list not read>", ""}};
  boost::property_tree::ptree list;
  std::istringstream stream(reply);
  boost::property_tree::read_json(stream, list);
  for (const auto& entry : list) {
    std::vector<std::string> fields;
    for (const auto& field : entry.second) fields.push_back(field.second.data());
    // Entries must be three-element arrays ordered method, target, User-Agent; other sizes are
    // dropped.
    if (fields.size() == 3) heads.push_back({fields[0], fields[1], fields[2]});
  }
  return heads;
}

std::vector<std::string> RoutePeer::Asked(const std::string& target) const {
  std::vector<std::string> out;
  for (const Head& head : Heads())
    if (head.target == target) out.push_back(head.method + " " + head.user_agent);
  return out;
}

std::string RoutePeer::Quote(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

bool StartCloud(ThrowawayCa* ca, RoutePeer* cloud, std::string* error) {
  if (!ca->Make(error)) return false;
  if (!cloud->Start(ca)) {
    *error = "the cloud did not start";
    return false;
  }
  Preferences* settings = Preferences::GetInstance();
  settings->SetUtf8(false, L"Tovana.Mode", "0");
  settings->SetUtf8(false, L"Servers.Cloud", cloud->Url("/"));
  settings->SetUtf8(false, kServerCaFileSetting, ca->ca_file());
  settings->SetUtf8(false, L"Tovana.CloudOrigin", cloud->Url("/"));
  return true;
}

}  // namespace hosttest
