#include "brovix/Tovana/cloud/CloudToken.h"

#include <gio/gio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/Logger.h"
#include "core/PreferenceKeys.h"
#include "core/Preferences.h"
#include "core/string_util.h"
#include "platform/atomic_file.h"

namespace tovana {
namespace {

constexpr wchar_t kLegacySetting[] = L"Settings.UgcToken";

constexpr char kSecrets[] = "org.freedesktop.secrets";
constexpr char kServicePath[] = "/org/freedesktop/secrets";
constexpr char kServiceInterface[] = "org.freedesktop.Secret.Service";
constexpr char kDefaultCollection[] = "/org/freedesktop/secrets/aliases/default";
constexpr int kCallTimeoutMs = 30000;

// The Secret Service's D-Bus interface on a session-bus connection of our
// own (GIO's shared connection would stay on the first bus it met and end
// the program when that bus goes), with a session of the "plain" algorithm:
// the secret travels unencrypted over the local bus, as between any keyring
// client and its daemon. Closes both when it goes. False when there is no
// session bus or no keyring on it.
class Keyring {
 public:
  Keyring() {
    const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) return;
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus_) {
      Warn("no session bus", error);
      return;
    }
    GVariant* reply = Call(kServicePath, kServiceInterface, "OpenSession",
                           g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
    if (!reply) return;
    GVariant* output = nullptr;
    const gchar* session = nullptr;
    g_variant_get(reply, "(v&o)", &output, &session);
    session_ = session;
    g_variant_unref(output);
    g_variant_unref(reply);
  }
  ~Keyring() {
    if (!session_.empty()) Unref(Call(session_.c_str(), "org.freedesktop.Secret.Session", "Close", nullptr, "()"));
    if (bus_) {
      g_dbus_connection_close_sync(bus_, nullptr, nullptr);
      g_object_unref(bus_);
    }
  }
  Keyring(const Keyring&) = delete;
  Keyring& operator=(const Keyring&) = delete;

  explicit operator bool() const { return !session_.empty(); }

  // Found: true with the token in `token`. `answered` is false when the
  // keyring could not be asked (or keeps the token locked).
  bool Lookup(std::string* token, bool* answered) {
    std::vector<std::string> items;
    *answered = Search(&items);
    if (!*answered || items.empty()) return false;
    GVariant* reply = Call(kServicePath, kServiceInterface, "GetSecrets",
                           g_variant_new("(@aoo)", Paths(items), session_.c_str()), "(a{o(oayays)})");
    if (!reply) return *answered = false;
    GVariantIter* secrets = nullptr;
    g_variant_get(reply, "(a{o(oayays)})", &secrets);
    const gchar* path = nullptr;
    GVariant* secret = nullptr;
    bool found = false;
    if (g_variant_iter_next(secrets, "{&o@(oayays)}", &path, &secret)) {
      GVariant* value = g_variant_get_child_value(secret, 2);
      gsize length = 0;
      const auto* bytes = static_cast<const char*>(g_variant_get_fixed_array(value, &length, 1));
      token->assign(bytes ? bytes : "", length);
      found = true;
      g_variant_unref(value);
      g_variant_unref(secret);
    }
    g_variant_iter_free(secrets);
    g_variant_unref(reply);
    return found;
  }

  // Into the default collection, replacing the one before. A collection
  // that would need the user to unlock it (a prompt) counts as a failure.
  bool Store(const std::string& token) {
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Label",
                          g_variant_new_string("Tovana cloud sign-in"));
    g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Attributes", Attributes());
    GVariant* secret = g_variant_new("(o@ay@ays)", session_.c_str(), Bytes(""), Bytes(token), "text/plain");
    GVariant* reply = Call(kDefaultCollection, "org.freedesktop.Secret.Collection", "CreateItem",
                           g_variant_new("(a{sv}@(oayays)b)", &properties, secret, TRUE), "(oo)");
    if (!reply) return false;
    const gchar *item = nullptr, *prompt = nullptr;
    g_variant_get(reply, "(&o&o)", &item, &prompt);
    const bool stored = std::string(item) != "/";
    g_variant_unref(reply);
    if (!stored) LOG_INFO("the keyring is locked");
    return stored;
  }

  bool Clear() {
    std::vector<std::string> items;
    if (!Search(&items)) return false;
    bool cleared = true;
    for (const std::string& item : items) {
      GVariant* reply = Call(item.c_str(), "org.freedesktop.Secret.Item", "Delete", nullptr, "(o)");
      cleared = cleared && reply;
      Unref(reply);
    }
    return cleared;
  }

