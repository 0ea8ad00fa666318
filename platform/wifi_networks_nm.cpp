// The Wi-Fi client over NetworkManager (libnm).
//
// libnm's client belongs to the main context it was made on, so every call
// runs on one thread of ours that owns that context; callers hand work to it
// and wait for the answer. Notifications leave that thread through a queue
// to a second thread, so a listener may call the client again (to delete a
// refused profile, say) without waiting on itself.
#include "platform/wifi_networks.h"

#include <NetworkManager.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/system_bus.h"

namespace platform {
namespace {

static_assert(kWifiReasonNoAddress == NM_DEVICE_STATE_REASON_IP_CONFIG_UNAVAILABLE, "reason codes are the daemon's");
static_assert(kWifiReasonNoSecrets == NM_DEVICE_STATE_REASON_NO_SECRETS, "reason codes are the daemon's");

// How long a caller waits for the daemon's answer.
constexpr auto kAnswerLimit = std::chrono::seconds(30);

// Folds the daemon's finer device states into the WLAN states: NEED_AUTH and the IP stages all
// report authenticating, and unmanaged, unavailable and unknown devices fall to not ready.
WifiInterfaceState InterfaceState(NMDeviceState state) {
  switch (state) {
    case NM_DEVICE_STATE_DISCONNECTED:
    case NM_DEVICE_STATE_FAILED:
      return WifiInterfaceState::kDisconnected;
    case NM_DEVICE_STATE_PREPARE:
    case NM_DEVICE_STATE_CONFIG:
      return WifiInterfaceState::kAssociating;
    case NM_DEVICE_STATE_NEED_AUTH:
    case NM_DEVICE_STATE_IP_CONFIG:
    case NM_DEVICE_STATE_IP_CHECK:
    case NM_DEVICE_STATE_SECONDARIES:
      return WifiInterfaceState::kAuthenticating;
    case NM_DEVICE_STATE_ACTIVATED:
      return WifiInterfaceState::kConnected;
    case NM_DEVICE_STATE_DEACTIVATING:
      return WifiInterfaceState::kDisconnecting;
    default:
      return WifiInterfaceState::kNotReady;
  }
}

// CCMP wins when both pair ciphers are advertised, and CCMP is also answered when neither flag is
// set.
Dot11CipherAlgorithm PairCipher(guint32 flags) {
  if (flags & NM_802_11_AP_SEC_PAIR_CCMP) return Dot11CipherAlgorithm::kCcmp;
  if (flags & NM_802_11_AP_SEC_PAIR_TKIP) return Dot11CipherAlgorithm::kTkip;
  return Dot11CipherAlgorithm::kCcmp;
}

// The access point's security in the terms of a network list.
void DescribeSecurity(NMAccessPoint* ap, WifiNetwork* network) {
  // RSN flags are tried before WPA flags, and within RSN PSK comes before 802.1X and SAE. An
  // access point advertising both PSK and SAE therefore reports kRsnaPsk, and one with only the
  // privacy bit reports open authentication with the WEP cipher.
  const guint32 rsn = nm_access_point_get_rsn_flags(ap);
  const guint32 wpa = nm_access_point_get_wpa_flags(ap);
  const bool privacy = nm_access_point_get_flags(ap) & NM_802_11_AP_FLAGS_PRIVACY;
  network->security_enabled = privacy || rsn != NM_802_11_AP_SEC_NONE || wpa != NM_802_11_AP_SEC_NONE;
  network->auth = Dot11AuthAlgorithm::kOpen;
  network->cipher = Dot11CipherAlgorithm::kNone;
  if (rsn & NM_802_11_AP_SEC_KEY_MGMT_PSK) {
    network->auth = Dot11AuthAlgorithm::kRsnaPsk;
    network->cipher = PairCipher(rsn);
  } else if (rsn & NM_802_11_AP_SEC_KEY_MGMT_802_1X) {
    network->auth = Dot11AuthAlgorithm::kRsna;
    network->cipher = PairCipher(rsn);
  } else if (rsn & NM_802_11_AP_SEC_KEY_MGMT_SAE) {
    network->auth = Dot11AuthAlgorithm::kWpa3Sae;
    network->cipher = PairCipher(rsn);
  } else if (wpa & NM_802_11_AP_SEC_KEY_MGMT_PSK) {
    network->auth = Dot11AuthAlgorithm::kWpaPsk;
    network->cipher = PairCipher(wpa);
  } else if (wpa & NM_802_11_AP_SEC_KEY_MGMT_802_1X) {
    network->auth = Dot11AuthAlgorithm::kWpa;
    network->cipher = PairCipher(wpa);
  } else if (privacy) {
    network->cipher = Dot11CipherAlgorithm::kWep;
  }
}

// UTF-8 to code points; false on a malformed sequence.
bool DecodeUtf8(const std::string& text, std::u32string* out) {
  out->clear();
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const int extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : -1;
    if (extra < 0) return false;
    // A multi-byte sequence cut short by the end of the text fails here, before any continuation
    // byte is read.
    if (extra > 0 && i + extra >= text.size()) return false;
    // The lead byte keeps 0x3F >> extra of its bits, so 5, 4 or 3 bits for sequences of 2, 3 or 4
    // bytes.
    char32_t point = extra == 0 ? lead : lead & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) {
      const unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = (point << 6) | (next & 0x3F);
    }
    out->push_back(point);
    i += extra + 1;
  }
  return true;
}

