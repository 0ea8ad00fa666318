#pragma once
// A file server a receiver fetches one local media file from, as the session
// hub asks for it. MediaFileServer implements it; the start-up function hands
// the hub a maker, and without one nothing is served.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class IMediaFileHost {
 public:
  virtual ~IMediaFileHost() = default;
  // Serves the file at `utf8Path` to the receiver (IPv4, host byte order) on
  // a fresh server and returns the URL it fetches it from ("" when none runs).
  virtual std::string ServeFile(uint32_t receiver, const std::string& utf8Path) = 0;
  // Stops the server; the next ServeFile starts another.
  virtual void StopServing() = 0;
};

using MediaFileHostMaker = std::function<std::unique_ptr<IMediaFileHost>()>;
