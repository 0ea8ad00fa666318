// The fetch relay ends the transfers under way when it stops: a client
// waiting on a silent server gets the end of its stream, and the folder goes.
#include "cef/url_fetch_relay.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <thread>

#include "platform/byte_order.h"
#include "test_support.h"

namespace {

int ConnectTo(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

TEST(UrlFetchRelay, StopEndsTransfersUnderWayAndRemovesItsFolder) {
  testsupport::PeerProcess server;
  ASSERT_TRUE(server.Start({"python3", testsupport::PeersDir() + "/http_peer.py"}, "READY"));
  const std::string url = "http://127.0.0.1:" + server.ready_line().substr(6) + "/silent";

  cef_internal::UrlFetchRelay relay;
  ASSERT_TRUE(relay.Start());
  const std::string folder = relay.folder();
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u) << "the relay's folder is the user's alone";

  const int fd = ConnectTo(relay.socket_path());
  ASSERT_GE(fd, 0);
  unsigned char length[4];
  platform::StoreLE32(length, static_cast<uint32_t>(url.size()));
  ASSERT_TRUE(cef_internal::WriteFull(fd, length, sizeof(length)));
  ASSERT_TRUE(cef_internal::WriteFull(fd, url.data(), url.size()));
  // The server has the request: the relay is waiting on it now.
  ASSERT_NE(server.WaitForLine("\"path\": \"/silent\""), "");
  relay.Stop();
  char byte;
  EXPECT_LE(::recv(fd, &byte, 1, 0), 0) << "the client still had an answer coming";
  ::close(fd);
  EXPECT_NE(::stat(folder.c_str(), &info), 0) << "the folder stayed";
}

}  // namespace
