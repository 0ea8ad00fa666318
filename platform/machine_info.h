#pragma once
// Who and where the program runs: firmware identity, host name, the running
// executable and the user's locale.
#include <optional>
#include <string>

namespace platform {

// A firmware identity field of /sys/class/dmi/id ("sys_vendor",
// "product_name", ...) without its final line break; nullopt when the field
// is missing or unreadable (many virtual machines have none).
std::optional<std::string> ReadFirmwareIdentity(const std::string& field);

// The host name (gethostname); nullopt when it cannot be read or is empty.
std::optional<std::string> HostName();

// Absolute path of the running executable (/proc/self/exe); "" when unknown.
std::string ExecutablePath();

struct LocaleCodes {
  std::string language;  // ISO 639, lower case ("de")
  std::string country;   // ISO 3166, upper case ("AT"); "" when none
};

// Codes of a POSIX locale name such as "de_AT.UTF-8@euro"; the C and POSIX
// locales (with or without a code set) give two empty codes.
LocaleCodes ParseLocaleName(const std::string& name);

// The locale that names messages for the user: the first non-empty one of
// LC_ALL, LC_MESSAGES and LANG.
LocaleCodes UserLocale();

// State of the DNS-SD daemon of the machine (avahi-daemon, reached through
// its control socket).
enum class DnsSdDaemonState { kNotInstalled, kRunning, kStopped };
DnsSdDaemonState QueryDnsSdDaemon();

}  // namespace platform
