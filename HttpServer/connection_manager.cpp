#include "HttpServer/connection_manager.h"

#include "HttpServer/connection.h"

namespace http {
namespace server {

void connection_manager::start(connection_ptr c) {
  connections_.insert(c);
  c->start();
}

void connection_manager::stop(connection_ptr c) {
  if (connections_.erase(c) > 0) c->stop();
}

void connection_manager::stop_all() {
  // Stopping a connection may drop the last other owner; work on a copy.
  std::set<connection_ptr> all;
  all.swap(connections_);
  for (const auto& c : all) c->stop();
}

}  // namespace server
}  // namespace http
