/*
 * Sends JSON-RPC requests by HTTP POST to the chosen receiver, one at a time under m_requestLock,
 * and records each request's cancel handle so AbortRequests and EndEarlierRequests can stop it.
 * Connect posts "connect" and chooses pushed H.264 or MJPEG from the receiver's "srcvers" and its
 * getStreamInfo reply. It then starts a local HTTP server and MJPEG streamer that only the
 * receiver may reach, renews the session secrets and arms a heartbeat on a private io thread.
 * Heartbeat ticks carry a generation number; Disconnect, a new Connect and the destructor raise it
 * so older ticks do nothing. Display either starts the push link or asks the receiver to pull the
 * MJPEG URL, and media requests name files the local server serves.
 */
#include "OvScreen/ScreenTX.h"

#include <curl/curl.h>
#include <json/value.h>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>

#include "HttpServer/server.h"
#include "HttpServer/streamer.h"
#include "core/DeviceInfoReport.h"
#include "core/HttpCurl.h"
#include "core/Logger.h"
#include "core/Preferences.h"
#include "core/Sysinfo.h"
#include "core/string_util.h"
#include "receiver/JSON_Values.h"

namespace {

// Seconds, passed as timeoutSeconds: "connect" and getStreamInfo use 3, ordinary requests and the
// heartbeat 5, and the push link's "stream" request 30.
constexpr int kConnectTimeout = 3;
constexpr int kRequestTimeout = 5;
constexpr int kStreamTimeout = 30;
// Counts of generated characters for the IV and the key, as the header's comment on SessionSecrets
// states.
constexpr size_t kIvLength = 16;
constexpr size_t kKeyLength = 32;
// Applied separately to a media file's base name and to its extension in MediaFilePart.
constexpr size_t kMaxNameBytes = 255;

bool UsableIpv4(const std::string& text) {
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address_v4(text, ec);
  return !ec && !address.is_unspecified();
}

// This computer's address on the route to the receiver: a UDP socket
// "connected" there picks its source address; nothing is sent.
std::string LocalAddressTowards(uint32_t receiver) {
  boost::asio::io_context io;
  boost::asio::ip::udp::socket socket(io);
  boost::system::error_code ec;
  socket.open(boost::asio::ip::udp::v4(), ec);
  if (ec) return std::string();
  // Any failure here or below yields an empty string, which SetDevice stores as the local address.
  socket.connect(boost::asio::ip::udp::endpoint(boost::asio::ip::address_v4(receiver), 9), ec);
  if (ec) return std::string();
  auto local = socket.local_endpoint(ec);
  return ec ? std::string() : local.address().to_string();
}

// A missing key and an empty value both give "", so callers cannot tell them apart.
std::string TxtValue(const ServiceRecord& record, const char* key) {
  auto it = record.m_txt.find(key);
  return it == record.m_txt.end() ? std::string() : it->second;
}

std::string Escaped(const std::string& text) {
  std::string out;
  HttpCurl::UrlEscape(&out, text);
  return out;
}

// An unsigned decimal number and nothing else; false otherwise.
bool ParseUnsigned(const std::string& text, unsigned long* value) {
  // Longer texts are refused before any arithmetic; an empty text, a sign or a space also fails,
  // and "20151019" yields 20151019.
  if (text.empty() || text.size() > 19) return false;
  unsigned long result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<unsigned long>(c - '0');
  }
  *value = result;
  return true;
}

}  // namespace

// ---- Secrets ---------------------------------------------------------------

bool SessionSecrets::Renew() {
  // The characters are drawn before the lock is taken, so Get is never held up by the generator.
  char iv[kIvLength], key[kKeyLength];
  bool ok = GenerateSecretString(iv, sizeof iv) && GenerateSecretString(key, sizeof key);
  std::lock_guard<std::mutex> lock(m_lock);
  // On failure the stored secrets become empty rather than staying at the old ones.
  m_values = ok ? ovscreen::StreamSecrets{std::string(key, sizeof key), std::string(iv, sizeof iv)}
                : ovscreen::StreamSecrets();
  return ok;
}

ovscreen::StreamSecrets SessionSecrets::Get() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_values;
}

// ---- Construction ----------------------------------------------------------

