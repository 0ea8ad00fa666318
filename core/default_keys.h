#pragma once
// Built-in keys. Each is the default of a setting of the same value; callers
// read the setting, and none of these is ever logged.

// AES-256 key (32 ASCII decimal digits, used in ECB mode) of the encrypted
// device information sent to the maker's cloud and to receivers. The value
// is configuration shared with the cloud service.
inline constexpr char kDeviceInfoAesKey[] = "31415926535897932384626433832795";
static_assert(sizeof(kDeviceInfoAesKey) - 1 == 32, "the device-information key is AES-256");
