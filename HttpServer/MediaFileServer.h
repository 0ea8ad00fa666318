#pragma once
// The session hub's holder of the server a receiver fetches a local file
// from: a fresh server on the address facing the receiver for every file,
// answering that receiver only.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "HttpServer/MediaFileHost.h"

namespace http {
namespace server {
class server;
}
}  // namespace http

class MediaFileServer final : public IMediaFileHost {
 public:
  MediaFileServer() = default;
  MediaFileServer(const MediaFileServer&) = delete;
  MediaFileServer& operator=(const MediaFileServer&) = delete;
  ~MediaFileServer() override;

  // The session hub's view: the receiver in host byte order.
  std::string ServeFile(uint32_t receiver, const std::string& utf8Path) override;
  void StopServing() override { Restart(false); }

  // Stops a running server; with `start`, starts a new one.
  void Restart(bool start);
  void Stop() { Restart(false); }
  // Serves the file to the receiver (IPv4 in network byte order) and returns
  // the URL it fetches it from, empty when no server runs.
  std::string SetMediaFile(uint32_t receiverAddress, const std::string& utf8Path);

 private:
  std::mutex mutex_;  // the hub and the page threads both call in
  std::shared_ptr<http::server::server> server_;
  std::string fileUrl_;
  std::string localIp_;
  std::string adapterName_;
  std::string macAddress_;
  uint32_t receiverAddress_ = 0;

  void RestartLocked(bool start);
};