ScreenTX::ScreenTX(SessionSecrets* secrets)
    : m_secrets(secrets),
      m_cancel(std::make_shared<HttpCancel>()),
      m_io(1),
      m_work(boost::asio::make_work_guard(m_io)),
      m_heartbeat(m_io),
      m_push(std::make_unique<ovscreen::H264PushLink>(static_cast<ovscreen::IPushLinkHost&>(*this))) {}

ScreenTX::~ScreenTX() {
  // Raised first, so a tick already queued finds a stale generation and returns without sending.
  ++m_heartbeatGeneration;
  // The push link goes before the io thread and the device, because its threads call back into
  // this object.
  m_push.reset();
  StopIoThread();
  // Runs after the io thread has stopped; it still stops the servers and, with a device set, sends
  // "disconnect".
  Disconnect();
}

void ScreenTX::EnsureIoThread() {
  std::lock_guard<std::mutex> lock(m_ioLock);
  // Started once. The work guard keeps run from returning while no timer is pending.
  if (!m_ioThread.joinable()) m_ioThread = std::thread([this] { m_io.run(); });
}

void ScreenTX::StopIoThread() {
  std::lock_guard<std::mutex> lock(m_ioLock);
  // The guard is released and the context stopped, so run returns even with a heartbeat wait
  // pending and join does not block.
  m_work.reset();
  m_io.stop();
  if (m_ioThread.joinable()) m_ioThread.join();
}

// ---- Device ----------------------------------------------------------------

void ScreenTX::SetDevice(const ServiceRecord& record) {
  ServiceRecord copy = record;
  // The route lookup runs before m_deviceLock is taken, since it opens a socket.
  if (!UsableIpv4(copy.m_secondAddress) && copy.m_address != 0) {
    copy.m_secondAddress = LocalAddressTowards(copy.m_address);
  }
  std::lock_guard<std::mutex> lock(m_deviceLock);
  m_device = std::move(copy);
}

void ScreenTX::ClearDevice() {
  std::lock_guard<std::mutex> lock(m_deviceLock);
  m_device = ServiceRecord();
}

ServiceRecord ScreenTX::GetDevice() const {
  std::lock_guard<std::mutex> lock(m_deviceLock);
  return m_device;
}

std::string ScreenTX::GetJsonRpcUrl() const {
  std::lock_guard<std::mutex> lock(m_deviceLock);
  // A zero address or port counts as no device, and every request path then returns -1.
  if (m_device.m_address == 0 || m_device.m_port == 0) return std::string();
  return "http://" + IpToString(m_device.m_address) + ":" + std::to_string(m_device.m_port) + "/jsonrpc";
}

std::string ScreenTX::GetLocalAddress() const {
  std::lock_guard<std::mutex> lock(m_deviceLock);
  return m_device.m_secondAddress;
}

std::string ScreenTX::HttpPort() const {
  std::lock_guard<std::mutex> lock(m_serverLock);
  return m_httpPort;
}

std::shared_ptr<http::server::server> ScreenTX::Server() const {
  std::lock_guard<std::mutex> lock(m_serverLock);
  return m_server;
}

// ---- Request transport -----------------------------------------------------

bool ScreenTX::GetJsonBool(const Json::Value& object, const char* name, bool fallback) {
  const Json::Value* member = jsonvalues::Member(object, name);
  if (member == nullptr) return fallback;
  // Examples: "TRUE" gives true, "yes" gives false, 0.5 gives true, and an array or null gives the
  // fallback.
  if (member->isBool()) return member->asBool();
  if (member->isString()) return EqualsNoCase(member->asString(), "true");
  if (member->isInt64()) return member->asInt64() != 0;
  if (member->isUInt64()) return member->asUInt64() != 0;
  if (member->isDouble()) return member->asDouble() != 0.0;
  return fallback;
}

std::string ScreenTX::BuildRpcRequest(const char* method, const Json::Value* params) {
  Json::Value request(Json::objectValue);
  request["jsonrpc"] = "2.0";
  request["method"] = method;
  // fetch_add returns the prior value, so the first request has id 0 and ids rise across all
  // threads.
  request["id"] = m_requestId.fetch_add(1);
  if (params != nullptr) request["params"] = *params;
  return jsonvalues::WriteCompact(request);
}

void ScreenTX::AbortRequests() {
  std::lock_guard<std::mutex> lock(m_cancelLock);
  // The shared handle stays cancelled until ResumeRequests, so every later Exchange cancels its
  // own handle before posting.
  m_cancel->Cancel();
  if (m_linkCancel != nullptr) m_linkCancel->Cancel();
  if (m_callCancel != nullptr) m_callCancel->Cancel();
  if (m_keptCancel != nullptr) m_keptCancel->Cancel();
}

