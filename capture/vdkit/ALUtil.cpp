/*
 * Gives the kit its support routines. A debug print is gated by a process-wide level mask and
 * rewrites the Windows-style wide format letters for the C library, then prefixes each line with
 * the process and thread ids. A start banner is printed. Numeric values are read and written in a
 * key store addressed by wide paths, which are converted to UTF-8 for the platform KeyStore. Fault
 * codes are named, a guarded frame handler is reported, and rectangles are merged with clamping.
 * The mask starts at 0, so nothing is printed until ALUtilDebugLevelLoad reads a nonzero value.
 */
#include "capture/vdkit/ALUtil.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cwchar>
#include <thread>
#include <vector>

#include "core/string_util.h"
#include "platform/debug_output.h"
#include "platform/key_store.h"

std::atomic<uint32_t> DebugLevelAL{0};

namespace {

// The size of the first formatting buffer, and also the upper bound on a printed line, terminator
// included.
constexpr size_t kPrintBuffer = 4096;
const wchar_t kServicesKey[] = L"SYSTEM\\CurrentControlSet\\Services\\";
const wchar_t kServiceName[] = L"zuvevaruvService";
const wchar_t kMonitorAssignment[] = L"MonitorAssignment";

// The kit's texts use the Windows wide-format letters (%s wide, %S narrow,
// %c wide, %C narrow); the C library reads %s and %c as narrow. Rewrites the
// format to the C library's letters.
std::wstring PortableFormat(const wchar_t* format) {
  std::wstring out;
  // Examples: L"%s" becomes L"%ls", L"%S" becomes L"%s", L"%-8C" becomes L"%-8c", L"%ws" becomes
  // L"%ls", L"%d" and L"%%" are unchanged.
  for (const wchar_t* p = format; *p; ++p) {
    out += *p;
    if (*p != L'%') continue;
    ++p;
    if (*p == L'%') {
      out += *p;
      continue;
    }
    // Flags, width and precision pass unchanged.
    while (*p && std::wcschr(L"-+ #0123456789.*", *p)) out += *p++;
    // A lone '%' at the end of the format ends the copy here, so the pointer never moves past the
    // terminator.
    if (!*p) break;
    // A letter with an explicit size prefix, such as %ls or %hs, is copied as written.
    const bool sized = *p == L'l' || *p == L'h' || *p == L'w';
    if (!sized && (*p == L's' || *p == L'c')) {
      out += L'l';
      out += *p;
    } else if (!sized && (*p == L'S' || *p == L'C')) {
      // Lowers the letter, so a narrow argument meets the C library's narrow conversion.
      out += wchar_t(*p - L'A' + L'a');
    } else if (*p == L'w') {
      out += L'l';
    } else {
      out += *p;
    }
  }
  return out;
}

std::wstring FormatV(const wchar_t* format, va_list args) {
  const std::wstring portable = PortableFormat(format);
  std::vector<wchar_t> buffer(kPrintBuffer);
  for (;;) {
    va_list copy;
    va_copy(copy, args);
    // Formats from a copy of the list, because a va_list that has been used cannot be read again
    // on the retry.
    const int n = std::vswprintf(buffer.data(), buffer.size(), portable.c_str(), copy);
    va_end(copy);
    if (n >= 0) return std::wstring(buffer.data(), size_t(n));
    // Too long (or a conversion the library refuses): a bigger buffer, up to
    // a bound past which the text is cut anyway.
    if (buffer.size() >= 16 * kPrintBuffer) return std::wstring(buffer.data(), std::wcslen(buffer.data()));
    buffer.resize(buffer.size() * 2);
    // Resizing fills the new characters with zeros, and this clears the first one too, so the
    // string found after a failure ends inside the buffer.
    buffer[0] = 0;
  }
}

void Print(const std::wstring& message) {
  wchar_t prefix[32];
  std::swprintf(prefix, 32, L"AL [%04d:%04d]:", int(getpid()), int(syscall(SYS_gettid)));
  std::wstring line = prefix + message;
  // One buffer of 4096 wide characters, its last one the terminator.
  if (line.size() > kPrintBuffer - 1) line.resize(kPrintBuffer - 1);
  platform::DebugOutput(WideToUtf8(line));
}

platform::KeyStore Store() { return platform::KeyStore(); }

}  // namespace

void ALUtilDebugPrint(uint32_t level, const wchar_t* format, ...) {
  // Levels are tested as bit masks; AL_LEVEL_BANNER has every bit set and prints whenever the mask
  // is nonzero, while AL_LEVEL_ERROR needs bit 0.
  if ((level & DebugLevelAL.load(std::memory_order_relaxed)) == 0) return;
  va_list args;
  va_start(args, format);
  const std::wstring message = FormatV(format, args);
  va_end(args);
  Print(message);
}