// A profile's SSID name back to the bytes it was made from: each character
// stands for one byte.
bool SsidBytes(const std::string& name, std::string* bytes) {
  // The name must hold 1 to 32 characters, each at most U+00FF. "café" arrives as 5 UTF-8 bytes,
  // decodes to 4 code points and gives 4 SSID bytes ending in 0xE9, while any character from
  // U+0100 up fails the whole name.
  std::u32string points;
  if (!DecodeUtf8(name, &points) || points.empty() || points.size() > 32) return false;
  bytes->clear();
  for (char32_t point : points) {
    if (point > 0xFF) return false;
    bytes->push_back(static_cast<char>(point));
  }
  return true;
}

// The connection a WLAN profile describes; null with the reason in `detail`.
NMConnection* ConnectionFromProfile(const std::string& xml, std::string* name, std::string* detail) {
  namespace pt = boost::property_tree;
  // read_xml throws on malformed text; that becomes a null return with the parser's message in
  // `detail`.
  pt::ptree tree;
  try {
    std::istringstream in(xml);
    pt::read_xml(in, tree);
  } catch (const pt::xml_parser_error& e) {
    *detail = std::string("profile is not XML: ") + e.what();
    return nullptr;
  }
  const auto profile = tree.get_child_optional("WLANProfile");
  if (!profile) {
    *detail = "no WLANProfile element";
    return nullptr;
  }
  *name = profile->get("name", "");
  std::string ssid;
  if (name->empty() || !SsidBytes(profile->get("SSIDConfig.SSID.name", ""), &ssid)) {
    *detail = "profile lacks a usable name or SSID";
    return nullptr;
  }
  const std::string auth = profile->get("MSM.security.authEncryption.authentication", "open");
  const std::string encryption = profile->get("MSM.security.authEncryption.encryption", "none");
  const std::string key_type = profile->get("MSM.security.sharedKey.keyType", "");
  const std::string key = profile->get("MSM.security.sharedKey.keyMaterial", "");

  // The connection gets a freshly generated UUID, and its id is the profile name, which
  // FindConnections and SavedConnectionFor later match on.
  NMConnection* connection = nm_simple_connection_new();
  NMSetting* general = nm_setting_connection_new();
  gchar* uuid = nm_utils_uuid_generate();
  g_object_set(general, NM_SETTING_CONNECTION_ID, name->c_str(), NM_SETTING_CONNECTION_UUID, uuid,
               NM_SETTING_CONNECTION_TYPE, NM_SETTING_WIRELESS_SETTING_NAME, nullptr);
  g_free(uuid);
  nm_connection_add_setting(connection, general);

  NMSetting* wireless = nm_setting_wireless_new();
  GBytes* ssid_bytes = g_bytes_new(ssid.data(), ssid.size());
  // Only connectionType IBSS gives an ad-hoc connection; anything else, or no element, gives
  // infrastructure mode.
  const bool ad_hoc = profile->get("connectionType", "ESS") == "IBSS";
  g_object_set(wireless, NM_SETTING_WIRELESS_SSID, ssid_bytes, NM_SETTING_WIRELESS_MODE,
               ad_hoc ? NM_SETTING_WIRELESS_MODE_ADHOC : NM_SETTING_WIRELESS_MODE_INFRA, nullptr);
  g_bytes_unref(ssid_bytes);
  nm_connection_add_setting(connection, wireless);

  NMSetting* security = nullptr;
  // WPAPSK and WPA2PSK both become wpa-psk, with keyMaterial as the pre-shared key.
  if (auth == "WPAPSK" || auth == "WPA2PSK") {
    security = nm_setting_wireless_security_new();
    g_object_set(security, NM_SETTING_WIRELESS_SECURITY_KEY_MGMT, "wpa-psk", NM_SETTING_WIRELESS_SECURITY_PSK,
                 key.c_str(), nullptr);
  } else if (auth == "WPA" || auth == "WPA2") {
    // Enterprise networks need an 802.1X set-up that a profile of this
    // shape does not carry; the check below refuses the connection.
    security = nm_setting_wireless_security_new();
    g_object_set(security, NM_SETTING_WIRELESS_SECURITY_KEY_MGMT, "wpa-eap", nullptr);
  } else if (encryption == "WEP" || auth == "shared") {
    // Either a WEP encryption or shared authentication selects static WEP. The key goes to slot 0,
    // read as a passphrase only when keyType says passPhrase and otherwise as a key.
    security = nm_setting_wireless_security_new();
    g_object_set(security, NM_SETTING_WIRELESS_SECURITY_KEY_MGMT, "none", NM_SETTING_WIRELESS_SECURITY_AUTH_ALG,
                 auth == "shared" ? "shared" : "open", NM_SETTING_WIRELESS_SECURITY_WEP_KEY_TYPE,
                 key_type == "passPhrase" ? NM_WEP_KEY_TYPE_PASSPHRASE : NM_WEP_KEY_TYPE_KEY, nullptr);
    nm_setting_wireless_security_set_wep_key(NM_SETTING_WIRELESS_SECURITY(security), 0, key.c_str());
  }
  // An open profile adds no security setting at all.
  if (security) nm_connection_add_setting(connection, security);

  GError* error = nullptr;
  // Both the settings and the secrets are checked locally, so a key the library will not accept
  // fails here with kInvalidProfile before any request reaches the daemon.
  if (!nm_connection_verify(connection, &error) || !nm_connection_verify_secrets(connection, &error)) {
    // The daemon's message names the setting, never the key itself.
    *detail = error ? error->message : "profile refused";
    if (error) g_error_free(error);
    // On failure the half-built connection is released here; on success the caller owns the
    // returned reference.
    g_object_unref(connection);
    return nullptr;
  }
  return connection;
}