void ScreenTX::EndEarlierRequests() {
  // Raised before the cancel, so a request that read the old count while waiting for m_requestLock
  // sees the change. Only m_callCancel is cancelled here: kept requests and the "stream" request
  // under way are left running.
  ++m_endings;
  {
    std::lock_guard<std::mutex> lock(m_cancelLock);
    if (m_callCancel != nullptr) m_callCancel->Cancel();
  }
  m_push->EndSetUp();
}

void ScreenTX::ResumeRequests() {
  std::lock_guard<std::mutex> lock(m_cancelLock);
  // Replaced only when cancelled; later exchanges then test the new, uncancelled handle.
  if (m_cancel->cancelled()) m_cancel = std::make_shared<HttpCancel>();
}

int ScreenTX::Exchange(std::string url, const std::string& body, std::string* reply, int timeoutSeconds,
                       HttpCancel* linkCancel, Ending ending) {
  // Read before the turn comes: EndEarlierRequests meanwhile ends it.
  const uint64_t endings = m_endings.load();
  // Held for the whole POST, so requests from all threads reach the receiver one after another.
  std::lock_guard<std::mutex> turn(m_requestLock);
  // Example: the count was 4 when read; an EndEarlierRequests during the wait makes it 5, and this
  // request returns without posting.
  if (ending == Ending::kEnded && m_endings.load() != endings) return CURLE_ABORTED_BY_CALLBACK;
  // Read now: a Disconnect that came first has cleared the device.
  if (url.empty()) url = GetJsonRpcUrl();
  if (url.empty()) return -1;
  // The request's own cancel, unless it is the push link's: AbortRequests
  // ends it, and so does EndEarlierRequests when it may.
  HttpCancel own;
  HttpCancel* cancel = linkCancel != nullptr ? linkCancel : &own;
  {
    std::lock_guard<std::mutex> lock(m_cancelLock);
    // Checked again under m_cancelLock: EndEarlierRequests raises the count before it takes this
    // lock, so a request not yet stored in m_callCancel is still ended.
    if (m_cancel->cancelled() || (ending == Ending::kEnded && m_endings.load() != endings)) cancel->Cancel();
    // The slot chosen decides which later call can reach this request: AbortRequests reaches all
    // three, EndEarlierRequests only m_callCancel.
    if (linkCancel != nullptr) {
      m_linkCancel = linkCancel;
    } else if (ending == Ending::kEnded) {
      m_callCancel = cancel;
    } else {
      m_keptCancel = cancel;
    }
  }
  std::string discarded, headers;
  const int code = HttpCurl::HttpPost(&body, reply != nullptr ? reply : &discarded, &headers, timeoutSeconds, url,
                                      {{"Content-Type", "application/json; charset=utf-8"}}, HttpTls(), cancel);
  {
    std::lock_guard<std::mutex> lock(m_cancelLock);
    // Cleared before returning, because `own` is a local that ends with this call.
    m_linkCancel = m_callCancel = m_keptCancel = nullptr;
  }
  return code;
}

int ScreenTX::PostNoReply(const std::string& body, int timeoutSeconds, Ending ending) {
  return Exchange(std::string(), body, nullptr, timeoutSeconds, nullptr, ending);
}

int ScreenTX::PostRequest(const char* method, const Json::Value* params, int timeoutSeconds, Ending ending) {
  // Checked before BuildRpcRequest so no id is used up without a device; Exchange reads the URL
  // again when its turn comes.
  if (GetJsonRpcUrl().empty()) return -1;
  return PostNoReply(BuildRpcRequest(method, params), timeoutSeconds, ending);
}

// ---- Connect, heartbeat, disconnect ----------------------------------------

