#pragma once
// The program's engines (app::StartEngines) connected to the fake receiver
// speaking JSON-RPC, which assigns this sender a role. The receiver is put in
// the device table as its announcement would, so no search runs.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/Engines.h"
#include "core/string_util.h"
#include "jsonrpc_receiver.h"
#include "receiver/RemoteControl.h"
#include "receiver/RemoteControlApi.h"
#include "wait_for.h"

namespace tovanatest {

class ConnectedEngines {
 public:
  // A JSON-RPC receiver (bit 23 of the service code) of type "lite"; its host
  // control is version 2 (the fake's own description). Its web root is the
  // port given on loopback.
  static std::string Announcement(int webRootPort) {
    return "VEVEZURO:1:name=Fake TV:TYPE=lite:tovana.service.windows=8083FF:webroot=http%3A%2F%2F127.0.0.1%3A" +
           std::to_string(webRootPort) + "%2F";
  }

  ~ConnectedEngines() { app::StopEngines(); }

  void Connect(const std::string& role) {
    ASSERT_TRUE(app::StartEngines());
    RemoteControlApi::Start(L"uid-pages", true);
    ConnectRunning(role);
  }
  // The same with engines that run already (started by the main window).
  // By default nothing listens on the receiver's web root.
  void ConnectRunning(const std::string& role, int webRootPort = 9) {
    const std::string announcement = Announcement(webRootPort);
    ASSERT_TRUE(fake.Start(announcement));
    g_remoteControl->GetProjectorManager().OnRemoteAnnounce(
        SenderEndpoint(boost::asio::ip::address_v4::loopback(), static_cast<unsigned short>(fake.port())),
        announcement);
    ASSERT_TRUE(RemoteControlApi::ConnectToProjector("127.0.0.1"));
    ASSERT_NE(fake.WaitFor("KEY "), "");
    AssignRole(1, role);
    ASSERT_TRUE(testsupport::WaitFor([] { return RemoteControlApi::IsConnected(); })) << "no role taken";
  }
  // The receiver gives this sender a role (request number `id`).
  void AssignRole(int id, const std::string& role) {
    fake.Command("rpc {\"id\":" + std::to_string(id) +
                 ",\"jsonrpc\":\"2.0\",\"method\":\"common.assign_role\",\"params\":{\"role\":\"" + role + "\"}}");
    ASSERT_TRUE(testsupport::WaitFor([&] { return RemoteControlApi::IsHost() == (role == "host"); }));
  }
  // Another sender asks the receiver for the screen.
  void GuestAsks(int id, const std::string& name, const std::string& ip) {
    fake.Command("rpc {\"id\":" + std::to_string(id) +
                 ",\"jsonrpc\":\"2.0\",\"method\":\"common.ask_request_stream\",\"params\":{\"hostname\":" +
                 JsStringLiteral(name) + ",\"ip_address\":\"" + ip + "\"}}");
  }
  // Our answer for a guest, as the fake read it ("" when none came).
  std::string AnswerFor(const std::string& ip, const char* word,
                        std::chrono::milliseconds limit = testsupport::kEventLimit) {
    return fake.WaitFor({"common.answer_request_stream", "\\\"ip_address\\\":\\\"" + ip + "\\\"",
                         std::string("\\\"result\\\":\\\"") + word + "\\\""},
                        limit);
  }

  testsupport::JsonRpcReceiver fake;
};

}  // namespace tovanatest
