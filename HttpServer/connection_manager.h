#pragma once
#include <boost/asio/ip/address.hpp>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace http {
namespace server {

class connection;
using connection_ptr = std::shared_ptr<connection>;

// The live connections of one server; used on its io thread only.
class connection_manager {
 public:
  connection_manager() = default;
  connection_manager(const connection_manager&) = delete;
  connection_manager& operator=(const connection_manager&) = delete;

  void start(connection_ptr c);
  void stop(connection_ptr c);
  void stop_all();
  size_t size() const { return connections_.size(); }

 private:
  std::set<connection_ptr> connections_;
};

// Who a server answers: the peers its owner named (the receiver a file is
// cast to), or, while it names none, the loopback address only. Everyone
// else gets 403. Set from the owner's thread, read on the io thread.
class peer_policy {
 public:
  void set_allowed(std::vector<boost::asio::ip::address> peers) {
    std::lock_guard<std::mutex> lock(mutex_);
    allowed_ = std::move(peers);
  }
  bool allows(const boost::asio::ip::address& peer) const {
    const boost::asio::ip::address plain =
        peer.is_v6() && peer.to_v6().is_v4_mapped()
            ? boost::asio::ip::address(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, peer.to_v6()))
            : peer;
    std::lock_guard<std::mutex> lock(mutex_);
    if (allowed_.empty()) return plain.is_loopback();
    for (const auto& a : allowed_) {
      if (a == plain) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<boost::asio::ip::address> allowed_;
};

}  // namespace server
}  // namespace http