int ScreenTX::Connect() {
  // Read once and passed to each exchange, so all of Connect's requests go to the same receiver.
  std::string url = GetJsonRpcUrl();
  if (url.empty()) return -1;
  Json::Value connect(Json::objectValue);
  connect["jsonrpc"] = "2.0";
  connect["method"] = "connect";
  // Built by hand rather than by BuildRpcRequest, so it carries no id and uses none.
  const std::string connectBody = jsonvalues::WriteCompact(connect);
  int code = Exchange(url, connectBody, nullptr, kConnectTimeout);
  // A failed connect clears the device, so later requests return -1 until SetDevice.
  if (code != 0) {
    ClearDevice();
    return code;
  }

  // A receiver without a readable version is taken for an old one: MJPEG.
  unsigned long version = 0;
  // Example: "20151019" equals kFirstH264Version and leads to getStreamInfo; "20150101" or "abc"
  // gives MJPEG.
  if (!ParseUnsigned(TxtValue(GetDevice(), "srcvers"), &version) || version < kFirstH264Version) {
    m_h264 = false;
  } else {
    std::string body = BuildRpcRequest("getStreamInfo", nullptr), reply;
    code = Exchange(url, body, &reply, kConnectTimeout);
    Json::Value root;
    // A failed exchange with no reply text means MJPEG. A reply that parses without an object
    // "result" leaves m_h264 as it was.
    if (code != 0 && reply.empty()) {
      m_h264 = false;
    } else if (jsonvalues::Parse(reply, &root)) {
      const Json::Value* result = jsonvalues::Member(root, "result");
      if (result != nullptr && result->isObject()) m_h264 = GetJsonBool(*result, "h264stream", false);
    }
  }

  // The server starts first, because StartMjpegStreamer adds its routes only when m_server is set.
  StartHttpServer(true);
  StartMjpegStreamer(true);
  // A failure is only logged; Connect still returns 0, and Display then hands the push link empty
  // secrets.
  if (m_secrets != nullptr && !m_secrets->Renew()) LOG_ERROR("OvScreen TX stream secrets unavailable");

  EnsureIoThread();
  // The new generation makes any tick of an earlier connection stale. The timer is armed on the io
  // thread, which is where this class uses it.
  uint64_t generation = ++m_heartbeatGeneration;
  boost::asio::post(m_io, [this, generation] { ArmHeartbeat(generation); });
  return 0;
}

void ScreenTX::ArmHeartbeat(uint64_t generation) {
  if (generation != m_heartbeatGeneration.load()) return;
  // Example: each wait ends 2 seconds after arming.
  m_heartbeat.expires_after(std::chrono::seconds(kHeartbeatSeconds));
  m_heartbeat.async_wait([this, generation](const boost::system::error_code& ec) {
    // A cancelled wait reports an error code and runs no tick.
    if (!ec) Do_Heartbeat(generation);
  });
}

void ScreenTX::Do_Heartbeat(uint64_t generation) {
  if (generation != m_heartbeatGeneration.load()) return;
  // Success re-arms only after the POST returns, so ticks are 2 seconds apart from the end of the
  // previous one.
  if (SendHeartbeat() == 0) {
    ArmHeartbeat(generation);
    return;
  }
  // Only the tick of the current connection reports, and only once: a
  // Disconnect or a new Connect during the POST overtakes it.
  uint64_t expected = generation;
  // Example: tick generation 3 with current 3 moves it to 4 and reports; if a Disconnect has
  // already made it 4, this tick returns silently.
  if (!m_heartbeatGeneration.compare_exchange_strong(expected, generation + 1)) return;
  TOVANA_LOG_AS("[JL_WARN]", "ScreenTX::Do_Heartbeat", kHeartbeatFailText);
  ClearDevice();
  if (DisplayListenerList* listeners = m_listeners.load()) {
    NotifyDisplayListenersError(*listeners, kSessionLinkLost, kHeartbeatFailText);
  }
}

// Kept, so EndEarlierRequests does not end a heartbeat.
int ScreenTX::SendHeartbeat() { return PostNoReply(kHeartbeatText, kRequestTimeout, Ending::kKept); }

int ScreenTX::Disconnect() {
  // The servers stop even when no device is set and the call returns -1.
  StartHttpServer(false);
  StartMjpegStreamer(false);
  std::string url = GetJsonRpcUrl();
  if (url.empty()) return -1;
  ++m_heartbeatGeneration;
  // Posted, so the cancel runs on the io thread where the timer waits.
  boost::asio::post(m_io, [this] { m_heartbeat.cancel(); });
  ClearDevice();
  // Uses the URL read before the device was cleared.
  return Exchange(url, kDisconnectText, nullptr, kRequestTimeout);
}

// ---- Local server ----------------------------------------------------------

