#pragma once
// Keys of the preference store that have a built-in default, with their
// defaults. Only these keys are read back from the settings file at start-up.
#include <cstddef>

struct PreferenceDefault {
  const wchar_t* key;  // Section.Key
  const char* value;   // UTF-8
};

// Defaults computed at start-up rather than stored here.
inline constexpr const wchar_t kComputerNameKey[] = L"TOVANA_PREFER.MYHOSTNAME";
inline constexpr const wchar_t kPageToBackKey[] = L"TOVANA.PAGE_TO_BACK";

// Built-in keys and client identities moved into settings, so that they can
// be replaced without a new build. Their values are never written to a log.
inline constexpr const wchar_t kTokenKeySetting[] = L"Keys.UgcTokenKey";
inline constexpr const wchar_t kDeviceInfoKeySetting[] = L"Keys.DeviceInfoKey";
inline constexpr const wchar_t kStreamKeySetting[] = L"Keys.StreamKey";
inline constexpr const wchar_t kGoogleClientIdSetting[] = L"Keys.GoogleClientId";
inline constexpr const wchar_t kGoogleClientSecretSetting[] = L"Keys.GoogleClientSecret";
inline constexpr const wchar_t kChecksumWordSetting[] = L"Keys.ReceiverChecksumWord";
// Where the Google sign-in sends the browser and exchanges the code.
inline constexpr const wchar_t kGoogleAuthEndpointSetting[] = L"SignIn.GoogleAuthEndpoint";
inline constexpr const wchar_t kGoogleTokenEndpointSetting[] = L"SignIn.GoogleTokenEndpoint";

// Base URLs of the maker's web services, one setting per service and server
// environment: "Servers.<service>" for the product environment and
// "Servers.<service>Alpha", "...Dev", "...Pre" for the test environments.
// Services: WebSite, SignIn, Notes, Cloud (HTTPS), SchemaPush (the cloud's
// plain HTTP service) and Api.
inline constexpr const wchar_t kServerSettingSection[] = L"Servers.";
// CA bundle (PEM file) that the maker's services are verified against in
// place of the system's; empty: the system's.
inline constexpr const wchar_t kServerCaFileSetting[] = L"Servers.CaFile";

// The application's own origin host, on which the product's "tovana" and
// "https" scheme handlers answer (a host name of our own domain).
inline constexpr const wchar_t kOwnOriginHostSetting[] = L"Tovana.OwnOriginHost";

// The Windows version code that version-dependent behaviour follows (see
// SysInfo::GetWindowsVersion); set it to walk an older system's branches.
inline constexpr const wchar_t kWindowsVersionSetting[] = L"Platform.WindowsVersion";

// The product's own keys, in insertion order, followed by the settings above.
extern const PreferenceDefault kPreferenceDefaults[];
extern const std::size_t kPreferenceDefaultCount;
// How many of them are the product's own keys (the rest are the settings above).
inline constexpr std::size_t kProductPreferenceCount = 38;