// Every libnm call runs on the loop thread behind Invoke or Await. The public methods block their
// caller until that thread answers, and only Await-based calls also give up after kAnswerLimit.
class NmWifiNetworks : public WifiNetworks {
 public:
  ~NmWifiNetworks() override { Close(); }

  WifiResult Open(std::string* detail) override;
  void Close() override;
  WifiResult Interfaces(std::vector<WifiInterface>* out) override;
  WifiResult RegisterNotification(Listener listener) override;
  WifiResult Scan(const std::string& interface) override;
  WifiResult AvailableNetworks(const std::string& interface, std::vector<WifiNetwork>* out) override;
  WifiResult SetProfile(const std::string& interface, const std::string& profile_xml, bool overwrite) override;
  WifiResult DeleteProfile(const std::string& interface, const std::string& profile_name) override;
  WifiResult Connect(const std::string& interface, const std::string& profile_name, Dot11BssType bss_type) override;
  WifiResult Disconnect(const std::string& interface) override;
  WifiResult QueryState(const std::string& interface, WifiInterfaceState* state) override;
  WifiResult Ipv4Address(const std::string& interface, std::string* address, std::string* gateway) override;

 private:
  // One asynchronous request to the daemon; the completion runs on the
  // client's thread and may outlive a caller that stopped waiting.
  struct Request {
    // Set exactly once, by OnRequestDone, when the request completes.
    std::promise<WifiResult> result;
    // Turns libnm's asynchronous result into a WifiResult; a null source means no request was
    // sent.
    std::function<WifiResult(GObject*, GAsyncResult*)> finish;
  };
  static void OnRequestDone(GObject* source, GAsyncResult* result, gpointer data);

  // Runs `work` on the client's thread and waits for it; false when the
  // client is not open.
  bool Invoke(const std::function<void()>& work);
  // Starts a request there and waits for its completion.
  WifiResult Await(const std::function<void(GAsyncReadyCallback, gpointer)>& start,
                   std::function<WifiResult(GObject*, GAsyncResult*)> finish);
  // The same for a request on the interface's device; kNoInterface when the
  // device is not there.
  WifiResult AwaitOnDevice(const std::string& interface,
                           const std::function<void(NMDevice*, GAsyncReadyCallback, gpointer)>& start,
                           std::function<WifiResult(GObject*, GAsyncResult*)> finish);
  WifiResult DeleteConnection(NMRemoteConnection* connection);

  void RunLoop(std::promise<WifiResult>* opened, std::string* detail);
  // On the client's thread:
  NMDevice* FindDevice(const std::string& interface) const;
  std::vector<NMRemoteConnection*> FindConnections(const std::string& name) const;
  // The name of the first stored connection for the SSID; "" when none is.
  std::string SavedConnectionFor(const std::string& ssid) const;
  void WatchDevices();
  void UnwatchDevices();
  static void OnLastScan(GObject* device, GParamSpec*, gpointer self);
  static void OnStateChanged(NMDevice* device, guint new_state, guint old_state, guint reason, gpointer self);

  void Post(WifiNotification notification);
  void RunNotifications();

  // Also guards loop_thread_ and notify_thread_, which Open starts and Close joins.
  std::mutex open_mutex_;  // Open and Close
  std::thread loop_thread_;
  // These four are set by RunLoop before it reports success, and cleared by Close or on the loop
  // thread during teardown.
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  NMClient* client_ = nullptr;
  // Two entries per watched device, one per signal; the device also holds one extra reference,
  // taken in WatchDevices.
  std::vector<std::pair<GObject*, gulong>> handlers_;  // client's thread only
  // Keyed by the device's object path, the same string callers pass as the interface, so
  // OnStateChanged can name the profile before the daemon reports an active connection.
  std::map<std::string, std::string> connecting_;      // device -> profile; client's thread only

  // Guards queue_, listener_ and stopping_, which the loop thread, the notification thread and
  // callers all touch.
  std::mutex queue_mutex_;
  std::condition_variable queue_changed_;
  std::deque<WifiNotification> queue_;
  Listener listener_;
  bool stopping_ = false;
  std::thread notify_thread_;
};

// `data` is the heap copy of the shared pointer made in Await, which keeps the Request alive even
// after a caller timed out and dropped its own copy. The value is set before that copy is deleted.
void NmWifiNetworks::OnRequestDone(GObject* source, GAsyncResult* result, gpointer data) {
  auto* request = static_cast<std::shared_ptr<Request>*>(data);
  (*request)->result.set_value((*request)->finish(source, result));
  delete request;
}

// The task lives on the caller's stack; this stays valid because the caller blocks in done.wait()
// until the loop thread has run the work and set the promise.
bool NmWifiNetworks::Invoke(const std::function<void()>& work) {
  // A null context means Open has not succeeded or Close has finished, and callers turn false into
  // kNotOpen.
  if (!context_) return false;
  struct Task {
    const std::function<void()>* work;
    std::promise<void> done;
  } task{&work, {}};
  auto done = task.done.get_future();
  g_main_context_invoke(
      context_,
      [](gpointer data) -> gboolean {
        auto* t = static_cast<Task*>(data);
        (*t->work)();
        t->done.set_value();
        return G_SOURCE_REMOVE;
      },
      &task);
  done.wait();
  return true;
}

