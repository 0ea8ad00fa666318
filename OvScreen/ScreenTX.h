#pragma once
// The sending side of the screen-share protocol: JSON-RPC 2.0 requests to the
// receiver's "/jsonrpc" (HTTP POST, synchronous on the caller's thread), the
// two-second heartbeat, the local HTTP server the receiver pulls MJPEG and
// media files from, the display requests, the device-information report to
// the cloud and the media-player requests.
//
// Threads: requests run on their callers' threads (the session hub's worker,
// for the pages' calls); the heartbeat runs on the object's own io thread,
// started by the first Connect, and the "stream" request on the push link's.
// Whatever thread asks, requests go to the receiver one at a time: each holds
// m_requestLock for its exchange and nothing else. AbortRequests ends the
// exchange under way and every later one at once, until ResumeRequests;
// EndEarlierRequests (the page's Disconnect) ends those asked for before it,
// but for the volume and the heartbeat. The
// device record is read and written under m_deviceLock, the flags are
// atomics, the server pointer is under m_serverLock; no other lock is held
// across a request, and none across a listener call.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "OvScreen/H264PushLink.h"
#include "OvScreen/IOvDisplayListener.h"
#include "core/HttpCurl.h"
#include "receiver/BonjourImp.h"

namespace http {
namespace server {
class server;
class streamer;
}  // namespace server
}  // namespace http

// The push link's per-connection secrets: 32 key and 16 IV characters from
// [0-9A-Za-z], drawn afresh by every Connect (empty before the first). Read
// whole, as a copy.
class SessionSecrets {
 public:
  // False when the system's generator failed (the old values are dropped).
  bool Renew();
  ovscreen::StreamSecrets Get() const;

 private:
  mutable std::mutex m_lock;
  ovscreen::StreamSecrets m_values;  // under m_lock
};

class ScreenTX : private ovscreen::IPushLinkHost {
 public:
  // The setting that holds the cloud's application-information address
  // ("http://" host "/appinfo_rx.php?dongle="); empty: no report is sent.
  static constexpr const wchar_t kAppInfoUrlSetting[] = L"Cloud.AppInfoUrl";
  static constexpr int kHeartbeatSeconds = 2;
  // The two fixed request texts (no line feed).
  static constexpr const char kHeartbeatText[] = "{\"jsonrpc\": \"2.0\", \"method\": \"heartbeat\"}";
  static constexpr const char kDisconnectText[] = "{\"jsonrpc\": \"2.0\", \"method\": \"disconnect\"}";
  static constexpr const char kHeartbeatFailText[] = "OvScreen TX Heartbeat FAIL";
  // Receivers from this "srcvers" on may take pushed H.264.
  static constexpr unsigned long kFirstH264Version = 20151019;

  // Opens nothing and starts no thread. The secrets are the service's.
  explicit ScreenTX(SessionSecrets* secrets);
  ~ScreenTX();
  ScreenTX(const ScreenTX&) = delete;
  ScreenTX& operator=(const ScreenTX&) = delete;

  // The chosen receiver. A record whose local address is not a usable IPv4
  // address gets this computer's address on the route to the receiver.
  void SetDevice(const ServiceRecord& record);
  void ClearDevice();
  ServiceRecord GetDevice() const;
  // "http://a.b.c.d:port/jsonrpc"; "" without a device.
  std::string GetJsonRpcUrl() const;
  std::string GetLocalAddress() const;
  void SetListeners(DisplayListenerList* listeners) { m_listeners = listeners; }

  // 0 on success, the libcurl code of a failed "connect", -1 without device.
  int Connect();
  // The exchange under way and every later one fail at once with libcurl's
  // "aborted" code, until ResumeRequests: the program's end does not wait
  // for a receiver that does not answer.
  void AbortRequests();
  void ResumeRequests();
  // The page's Disconnect as it is handed over: the request under way and
  // those already waiting for their turn end at once (libcurl's "aborted"
  // code), and a push link still setting up ends quietly. Volume requests
  // (each changes the receiver's lasting volume) and the heartbeat are
  // kept. Requests asked for afterwards go as usual.
  void EndEarlierRequests();
  int SendHeartbeat();
  int Disconnect();
  void StartHttpServer(bool start);
  void StartMjpegStreamer(bool start);
  int Display();
  int StopDisplay();
  // One encoded picture: queued for the push link while the receiver takes
  // H.264, else handed to the MJPEG streamer as its newest picture (only
  // JPEG pictures are: a stream must not carry H.264 bytes as a picture).
  void SendH264(const uint8_t* bytes, size_t length);