void ScreenTX::StartHttpServer(bool start) {
  std::shared_ptr<http::server::server> old;
  {
    std::lock_guard<std::mutex> lock(m_serverLock);
    // Swapped out under the lock and stopped outside it, so stop never runs while m_serverLock is
    // held.
    old.swap(m_server);
  }
  if (old) old->stop();
  old.reset();
  if (!start) return;
  ServiceRecord device = GetDevice();
  try {
    // Listens on the local address from the device record.
    auto server = std::make_shared<http::server::server>(device.m_secondAddress, "", "/ovscreen", 2);
    // Media files and the live screen are for the receiver alone.
    server->set_allowed_peers({boost::asio::ip::address_v4(device.m_address)});
    server->start();
    std::lock_guard<std::mutex> lock(m_serverLock);
    m_httpPort = server->port_text();
    m_server = std::move(server);
  } catch (const std::exception& e) {
    // On failure m_server stays null, so StartMjpegStreamer adds no routes and Server() returns
    // null.
    LOG_WARN("OvScreen TX HTTP server failed: " << e.what());
  }
}

void ScreenTX::StartMjpegStreamer(bool start) {
  std::shared_ptr<http::server::streamer> old;
  {
    std::lock_guard<std::mutex> lock(m_serverLock);
    old.swap(m_mjpeg);
    // A new streamer is made only while a server runs; its "/mJpeg" route is the one Display's URL
    // names.
    if (start && m_server != nullptr) {
      m_mjpeg = std::make_shared<http::server::streamer>();
      http::server::streamer::add_routes(*m_server, m_mjpeg, "/mJpeg");
    }
  }
  // Its streams end and their connections close.
  if (old) old->stop();
}

// ---- Display ---------------------------------------------------------------

int ScreenTX::Display() {
  // Any push stops first, so at most one way of sending pictures is active.
  m_push->Stop();
  if (m_h264.load()) {
    ServiceRecord device = GetDevice();
    // Returns 0 at once; m_streaming is set later by OnPushStreamingStarted.
    m_push->Start(device.m_address, m_secrets != nullptr ? m_secrets->Get() : ovscreen::StreamSecrets());
    return 0;
  }
  if (GetJsonRpcUrl().empty()) return -1;
  Json::Value params(Json::objectValue);
  // The receiver pulls this URL from the local server started by Connect.
  params["url"] = "http://" + GetLocalAddress() + ":" + HttpPort() + "/mJpeg";
  int code = PostRequest("display", &params, kRequestTimeout);
  // Reflects the last attempt: a failed display clears it.
  m_streaming = code == 0;
  if (code == 0) {
    if (DisplayListenerList* listeners = m_listeners.load()) NotifyDisplayListenersStreamingStarted(*listeners);
  }
  return code;
}

int ScreenTX::StopDisplay() {
  // Cleared before the request, so IsStreaming is false even when the request fails.
  m_streaming = false;
  m_push->Stop();
  return PostRequest("stop_display", nullptr, kRequestTimeout);
}

void ScreenTX::SendH264(const uint8_t* bytes, size_t length) {
  if (bytes == nullptr || length == 0) return;
  if (m_h264.load()) {
    m_push->Queue(bytes, length);
    return;
  }
  // Only data that starts with the JPEG start-of-image marker reaches the streamer; anything else
  // is dropped.
  if (length < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8) return;
  std::shared_ptr<http::server::streamer> mjpeg;
  {
    std::lock_guard<std::mutex> lock(m_serverLock);
    // The pointer is copied, so push_frame runs outside the lock and the streamer outlives a
    // concurrent StartMjpegStreamer(false).
    mjpeg = m_mjpeg;
  }
  if (mjpeg) mjpeg->push_frame(bytes, length);
}

int ScreenTX::PostStreamRequest(const Json::Value& params, std::string* reply, HttpCancel* cancel) {
  std::string url = GetJsonRpcUrl();
  if (url.empty()) return -1;
  // With the default ending, a "stream" request still waiting when EndEarlierRequests is called is
  // ended; one already under way is not.
  return Exchange(url, BuildRpcRequest("stream", &params), reply, kStreamTimeout, cancel);
}

void ScreenTX::OnPushStreamingStarted() {
  m_streaming = true;
  // A null listener list is skipped; no lock is held while listeners run.
  if (DisplayListenerList* listeners = m_listeners.load()) NotifyDisplayListenersStreamingStarted(*listeners);
}