WifiResult NmWifiNetworks::Await(const std::function<void(GAsyncReadyCallback, gpointer)>& start,
                                 std::function<WifiResult(GObject*, GAsyncResult*)> finish) {
  auto request = std::make_shared<Request>();
  request->finish = std::move(finish);
  auto answer = request->result.get_future();
  // The start function runs on the loop thread and is handed a fresh heap copy of the request,
  // which OnRequestDone deletes.
  if (!Invoke([&] { start(&NmWifiNetworks::OnRequestDone, new std::shared_ptr<Request>(request)); }))
    return WifiResult::kNotOpen;
  // After 30 seconds the caller gets kTimedOut, but the request stays alive, and its completion
  // later fills a promise nobody reads.
  if (answer.wait_for(kAnswerLimit) != std::future_status::ready) return WifiResult::kTimedOut;
  return answer.get();
}

WifiResult NmWifiNetworks::Open(std::string* detail) {
  std::lock_guard<std::mutex> lock(open_mutex_);
  // Opening twice is harmless: a running client answers kOk and nothing is started again.
  if (client_) return WifiResult::kOk;
  std::promise<WifiResult> opened;
  auto result = opened.get_future();
  std::string reason;
  // The thread gets pointers to these locals. That holds because the future blocks until RunLoop
  // has set it, and RunLoop does not touch either pointer after setting it.
  loop_thread_ = std::thread(&NmWifiNetworks::RunLoop, this, &opened, &reason);
  const WifiResult outcome = result.get();
  if (outcome != WifiResult::kOk) {
    // A failed RunLoop has already cleaned up and returned, so the join cannot block for long.
    loop_thread_.join();
    if (detail) *detail = reason;
    return outcome;
  }
  {
    std::lock_guard<std::mutex> queue_lock(queue_mutex_);
    // Cleared so that an Open after a Close starts a notification thread that does not stop at
    // once.
    stopping_ = false;
  }
  notify_thread_ = std::thread(&NmWifiNetworks::RunNotifications, this);
  return WifiResult::kOk;
}