  bool IsStreaming() const { return m_streaming.load(); }
  bool IsH264() const { return m_h264.load(); }
  std::string HttpPort() const;
  // The running local server, or null.
  std::shared_ptr<http::server::server> Server() const;

  // Device-information report.
  std::string BuildDeviceInfo();
  static std::string WrapEncryptedData(const std::string& text);
  int QueryAppInfo();

  // Media-player requests; -1 without device.
  int Play(bool asGiven, const std::wstring& path);
  int Stop();
  int Pause();
  int Resume();
  int Seek(int time);
  int IncreaseVolume();
  int DecreaseVolume();

  // A member read as a truth value: booleans as they are, "true" in any
  // letter case, non-zero numbers; anything else (absent too) the default.
  static bool GetJsonBool(const Json::Value& object, const char* name, bool fallback);
  // The media URL's file part: "/SendMediaFile/" + escaped base name + the
  // extension as it is; "" for a path without a file name or whose name or
  // extension is longer than 255 bytes.
  static std::string MediaFilePart(const std::string& utf8Path);

 private:
  // A request with the next id (and params when given), written compactly.
  std::string BuildRpcRequest(const char* method, const Json::Value* params);
  // Whether EndEarlierRequests ends a request.
  enum class Ending { kEnded, kKept };
  // One exchange, when no other runs: a POST of the JSON body to `url` (the
  // device's "/jsonrpc", read once it is this request's turn, when empty);
  // the libcurl code, -1 without a URL. `reply` may be null. The push link's
  // "stream" request comes with the link's own cancel.
  int Exchange(std::string url, const std::string& body, std::string* reply, int timeoutSeconds,
               HttpCancel* linkCancel = nullptr, Ending ending = Ending::kEnded);
  int PostNoReply(const std::string& body, int timeoutSeconds, Ending ending = Ending::kEnded);
  int PostRequest(const char* method, const Json::Value* params, int timeoutSeconds, Ending ending = Ending::kEnded);
  void ArmHeartbeat(uint64_t generation);
  void Do_Heartbeat(uint64_t generation);
  void EnsureIoThread();
  void StopIoThread();

  // What the push link asks of its owner.
  int PostStreamRequest(const Json::Value& params, std::string* reply, HttpCancel* cancel) override;
  void OnPushStreamingStarted() override;
  void OnPushBacklog() override;
  void OnPushConnectFailed() override;

  SessionSecrets* const m_secrets;
  std::atomic<bool> m_h264{false};
  std::atomic<bool> m_streaming{false};
  std::atomic<int> m_requestId{0};
  std::atomic<DisplayListenerList*> m_listeners{nullptr};

  // Held for one exchange with the receiver, and for nothing else.
  std::mutex m_requestLock;
  mutable std::mutex m_cancelLock;
  std::shared_ptr<HttpCancel> m_cancel;  // under m_cancelLock; never null
  HttpCancel* m_linkCancel = nullptr;    // under m_cancelLock: of the "stream" request under way
  HttpCancel* m_callCancel = nullptr;    // under m_cancelLock: of a request under way that may be ended
  HttpCancel* m_keptCancel = nullptr;    // under m_cancelLock: of a kept one (volume, heartbeat)
  std::atomic<uint64_t> m_endings{0};    // one more for each EndEarlierRequests

  mutable std::mutex m_deviceLock;
  ServiceRecord m_device;  // under m_deviceLock

  mutable std::mutex m_serverLock;
  std::shared_ptr<http::server::server> m_server;   // under m_serverLock
  std::string m_httpPort;                           // under m_serverLock
  std::shared_ptr<http::server::streamer> m_mjpeg;  // under m_serverLock

  // The heartbeat: a tick acts only while its generation is current, so a
  // cancelled or overtaken tick reports nothing.
  std::mutex m_ioLock;
  boost::asio::io_context m_io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> m_work;
  boost::asio::steady_timer m_heartbeat;
  std::thread m_ioThread;  // under m_ioLock
  std::atomic<uint64_t> m_heartbeatGeneration{0};

  // Last: its threads call back into this object until it is destroyed.
  std::unique_ptr<ovscreen::H264PushLink> m_push;
};