void ScreenTX::OnPushBacklog() {
  if (DisplayListenerList* listeners = m_listeners.load()) {
    listeners->ForEach([](IOvDisplayListener* l) { l->OnSendBacklog(); });
  }
}

void ScreenTX::OnPushConnectFailed() {
  if (DisplayListenerList* listeners = m_listeners.load())
    NotifyDisplayListenersError(*listeners, kSessionRefused, "Connect Failed");
}

// ---- Device-information report ---------------------------------------------

std::string ScreenTX::BuildDeviceInfo() {
  // The screen as it is now (reading it at construction would open the display).
  SysInfo screen;
  // The device id is escaped; the screen size comes from a SysInfo made at this point.
  return deviceinfo::BuildUsageStatistics(Escaped(TxtValue(GetDevice(), "deviceid")), screen.screenWidth,
                                          screen.screenHeight);
}

std::string ScreenTX::WrapEncryptedData(const std::string& text) { return deviceinfo::WrapEncryptedData(text); }

int ScreenTX::QueryAppInfo() {
  // An empty setting means no report and -1, without a request.
  std::string base = WideToUtf8(Preferences::GetInstance()->Get(kAppInfoUrlSetting));
  if (base.empty()) return -1;
  ServiceRecord device = GetDevice();
  // The operating-system word comes from the receiver's TXT record, which
  // any host on the network can set: it is escaped like the device id.
  std::string os = TxtValue(device, "deviceOS");
  // Example: with no "deviceOS" value the URL ends in the escaped device id followed by
  // "&type=android".
  std::string url = base + Escaped(TxtValue(device, "deviceid")) + "&type=" + (os.empty() ? "android" : Escaped(os));
  // Posted to the cloud address rather than the receiver, yet it still waits its turn under
  // m_requestLock.
  return Exchange(url, WrapEncryptedData(deviceinfo::EncryptText(BuildDeviceInfo())), nullptr, kRequestTimeout);
}

// ---- Media-player requests -------------------------------------------------

std::string ScreenTX::MediaFilePart(const std::string& utf8Path) {
  size_t slash = utf8Path.find_last_of('/');
  // Example: "/home/u/My Clip.mp4" gives base "My Clip" and extension ".mp4"; ".bashrc" gives an
  // empty base; a path ending in "/" gives "".
  std::string name = slash == std::string::npos ? utf8Path : utf8Path.substr(slash + 1);
  size_t dot = name.rfind('.');
  std::string base = dot == std::string::npos ? name : name.substr(0, dot);
  std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
  if (name.empty() || base.size() > kMaxNameBytes || extension.size() > kMaxNameBytes) return std::string();
  return "/SendMediaFile/" + Escaped(base) + extension;
}

int ScreenTX::Play(bool asGiven, const std::wstring& path) {
  // The server is told the file before the device and path checks, so it is set even when Play
  // then returns -1.
  if (auto server = Server()) server->set_media_file(path);
  if (GetJsonRpcUrl().empty() || path.empty()) return -1;
  std::string utf8 = WideToUtf8(path);
  std::string origin = "http://" + GetLocalAddress() + ":" + HttpPort();
  Json::Value params(Json::objectValue);
  params["callback"] = origin + "/MediaCallback";
  if (asGiven) {
    // As given: the path text itself is the URL the receiver opens.
    params["url"] = utf8;
  } else {
    std::string file = MediaFilePart(utf8);
    if (file.empty()) return -1;
    params["url"] = origin + file;
  }
  return PostRequest("play", &params, kRequestTimeout);
}

int ScreenTX::Stop() { return PostRequest("stop", nullptr, kRequestTimeout); }
int ScreenTX::Pause() { return PostRequest("pause", nullptr, kRequestTimeout); }
int ScreenTX::Resume() { return PostRequest("resume", nullptr, kRequestTimeout); }
// Both volume requests are kept, so EndEarlierRequests does not end them.
int ScreenTX::IncreaseVolume() { return PostRequest("increase_volume", nullptr, kRequestTimeout, Ending::kKept); }
int ScreenTX::DecreaseVolume() { return PostRequest("decrease_volume", nullptr, kRequestTimeout, Ending::kKept); }

int ScreenTX::Seek(int time) {
  Json::Value params(Json::objectValue);
  // The value is passed to the receiver unchanged.
  params["time"] = time;
  return PostRequest("seek", &params, kRequestTimeout);
}