void NmWifiNetworks::RunLoop(std::promise<WifiResult>* opened, std::string* detail) {
  // The new context is made the thread default before the client is created, so libnm binds the
  // client's signals and callbacks to this thread's loop.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GDBusConnection* bus = OpenSystemBus(detail);
  NMClient* client = nullptr;
  WifiResult outcome = WifiResult::kNoService;
  if (bus) {
    GError* error = nullptr;
    // Initialization is synchronous, over the bus opened above. A client that comes up while the
    // daemon is not running is refused just below as kNoService.
    client = NM_CLIENT(g_initable_new(NM_TYPE_CLIENT, nullptr, &error, NM_CLIENT_DBUS_CONNECTION, bus, nullptr));
    if (!client) {
      *detail = error ? error->message : "NetworkManager client failed";
    } else if (!nm_client_get_nm_running(client)) {
      *detail = "NetworkManager is not running";
      g_object_unref(client);
      client = nullptr;
    } else {
      outcome = WifiResult::kOk;
    }
    if (error) g_error_free(error);
  }
  // Failure path: everything made here is released before the promise is set, and Open then joins
  // this thread.
  if (outcome != WifiResult::kOk) {
    CloseSystemBus(bus);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    opened->set_value(outcome);
    return;
  }
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  // The members are published before the promise is set, so Open, and any caller after it, sees
  // them once the future is ready.
  context_ = context;
  loop_ = loop;
  bus_ = bus;
  client_ = client;
  opened->set_value(WifiResult::kOk);
  // Runs until Close quits the loop from inside an Invoke.
  g_main_loop_run(loop);
  // Close has released the client on this thread; what libnm still has
  // queued for the context runs down before the context goes.
  while (g_main_context_iteration(context, FALSE)) {
  }
  g_main_loop_unref(loop);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

// The client, its signal handlers and the bus are released on the loop thread, where libnm
// requires them to be. The loop then quits and the thread is joined.
void NmWifiNetworks::Close() {
  std::lock_guard<std::mutex> lock(open_mutex_);
  if (!client_) return;
  Invoke([this] {
    UnwatchDevices();
    g_object_unref(client_);
    client_ = nullptr;
    CloseSystemBus(bus_);
    bus_ = nullptr;
    g_main_loop_quit(loop_);
  });
  loop_thread_.join();
  // Once this is null, every later Invoke returns false and each method answers kNotOpen.
  context_ = nullptr;
  loop_ = nullptr;
  {
    std::lock_guard<std::mutex> queue_lock(queue_mutex_);
    // The notification thread checks stopping_ before the queue, so anything still queued is never
    // delivered and is cleared below.
    stopping_ = true;
  }
  queue_changed_.notify_all();
  notify_thread_.join();
  std::lock_guard<std::mutex> queue_lock(queue_mutex_);
  queue_.clear();
  // The listener is dropped, so an Open after this Close needs RegisterNotification again before
  // notifications flow.
  listener_ = nullptr;
}

// The interface id is the device's D-Bus object path, as Interfaces hands it out, and only Wi-Fi
// devices match.
NMDevice* NmWifiNetworks::FindDevice(const std::string& interface) const {
  if (!client_) return nullptr;
  const GPtrArray* devices = nm_client_get_devices(client_);
  for (guint i = 0; devices && i < devices->len; ++i) {
    auto* device = NM_DEVICE(g_ptr_array_index(devices, i));
    if (NM_IS_DEVICE_WIFI(device) && interface == nm_object_get_path(NM_OBJECT(device))) return device;
  }
  return nullptr;
}

// Matches the SSID bytes exactly, length included, and skips connections with no wireless setting
// or an empty id. The first match in the client's order wins.
std::string NmWifiNetworks::SavedConnectionFor(const std::string& ssid) const {
  const GPtrArray* connections = client_ ? nm_client_get_connections(client_) : nullptr;
  for (guint i = 0; connections && i < connections->len; ++i) {
    NMConnection* connection = NM_CONNECTION(g_ptr_array_index(connections, i));
    NMSettingWireless* wireless = nm_connection_get_setting_wireless(connection);
    GBytes* saved = wireless ? nm_setting_wireless_get_ssid(wireless) : nullptr;
    if (!saved) continue;
    gsize size = 0;
    const auto* bytes = static_cast<const char*>(g_bytes_get_data(saved, &size));
    const char* id = nm_connection_get_id(connection);
    if (id && *id && size == ssid.size() && (size == 0 || std::memcmp(bytes, ssid.data(), size) == 0)) return id;
  }
  return std::string();
}

// Matches on the id alone, whatever the connection's type. Every connection with that name is
// returned, so duplicates can come back together.
std::vector<NMRemoteConnection*> NmWifiNetworks::FindConnections(const std::string& name) const {
  std::vector<NMRemoteConnection*> found;
  const GPtrArray* connections = client_ ? nm_client_get_connections(client_) : nullptr;
  for (guint i = 0; connections && i < connections->len; ++i) {
    auto* connection = NM_REMOTE_CONNECTION(g_ptr_array_index(connections, i));
    const char* id = nm_connection_get_id(NM_CONNECTION(connection));
    if (id && name == id) found.push_back(connection);
  }
  return found;
}

WifiResult NmWifiNetworks::Interfaces(std::vector<WifiInterface>* out) {
  out->clear();
  bool open = Invoke([&] {
    const GPtrArray* devices = client_ ? nm_client_get_devices(client_) : nullptr;
    for (guint i = 0; devices && i < devices->len; ++i) {
      auto* device = NM_DEVICE(g_ptr_array_index(devices, i));
      if (!NM_IS_DEVICE_WIFI(device)) continue;
      WifiInterface entry;
      entry.id = nm_object_get_path(NM_OBJECT(device));
      const char* description = nm_device_get_description(device);
      const char* iface = nm_device_get_iface(device);
      // The description falls back to the kernel interface name, then to an empty string.
      entry.description = description && *description ? description : iface ? iface : "";
      entry.state = InterfaceState(nm_device_get_state(device));
      out->push_back(entry);
    }
  });
  return open ? WifiResult::kOk : WifiResult::kNotOpen;
}

// The listener is stored before the devices are watched, so the first signal already finds it.
// Called before Open, it stores the listener but answers kNotOpen.
WifiResult NmWifiNetworks::RegisterNotification(Listener listener) {
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    listener_ = std::move(listener);
  }
  return Invoke([this] { WatchDevices(); }) ? WifiResult::kOk : WifiResult::kNotOpen;
}

// Watching starts from scratch each time, so registering again leaves no handler doubled. Only the
// Wi-Fi devices present now are watched.
void NmWifiNetworks::WatchDevices() {
  UnwatchDevices();
  const GPtrArray* devices = client_ ? nm_client_get_devices(client_) : nullptr;
  for (guint i = 0; devices && i < devices->len; ++i) {
    auto* device = NM_DEVICE(g_ptr_array_index(devices, i));
    if (!NM_IS_DEVICE_WIFI(device)) continue;
    handlers_.emplace_back(G_OBJECT(device), g_signal_connect(device, "notify::" NM_DEVICE_WIFI_LAST_SCAN,
                                                              G_CALLBACK(&NmWifiNetworks::OnLastScan), this));
    handlers_.emplace_back(
        G_OBJECT(device), g_signal_connect(device, "state-changed", G_CALLBACK(&NmWifiNetworks::OnStateChanged), this));
    g_object_ref(device);
  }
}

void NmWifiNetworks::UnwatchDevices() {
  // All handlers are disconnected before any device reference is dropped.
  for (auto& [object, handler] : handlers_) g_signal_handler_disconnect(object, handler);
  GObject* previous = nullptr;
  // The two entries for one device sit next to each other. Skipping an object equal to the
  // previous one therefore drops exactly the single reference WatchDevices took per device.
  for (auto& [object, handler] : handlers_) {
    if (object != previous) g_object_unref(object);
    previous = object;
  }
  handlers_.clear();
}

// Each change of LastScan to a value of 0 or more posts one scan-complete notification with no
// profile name; a negative value is skipped.
void NmWifiNetworks::OnLastScan(GObject* device, GParamSpec*, gpointer self) {
  // The daemon moves LastScan when a scan has ended.
  if (nm_device_wifi_get_last_scan(NM_DEVICE_WIFI(device)) < 0) return;
  static_cast<NmWifiNetworks*>(self)->Post({WifiNotificationCode::kScanComplete, "", kWifiReasonSuccess});
}

