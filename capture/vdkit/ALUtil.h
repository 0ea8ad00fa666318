#pragma once
// The virtual-display kit's own small utility layer: a wide debug print
// switched by a level mask, a start banner, numbered values in the key store,
// names of fault codes and the rectangle union of the frame queues.
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/vdd_rect.h"

// Bits of the print levels the kit uses.
constexpr uint32_t AL_LEVEL_ERROR = 1;
constexpr uint32_t AL_LEVEL_THREAD = 2;
constexpr uint32_t AL_LEVEL_WAIT = 3;
constexpr uint32_t AL_LEVEL_SWAPCHAIN = 4;
constexpr uint32_t AL_LEVEL_EVENT_RING = 8;
constexpr uint32_t AL_LEVEL_PNP = 16;
constexpr uint32_t AL_LEVEL_RENDER = 32;
constexpr uint32_t AL_LEVEL_IOCTL = 64;
constexpr uint32_t AL_LEVEL_BANNER = 0xFFFFFFFFu;

// Process-wide print mask, 0 (silent) until ALUtilDebugLevelLoad. Kit
// threads read it while the API may reload it.
extern std::atomic<uint32_t> DebugLevelAL;

// Left, top, right, bottom, each int32: the rectangle the drivers report.
using ALRect = platform::VddRect;

// An open key of the key store: the path it names.
struct ALRegKey {
  std::wstring path;
  bool open = false;
};

// Prints one wide line when `level` shares a bit with the mask. The format
// follows the Windows wide conventions the kit's texts are written in: %s a
// wide string, %S a narrow one.
void ALUtilDebugPrint(uint32_t level, const wchar_t* format, ...);

// Reads the mask from the service key's value `DebugLevelAL`.
void ALUtilDebugLevelLoad();
void ALUtilBannerPrint();

// Opens an existing key of the store; 0 or the store's error number.
uint32_t ALUtilRegistryKeyOpen(const wchar_t* path, ALRegKey* key);
// Reads a 32-bit value of an open key, and always closes the key.
bool ALUtilRegistryValueGet(const wchar_t* valueName, uint32_t* data, ALRegKey* key);
// Writes `MonitorAssignment` below `path`, creating the key.
bool ALUtilRegistryValueSet(const wchar_t* path, uint32_t data);
// Deletes `subkey` below `path`; null deletes everything below the key.
void ALUtilRegistryKeyDelete(const wchar_t* path, const wchar_t* subkey);
// Creates (or opens) a key of the store. The store file is the user's own
// (mode 0600): no key is ever opened up to other users.
bool ALUtilPrivateRegistryKeyCreateWithEveryoneAccess(const wchar_t* path, ALRegKey* key);

void ALUtilExceptionCodePrint(uint32_t code);

// A fault code raised as an ordinary exception inside a guarded handler.
struct ALStructuredException {
  uint32_t code;
};
// Raises `code` as an ALStructuredException (the translator's role).
[[noreturn]] void ALUtilStructuredExceptionTranslate(uint32_t code);

// Runs one frame handler under the kit's guard: a fault code or any other
// exception is printed with the handler's name, followed by a 750 ms pause;
// the calling thread goes on. True when the handler ran through.
template <typename Handler>
bool ALUtilGuardedRun(const char* name, Handler handler);

// Widens `rect` by `other`, keeping the widened edges within 0..width and
// 0..height.
void ALUtilRectUnion(ALRect* rect, const ALRect& other, int32_t width, int32_t height);

// The guard's two reports, for ALUtilGuardedRun.
void ALUtilGuardReport(const char* name, bool structured, uint32_t code);

template <typename Handler>
bool ALUtilGuardedRun(const char* name, Handler handler) {
  try {
    handler();
    return true;
  } catch (const ALStructuredException& e) {
    ALUtilGuardReport(name, true, e.code);
  } catch (...) {
    ALUtilGuardReport(name, false, 0);
  }
  return false;
}
