/*
 * Runs one file server at a time for the receiver named last: each SetMediaFile stops the old
 * server, starts a new one for that receiver and builds the URL from the local address, the port
 * and the file name, all under the mutex that RestartLocked expects held.
 */
#include "HttpServer/MediaFileServer.h"

#include <arpa/inet.h>

#include "HttpServer/server.h"
#include "core/HttpCurl.h"
#include "core/Sysinfo.h"
#include "core/string_util.h"

MediaFileServer::~MediaFileServer() { Restart(false); }

std::string MediaFileServer::ServeFile(uint32_t receiver, const std::string& utf8Path) {
  // Turned to network order here, and back with ntohl for the peer list.
  return SetMediaFile(htonl(receiver), utf8Path);
}

void MediaFileServer::Restart(bool start) {
  std::lock_guard<std::mutex> lock(mutex_);
  RestartLocked(start);
}

void MediaFileServer::RestartLocked(bool start) {
  if (server_) {
    server_->stop();
    server_.reset();
  }
  if (!start) return;
  SysInfo::GetLocalAdapter(adapterName_, localIp_, macAddress_, receiverAddress_);
  auto created = std::make_shared<http::server::server>(localIp_, "", "/tovana", 0);
  // With a receiver of 0, no peers are named for the server.
  if (receiverAddress_ != 0) {
    created->set_allowed_peers({boost::asio::ip::address(boost::asio::ip::address_v4(ntohl(receiverAddress_)))});
  }
  created->start();
  server_ = created;
}

std::string MediaFileServer::SetMediaFile(uint32_t receiverAddress, const std::string& utf8Path) {
  std::lock_guard<std::mutex> lock(mutex_);
  fileUrl_.clear();
  receiverAddress_ = receiverAddress;
  RestartLocked(true);
  if (!server_) return std::string();
  server_->set_media_file(Utf8ToWide(utf8Path));

  // For C:\media\My Clip.v1.mp4 the file is My Clip.v1.mp4, the name My Clip.v1 and the extension
  // .mp4; only the name is URL-escaped.
  const size_t slash = utf8Path.find_last_of("/\\");
  const std::string file = slash == std::string::npos ? utf8Path : utf8Path.substr(slash + 1);
  const size_t dot = file.find_last_of('.');
  std::string name = dot == std::string::npos ? file : file.substr(0, dot);
  std::string extension = dot == std::string::npos ? std::string() : file.substr(dot);
  if (name.size() > 255) name.resize(255);
  if (extension.size() > 255) extension.resize(255);
  std::string escaped;
  HttpCurl::UrlEscape(&escaped, name);
  fileUrl_ = "http://" + localIp_ + ":" + server_->port_text() + "/SendMediaFile/" + escaped + extension;
  return fileUrl_;
}
