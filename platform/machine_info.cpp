/*
 * Reads facts about the machine and the user from the kernel, the environment and fixed system
 * paths. Each function stands alone and reports failure as nullopt, "" or empty codes rather than
 * as an error.
 */
#include "platform/machine_info.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "platform/atomic_file.h"

namespace platform {

std::optional<std::string> ReadFirmwareIdentity(const std::string& field) {
  // With no '/' and no leading '.', the name stays inside /sys/class/dmi/id.
  if (field.empty() || field.find('/') != std::string::npos || field[0] == '.') return std::nullopt;
  std::string value;
  if (!ReadWholeFile("/sys/class/dmi/id/" + field, &value)) return std::nullopt;
  if (!value.empty() && value.back() == '\n') value.pop_back();
  return value;
}

std::optional<std::string> HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // The buffer is zeroed and one byte is held back, so the name stays terminated even when
  // gethostname truncates it.
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') return std::nullopt;
  return std::string(name);
}

std::string ExecutablePath() {
  char path[PATH_MAX + 1];
  const ssize_t n = readlink("/proc/self/exe", path, PATH_MAX);
  if (n <= 0) return "";
  // readlink writes no terminator, so the string is built from the returned length.
  return std::string(path, static_cast<size_t>(n));
}

LocaleCodes ParseLocaleName(const std::string& name) {
  // language[_territory][.codeset][@modifier]
  const std::string base = name.substr(0, name.find_first_of(".@"));
  LocaleCodes codes;
  // Example: "de_at.UTF-8@euro" gives base "de_at", language "de" and country "AT"; "C.UTF-8"
  // gives base "C" and two empty codes.
  if (base == "C" || base == "POSIX" || base.empty()) return codes;
  const size_t underscore = base.find('_');
  codes.language = base.substr(0, underscore);
  if (underscore != std::string::npos) codes.country = base.substr(underscore + 1);
  for (char& c : codes.language) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : codes.country) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return codes;
}

LocaleCodes UserLocale() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = getenv(variable);
    // An empty variable is treated as unset, and the next one is tried.
    if (value != nullptr && value[0] != '\0') return ParseLocaleName(value);
  }
  return LocaleCodes{};
}

DnsSdDaemonState QueryDnsSdDaemon() {
  static const char kSocket[] = "/run/avahi-daemon/socket";
  struct stat info {};
  // Installed means the daemon binary exists; running means something accepts connections on its
  // socket. Any failure in between counts as stopped.
  if (stat("/usr/sbin/avahi-daemon", &info) != 0) return DnsSdDaemonState::kNotInstalled;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return DnsSdDaemonState::kStopped;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, kSocket, sizeof kSocket);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected ? DnsSdDaemonState::kRunning : DnsSdDaemonState::kStopped;
}

}  // namespace platform