void NmWifiNetworks::OnStateChanged(NMDevice* device, guint new_state, guint old_state, guint reason, gpointer data) {
  auto* self = static_cast<NmWifiNetworks*>(data);
  std::string profile;
  // The profile name comes from the daemon's active connection when it has one, and otherwise from
  // the attempt Connect recorded for this device.
  if (NMActiveConnection* active = nm_device_get_active_connection(device)) {
    if (const char* id = nm_active_connection_get_id(active)) profile = id;
  }
  auto pending = self->connecting_.find(nm_object_get_path(NM_OBJECT(device)));
  if (profile.empty() && pending != self->connecting_.end()) profile = pending->second;

  // Only two transitions are reported: reaching ACTIVATED, and FAILED from a state below it. For
  // example, NEED_AUTH to FAILED with reason 7 posts kConnectionAttemptFailed carrying
  // kWifiReasonNoSecrets, while a drop from ACTIVATED posts nothing.
  if (new_state == NM_DEVICE_STATE_ACTIVATED) {
    self->Post({WifiNotificationCode::kConnectionComplete, profile, kWifiReasonSuccess});
  } else if (new_state == NM_DEVICE_STATE_FAILED && old_state < NM_DEVICE_STATE_ACTIVATED) {
    // Failed on the way up: the attempt is over, with the daemon's reason.
    self->Post({WifiNotificationCode::kConnectionAttemptFailed, profile, reason});
  } else {
    return;
  }
  // The recorded attempt is forgotten only once its outcome has been posted; other transitions
  // leave it in place.
  if (pending != self->connecting_.end()) self->connecting_.erase(pending);
}

void NmWifiNetworks::Post(WifiNotification notification) {
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    // With no listener registered, a notification is dropped rather than queued.
    if (!listener_) return;
    queue_.push_back(std::move(notification));
  }
  // The waiting thread is notified after the lock is released, so it can take the lock as soon as
  // it wakes.
  queue_changed_.notify_one();
}

void NmWifiNetworks::RunNotifications() {
  std::unique_lock<std::mutex> lock(queue_mutex_);
  for (;;) {
    queue_changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    WifiNotification next = std::move(queue_.front());
    queue_.pop_front();
    // The listener is copied and called without the lock. It may therefore call
    // RegisterNotification, or anything that Posts, without blocking on queue_mutex_, and
    // notifications still go out one at a time, in order.
    Listener listener = listener_;
    lock.unlock();
    if (listener) listener(next);
    lock.lock();
  }
}

WifiResult NmWifiNetworks::AwaitOnDevice(const std::string& interface,
                                         const std::function<void(NMDevice*, GAsyncReadyCallback, gpointer)>& start,
                                         std::function<WifiResult(GObject*, GAsyncResult*)> finish) {
  // With no device, the callback is invoked at once with a null source. OnRequestDone then still
  // sets the promise and frees the request, and the finish wrapper answers kNoInterface.
  return Await(
      [&](GAsyncReadyCallback done, gpointer data) {
        NMDevice* device = FindDevice(interface);
        if (device)
          start(device, done, data);
        else
          done(nullptr, nullptr, data);  // no request went out
      },
      [finish](GObject* source, GAsyncResult* result) {
        return source ? finish(source, result) : WifiResult::kNoInterface;
      });
}

WifiResult NmWifiNetworks::DeleteConnection(NMRemoteConnection* connection) {
  // The caller must hold a reference to the connection until this returns, since the request runs
  // on the loop thread.
  return Await([connection](GAsyncReadyCallback done,
                            gpointer data) { nm_remote_connection_delete_async(connection, nullptr, done, data); },
               [](GObject* source, GAsyncResult* result) {
                 return nm_remote_connection_delete_finish(NM_REMOTE_CONNECTION(source), result, nullptr)
                            ? WifiResult::kOk
                            : WifiResult::kRefused;
               });
}

// kOk means only that the daemon accepted the scan request; the scan's end arrives later as
// kScanComplete through OnLastScan.
WifiResult NmWifiNetworks::Scan(const std::string& interface) {
  return AwaitOnDevice(
      interface,
      [](NMDevice* device, GAsyncReadyCallback done, gpointer data) {
        nm_device_wifi_request_scan_async(NM_DEVICE_WIFI(device), nullptr, done, data);
      },
      [](GObject* source, GAsyncResult* result) {
        return nm_device_wifi_request_scan_finish(NM_DEVICE_WIFI(source), result, nullptr) ? WifiResult::kOk
                                                                                           : WifiResult::kRefused;
      });
}