 private:
  // The unlocked items of ours; false when the keyring did not answer or
  // keeps one locked.
  bool Search(std::vector<std::string>* items) {
    GVariant* reply =
        Call(kServicePath, kServiceInterface, "SearchItems", g_variant_new("(@a{ss})", Attributes()), "(aoao)");
    if (!reply) return false;
    GVariantIter *unlocked = nullptr, *locked = nullptr;
    g_variant_get(reply, "(aoao)", &unlocked, &locked);
    const gchar* path = nullptr;
    while (g_variant_iter_next(unlocked, "&o", &path)) items->push_back(path);
    const bool any_locked = g_variant_iter_n_children(locked) > 0;
    g_variant_iter_free(unlocked);
    g_variant_iter_free(locked);
    g_variant_unref(reply);
    if (any_locked) LOG_INFO("the keyring keeps the cloud token locked");
    return !any_locked;
  }
  GVariant* Call(const char* path, const char* interface, const char* method, GVariant* args, const char* type) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, kSecrets, path, interface, method, args, G_VARIANT_TYPE(type),
                                                  G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    if (!reply) Warn(method, error);
    return reply;
  }
  static void Unref(GVariant* value) {
    if (value) g_variant_unref(value);
  }
  static GVariant* Attributes() {
    GVariantBuilder attributes;
    g_variant_builder_init(&attributes, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_add(&attributes, "{ss}", "xdg:schema", "org.tovana.Tovana.CloudToken");
    g_variant_builder_add(&attributes, "{ss}", "service", "cloud");
    return g_variant_builder_end(&attributes);
  }
  static GVariant* Bytes(const std::string& bytes) {
    return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
  }
  static GVariant* Paths(const std::vector<std::string>& paths) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("ao"));
    for (const std::string& path : paths) g_variant_builder_add(&list, "o", path.c_str());
    return g_variant_builder_end(&list);
  }
  // The library's message only: it never holds the secret.
  static void Warn(const char* what, GError* error) {
    LOG_INFO(what << (error ? std::string(": ") + error->message : std::string()));
    if (error) g_error_free(error);
  }

  GDBusConnection* bus_ = nullptr;
  std::string session_;  // the open session's object path
};

// Only a regular file of the user's own is the token: a link, a FIFO (which
// would stall the caller, the UI thread among them) or another user's file
// is left alone as if there were none.
bool ReadFileToken(std::string* token) {
  const std::string path = CloudTokenFilePath();
  if (path.empty()) return false;
  const platform::PrivateFile read = platform::ReadPrivateFile(path, token);
  if (read != platform::PrivateFile::kRead && read != platform::PrivateFile::kAbsent)
    LOG_WARN("the cloud token file " << path << " " << platform::PrivateFileText(read) << ": not used");
  return read == platform::PrivateFile::kRead && !token->empty();
}

void RemoveFileToken() {
  const std::string path = CloudTokenFilePath();
  if (!path.empty()) ::unlink(path.c_str());
}

// The scrambled setting of older versions: Base64 of the token XORed with
// the token key.
std::string LegacyToken() {
  Preferences* settings = Preferences::GetInstance();
  const std::string stored = WideToUtf8(settings->Get(kLegacySetting));
  if (stored.empty()) return std::string();
  const std::vector<unsigned char> bytes = Base64Decode(stored.c_str());
  return XorString(std::string(bytes.begin(), bytes.end()), WideToUtf8(settings->Get(kTokenKeySetting)));
}

void ClearLegacyToken() {
  Preferences* settings = Preferences::GetInstance();
  if (!settings->Get(kLegacySetting).empty()) settings->SetUtf8(true, kLegacySetting, "");
}

}  // namespace

std::string CloudTokenFilePath() { return WideToUtf8(Preferences::GetPrivateDataPath(L"cloud_token")); }

std::string LoadCloudToken() {
  std::string token;
  bool answered = false;
  {
    Keyring keyring;
    if (keyring && keyring.Lookup(&token, &answered)) return token;
  }
  if (ReadFileToken(&token)) {
    // Kept in the file while no keyring answered: it moves there now.
    if (answered) SaveCloudToken(token);
    return token;
  }
  token = LegacyToken();
  if (!token.empty()) {
    LOG_INFO("the cloud token moves out of the settings");
    SaveCloudToken(token);
  }
  return token;
}

TokenPlace SaveCloudToken(const std::string& token) {
  Keyring keyring;
  if (token.empty()) {
    if (keyring) keyring.Clear();
    RemoveFileToken();
    ClearLegacyToken();
    return TokenPlace::kNowhere;
  }
  TokenPlace place = TokenPlace::kNowhere;
  if (keyring && keyring.Store(token)) {
    RemoveFileToken();
    place = TokenPlace::kKeyring;
  } else if (platform::ReplaceFileAtomically(CloudTokenFilePath(), token, 0600)) {
    place = TokenPlace::kFile;
  } else {
    LOG_WARN("the cloud token could not be stored");
    return TokenPlace::kNowhere;
  }
  ClearLegacyToken();
  return place;
}

}  // namespace tovana
