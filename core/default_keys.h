#pragma once
// Built-in keys. Each is the default of a setting of the same value; callers
// read the setting, and none of these is ever logged.

// AES-256 key (32 ASCII decimal digits, used in ECB mode) of the encrypted
// device information sent to the maker's cloud and to receivers. The value
// is configuration shared with the cloud service.
inline constexpr char kDeviceInfoAesKey[] = "31415926535897932384626433832795";
static_assert(sizeof(kDeviceInfoAesKey) - 1 == 32, "the device-information key is AES-256");

// Scrambling key (8 ASCII decimal digits) of the stored cloud token: its
// bytes are XORed with this key repeated, then Base64-encoded. One value for
// the token's writer and every reader.
inline constexpr char kUgcTokenXorKey[] = "47190352";
static_assert(sizeof(kUgcTokenXorKey) - 1 == 8, "the token key has eight digits");

// AES-256 key (32 upper-case letters and digits) under which a screen-share
// stream key travels to the receiver. Shared with the receivers' firmware.
inline constexpr char kStreamAesKey[] = "Q7M2X9K4T1B8R5W3N6Z0C2V7H4L9P1D5";
static_assert(sizeof(kStreamAesKey) - 1 == 32, "the stream key is AES-256");

// Word of four lower-case letters that signs a receiver's identity towards
// the maker's web services (the advertisement query, the cloud bridge): the
// MD5 of the device identifier, a TAB and this word. The services use the
// same word.
inline constexpr char kReceiverChecksumWord[] = "tvna";
static_assert(sizeof(kReceiverChecksumWord) - 1 == 4, "the checksum word has four letters");