WifiResult NmWifiNetworks::AvailableNetworks(const std::string& interface, std::vector<WifiNetwork>* out) {
  out->clear();
  // The result turns into kOk as soon as the device is found, so a device that sees no access
  // points answers kOk with an empty list.
  WifiResult result = WifiResult::kNoInterface;
  if (!Invoke([&] {
        NMDevice* device = FindDevice(interface);
        if (!device) return;
        result = WifiResult::kOk;
        NMAccessPoint* active = nm_device_wifi_get_active_access_point(NM_DEVICE_WIFI(device));
        const GPtrArray* aps = nm_device_wifi_get_access_points(NM_DEVICE_WIFI(device));
        for (guint i = 0; aps && i < aps->len; ++i) {
          auto* ap = NM_ACCESS_POINT(g_ptr_array_index(aps, i));
          WifiNetwork network;
          if (GBytes* ssid = nm_access_point_get_ssid(ap)) {
            gsize size = 0;
            const auto* bytes = static_cast<const char*>(g_bytes_get_data(ssid, &size));
            // The SSID is cut to 32 bytes, and a null data pointer gives an empty, hidden-looking
            // SSID.
            network.ssid.assign(bytes ? bytes : "", bytes ? std::min<gsize>(size, 32) : 0);
          }
          network.bss_type = nm_access_point_get_mode(ap) == NM_802_11_MODE_ADHOC ? Dot11BssType::kIndependent
                                                                                  : Dot11BssType::kInfrastructure;
          DescribeSecurity(ap, &network);
          network.signal_quality = nm_access_point_get_strength(ap);
          network.connected = ap == active;
          // Hidden networks are never matched to a stored profile.
          if (!network.ssid.empty()) network.profile_name = SavedConnectionFor(network.ssid);
          out->push_back(std::move(network));
        }
      }))
    return WifiResult::kNotOpen;
  return result;
}

WifiResult NmWifiNetworks::SetProfile(const std::string& interface, const std::string& profile_xml, bool overwrite) {
  std::string name, detail;
  // The profile is parsed and checked before the client is consulted, so malformed XML answers
  // kInvalidProfile even when the client is not open.
  NMConnection* connection = ConnectionFromProfile(profile_xml, &name, &detail);
  if (!connection) return WifiResult::kInvalidProfile;
  std::vector<NMRemoteConnection*> existing;
  bool known_device = false;
  if (!Invoke([&] {
        known_device = FindDevice(interface) != nullptr;
        // References are taken on the loop thread so the old connections survive until they are
        // deleted, and each reference is dropped back on that thread below.
        for (NMRemoteConnection* old : FindConnections(name))
          existing.push_back(NM_REMOTE_CONNECTION(g_object_ref(old)));
      })) {
    g_object_unref(connection);  // a plain object of ours, bound to no context
    return WifiResult::kNotOpen;
  }
  WifiResult result = known_device ? WifiResult::kOk : WifiResult::kNoInterface;
  // Checks run in order: an unknown device gives kNoInterface, an existing name without
  // `overwrite` gives kRefused, and otherwise every old connection is deleted. The first failed
  // delete stops further deletes, but every reference is still released.
  if (result == WifiResult::kOk && !existing.empty() && !overwrite) result = WifiResult::kRefused;
  for (NMRemoteConnection* old : existing) {
    if (result == WifiResult::kOk) result = DeleteConnection(old);
    Invoke([old] { g_object_unref(old); });
  }
  if (result == WifiResult::kOk) {
    result = Await(
        [this, connection](GAsyncReadyCallback done, gpointer data) {
          // TRUE asks the daemon to save the connection to disk, so it persists past a daemon
          // restart.
          nm_client_add_connection_async(client_, connection, TRUE, nullptr, done, data);
        },
        [](GObject* source, GAsyncResult* res) {
          NMRemoteConnection* added = nm_client_add_connection_finish(NM_CLIENT(source), res, nullptr);
          if (!added) return WifiResult::kRefused;
          g_object_unref(added);
          return WifiResult::kOk;
        });
  }
  // Our own connection object is released on every path after a successful parse.
  g_object_unref(connection);
  return result;
}

WifiResult NmWifiNetworks::DeleteProfile(const std::string& interface, const std::string& profile_name) {
  (void)interface;  // profiles are the system's, not one interface's
  std::vector<NMRemoteConnection*> found;
  if (!Invoke([&] {
        for (NMRemoteConnection* c : FindConnections(profile_name))
          found.push_back(NM_REMOTE_CONNECTION(g_object_ref(c)));
      }))
    return WifiResult::kNotOpen;
  // Every connection with the name is deleted, and the result is kNotFound when there were none.
  // When several deletes fail, the last failure is the one reported.
  WifiResult result = found.empty() ? WifiResult::kNotFound : WifiResult::kOk;
  for (NMRemoteConnection* connection : found) {
    const WifiResult one = DeleteConnection(connection);
    if (one != WifiResult::kOk) result = one;
    Invoke([connection] { g_object_unref(connection); });
  }
  return result;
}

WifiResult NmWifiNetworks::Connect(const std::string& interface, const std::string& profile_name,
                                   Dot11BssType bss_type) {
  (void)bss_type;  // the stored profile carries its mode
  bool known_profile = true;
  const WifiResult result = AwaitOnDevice(
      interface,
      [&](NMDevice* device, GAsyncReadyCallback done, gpointer data) {
        // The profile is looked up on the loop thread. When it is missing, the request completes
        // with a null source and the kNoInterface that follows is turned into kNotFound below.
        auto connections = FindConnections(profile_name);
        if (connections.empty()) {
          known_profile = false;
          done(nullptr, nullptr, data);
          return;
        }
        // Recorded under the interface id, which is the device path OnStateChanged looks up, so a
        // failure before activation can still name the profile.
        connecting_[interface] = profile_name;
        // The first connection with the name is activated. kOk means the daemon accepted the
        // activation; whether it connected arrives later as a notification.
        nm_client_activate_connection_async(client_, NM_CONNECTION(connections.front()), device, nullptr, nullptr, done,
                                            data);
      },
      [](GObject* source, GAsyncResult* result) {
        NMActiveConnection* active = nm_client_activate_connection_finish(NM_CLIENT(source), result, nullptr);
        if (!active) return WifiResult::kRefused;
        g_object_unref(active);
        return WifiResult::kOk;
      });
  // known_profile is written on the loop thread before the promise is set, so it is settled here
  // whenever the answer arrived.
  return known_profile ? result : WifiResult::kNotFound;
}