void ALUtilDebugLevelLoad() {
  const std::wstring path = std::wstring(kServicesKey) + kServiceName;
  ALRegKey key;
  const uint32_t error = ALUtilRegistryKeyOpen(path.c_str(), &key);
  if (error != 0) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALUtilRegistryValueGet RegOpenKeyEx failed! %s %d\n", path.c_str(), int(error));
    return;
  }
  uint32_t mask = 0;
  // The mask changes only when the value is read successfully; a missing key or value leaves the
  // earlier mask in place.
  if (ALUtilRegistryValueGet(L"DebugLevelAL", &mask, &key)) DebugLevelAL.store(mask);
}

void ALUtilBannerPrint() {
  // Returns early when the mask is 0, which skips even the clock read.
  if (DebugLevelAL.load() == 0) return;
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  static const wchar_t* const kArt[] = {
      L"     _       _                   _                 __ _   \n",
      L"  __| | __ _| |_ _ __ ___  _ __ (_) ___ ___  ___  / _| |_ \n",
      L" / _` |/ _` | __| '__/ _ \\| '_ \\| |/ __/ __|/ _ \\| |_| __|\n",
      L"| (_| | (_| | |_| | | (_) | | | | | (__\\__ \\ (_) |  _| |_ \n",
      L" \\__,_|\\__,_|\\__|_|  \\___/|_| |_|_|\\___|___/\\___/|_|  \\__|\n",
  };
  // Each art line goes through the %s conversion, so the backslashes and percent-free text pass
  // through without being read as format.
  for (const wchar_t* line : kArt) ALUtilDebugPrint(AL_LEVEL_BANNER, L"%s", line);
  const std::wstring rule = L" " + std::wstring(64, L'-') + L"\n";
  ALUtilDebugPrint(AL_LEVEL_BANNER, L"%s", rule.c_str());
  ALUtilDebugPrint(AL_LEVEL_BANNER, L"| datronicsoft v3DDK Service API\n");
  ALUtilDebugPrint(AL_LEVEL_BANNER, L"| Build: %S %S\n", "Oct 16 2020", "15:29:24");
  // tm_mon counts from 0 and tm_year from 1900, hence the corrections.
  ALUtilDebugPrint(AL_LEVEL_BANNER, L"| Call:  %.02d.%.02d. %d  %.02d:%.02d:%.02d\n", local.tm_mon + 1, local.tm_mday,
                   local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec);
  ALUtilDebugPrint(AL_LEVEL_BANNER, L"%s", rule.c_str());
}

uint32_t ALUtilRegistryKeyOpen(const wchar_t* path, ALRegKey* key) {
  const uint32_t error = Store().KeyExists(WideToUtf8(path));
  key->path = path;
  // The path is stored even when the key is missing; open tells the caller whether it exists.
  key->open = error == 0;
  return error;
}

bool ALUtilRegistryValueGet(const wchar_t* valueName, uint32_t* data, ALRegKey* key) {
  uint32_t value = 0;
  const uint32_t error = Store().GetNumber(WideToUtf8(key->path), WideToUtf8(valueName), &value);
  // Marked closed whatever the outcome, as the header promises; data is written only on success.
  key->open = false;
  if (error == 0) {
    *data = value;
    return true;
  }
  // A missing value gets its own message; any other error prints its number.
  if (error == platform::kKeyStoreNotFound) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALUtilRegistryValueGet RegQueryValueExW failed! %s ERROR_FILE_NOT_FOUND\n",
                     valueName);
  } else {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALUtilRegistryValueGet RegQueryValueExW failed! %s %d\n", valueName, int(error));
  }
  return false;
}

bool ALUtilPrivateRegistryKeyCreateWithEveryoneAccess(const wchar_t* path, ALRegKey* key) {
  const uint32_t error = Store().CreateKey(WideToUtf8(path));
  if (error != 0) {
    ALUtilDebugPrint(AL_LEVEL_ERROR,
                     L"ALUtilPrivateRegistryKeyCreateWithEveryoneAccess  RegCreateKeyExW failed! %s %d\n", path,
                     int(error));
    return false;
  }
  // On failure the key is left untouched.
  key->path = path;
  key->open = true;
  return true;
}

bool ALUtilRegistryValueSet(const wchar_t* path, uint32_t data) {
  ALUtilDebugPrint(AL_LEVEL_IOCTL, L"ALUtilRegistryValueSet Path: %s Value: %s\n", path, kMonitorAssignment);
  ALRegKey key;
  // The key is created first, so that writing the value does not fail for a missing path.
  if (!ALUtilPrivateRegistryKeyCreateWithEveryoneAccess(path, &key)) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALUtilRegistryValueSet RegCreateKeyExW failed! %s\n", path);
    return false;
  }
  const uint32_t error = Store().SetNumber(WideToUtf8(path), WideToUtf8(kMonitorAssignment), data);
  if (error != 0) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALUtilRegistryValueSet RegSetValueExW failed! %s %d\n", kMonitorAssignment,
                     int(error));
  }
  return error == 0;
}

