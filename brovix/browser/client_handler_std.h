#pragma once
// The client handler of browsers drawn in a window of their own.
#include "brovix/browser/client_handler.h"

namespace client {

class ClientHandlerStd : public ClientHandler {
 public:
  ClientHandlerStd(Delegate* delegate, const std::string& startup_url) : ClientHandler(delegate, false, startup_url) {}
};

}  // namespace client