WifiResult NmWifiNetworks::Disconnect(const std::string& interface) {
  return AwaitOnDevice(
      interface,
      [](NMDevice* device, GAsyncReadyCallback done, gpointer data) {
        nm_device_disconnect_async(device, nullptr, done, data);
      },
      [](GObject* source, GAsyncResult* result) {
        return nm_device_disconnect_finish(NM_DEVICE(source), result, nullptr) ? WifiResult::kOk : WifiResult::kRefused;
      });
}

WifiResult NmWifiNetworks::QueryState(const std::string& interface, WifiInterfaceState* state) {
  WifiResult result = WifiResult::kNoInterface;
  if (!Invoke([&] {
        if (NMDevice* device = FindDevice(interface)) {
          *state = InterfaceState(nm_device_get_state(device));
          result = WifiResult::kOk;
        }
      }))
    return WifiResult::kNotOpen;
  return result;
}

WifiResult NmWifiNetworks::Ipv4Address(const std::string& interface, std::string* address, std::string* gateway) {
  address->clear();
  gateway->clear();
  WifiResult result = WifiResult::kNoInterface;
  if (!Invoke([&] {
        NMDevice* device = FindDevice(interface);
        if (!device) return;
        result = WifiResult::kOk;
        // A device with no IPv4 configuration still answers kOk with both texts empty.
        NMIPConfig* config = nm_device_get_ip4_config(device);
        if (!config) return;
        GPtrArray* addresses = nm_ip_config_get_addresses(config);
        // Only the first address is reported, and the gateway is read even when the list of
        // addresses is empty.
        if (addresses && addresses->len > 0)
          *address = nm_ip_address_get_address(static_cast<NMIPAddress*>(g_ptr_array_index(addresses, 0)));
        if (const char* gw = nm_ip_config_get_gateway(config)) *gateway = gw;
      }))
    return WifiResult::kNotOpen;
  return result;
}

}  // namespace

// Unlisted reasons keep their number in the text; reason 999, say, gives "The connection failed
// (reason 999).".
std::string WifiReasonText(uint32_t reason) {
  switch (reason) {
    case NM_DEVICE_STATE_REASON_NONE:
      return "The operation succeeded.";
    case NM_DEVICE_STATE_REASON_NOW_MANAGED:
      return "The device is now managed.";
    case NM_DEVICE_STATE_REASON_NOW_UNMANAGED:
      return "The device is no longer managed.";
    case NM_DEVICE_STATE_REASON_CONFIG_FAILED:
      return "The device could not be readied for configuration.";
    case NM_DEVICE_STATE_REASON_IP_CONFIG_UNAVAILABLE:
      return "No IP address could be obtained.";
    case NM_DEVICE_STATE_REASON_IP_CONFIG_EXPIRED:
      return "The IP address lease expired.";
    case NM_DEVICE_STATE_REASON_NO_SECRETS:
      return "The network key is wrong or was not given.";
    case NM_DEVICE_STATE_REASON_SUPPLICANT_DISCONNECT:
      return "The network refused the connection.";
    case NM_DEVICE_STATE_REASON_SUPPLICANT_CONFIG_FAILED:
      return "The security set-up failed.";
    case NM_DEVICE_STATE_REASON_SUPPLICANT_FAILED:
      return "The security service failed.";
    case NM_DEVICE_STATE_REASON_SUPPLICANT_TIMEOUT:
      return "The security exchange timed out.";
    case NM_DEVICE_STATE_REASON_DHCP_START_FAILED:
      return "The address request could not start.";
    case NM_DEVICE_STATE_REASON_DHCP_ERROR:
      return "The address request failed.";
    case NM_DEVICE_STATE_REASON_DHCP_FAILED:
      return "No address was offered.";
    case NM_DEVICE_STATE_REASON_REMOVED:
      return "The network adapter was removed.";
    case NM_DEVICE_STATE_REASON_SLEEPING:
      return "The system is going to sleep.";
    case NM_DEVICE_STATE_REASON_CONNECTION_REMOVED:
      return "The network profile was removed.";
    case NM_DEVICE_STATE_REASON_USER_REQUESTED:
      return "The connection was ended on request.";
    case NM_DEVICE_STATE_REASON_CARRIER:
      return "The link was lost.";
    case NM_DEVICE_STATE_REASON_SSID_NOT_FOUND:
      return "The network is not in range.";
    case NM_DEVICE_STATE_REASON_NEW_ACTIVATION:
      return "Another connection took over.";
    default:
      return "The connection failed (reason " + std::to_string(reason) + ").";
  }
}

// Nothing starts until Open: no thread, context or bus connection exists before then.
std::unique_ptr<WifiNetworks> CreateWifiNetworks() { return std::make_unique<NmWifiNetworks>(); }

}  // namespace platform