void ALUtilRegistryKeyDelete(const wchar_t* path, const wchar_t* subkey) {
  ALRegKey key;
  // The key is created if absent, so the delete always has a key to work below.
  if (!ALUtilPrivateRegistryKeyCreateWithEveryoneAccess(path, &key)) {
    ALUtilDebugPrint(AL_LEVEL_ERROR,
                     L"ALUtilRegistryKeyDelete ALUtilPrivateRegistryKeyCreateWithEveryoneAccess failed! %s\n",
                     subkey ? subkey : L"");
    return;
  }
  // A null subkey is passed as an empty name.
  const uint32_t error = Store().DeleteTree(WideToUtf8(path), subkey ? WideToUtf8(subkey) : std::string());
  if (error != 0) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALUtilRegistryKeyDelete  RegDeleteTree failed! %s Error:%d\n",
                     subkey ? subkey : L"", int(error));
  }
}

void ALUtilExceptionCodePrint(uint32_t code) {
  static const struct {
    uint32_t code;
    const wchar_t* name;
  } kNames[] = {
      {0x80000001, L"EXCEPTION_GUARD_PAGE"},
      {0x80000002, L"EXCEPTION_DATATYPE_MISALIGNMENT"},
      {0x80000003, L"EXCEPTION_BREAKPOINT"},
      {0x80000004, L"EXCEPTION_SINGLE_STEP"},
      {0x80000029, L"STATUS_UNWIND_CONSOLIDATE"},
      {0xC0000005, L"EXCEPTION_ACCESS_VIOLATION"},
      {0xC0000008, L"EXCEPTION_INVALID_HANDLE"},
      {0xC000001D, L"EXCEPTION_ILLEGAL_INSTRUCTION"},
      {0xC0000025, L"EXCEPTION_NONCONTINUABLE_EXCEPTION"},
      {0xC0000026, L"EXCEPTION_INVALID_DISPOSITION"},
      {0xC000008C, L"EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
      {0xC000008D, L"EXCEPTION_FLT_DENORMAL_OPERAND"},
      {0xC000008E, L"EXCEPTION_FLT_DIVIDE_BY_ZERO"},
      {0xC000008F, L"EXCEPTION_FLT_INEXACT_RESULT"},
      {0xC0000090, L"STATUS_FLOAT_INVALID_OPERATION"},
      {0xC0000091, L"EXCEPTION_FLT_OVERFLOW"},
      {0xC0000092, L"EXCEPTION_FLT_STACK_CHECK"},
      {0xC0000093, L"EXCEPTION_FLT_UNDERFLOW"},
      {0xC0000094, L"EXCEPTION_INT_DIVIDE_BY_ZERO"},
      {0xC0000095, L"EXCEPTION_INT_OVERFLOW"},
      {0xC0000096, L"EXCEPTION_PRIV_INSTRUCTION"},
      {0xC00000FD, L"EXCEPTION_STACK_OVERFLOW"},
  };
  // A linear search over the table; the first matching code is printed.
  for (const auto& entry : kNames) {
    if (entry.code == code) {
      ALUtilDebugPrint(AL_LEVEL_ERROR, L"%s\n", entry.name);
      return;
    }
  }
  // Unknown codes print as a signed number, so any code at or above 0x80000000 shows as negative.
  ALUtilDebugPrint(AL_LEVEL_ERROR, L"EXCEPTION_XXX %d unknown\n", int32_t(code));
}

// Carries the code as an ordinary C++ exception, so ALUtilGuardedRun can catch it by type and
// print its name.
void ALUtilStructuredExceptionTranslate(uint32_t code) { throw ALStructuredException{code}; }

void ALUtilGuardReport(const char* name, bool structured, uint32_t code) {
  if (structured) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"%S failed! STRUCTURED EXCEPTION\n", name);
    ALUtilExceptionCodePrint(code);
  } else {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"%S failed! C++ EXCEPTION\n", name);
  }
  // The pause runs on the reporting thread, so a handler that keeps failing is retried at most
  // about once every 750 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(750));
}

void ALUtilRectUnion(ALRect* rect, const ALRect& other, int32_t width, int32_t height) {
  // Each edge only moves outward, and a moved edge is clamped to the frame. Example: rect
  // {10,10,100,100}, other {-5,20,120,50}, width 110 gives {0,10,110,100}. Edges that do not move
  // are not clamped.
  if (other.left < rect->left) rect->left = other.left < 0 ? 0 : other.left;
  if (other.top < rect->top) rect->top = other.top < 0 ? 0 : other.top;
  if (other.right > rect->right) rect->right = other.right > width ? width : other.right;
  if (other.bottom > rect->bottom) rect->bottom = other.bottom > height ? height : other.bottom;
}
