/*
 * Opens, closes and drives one control device. Create hands the path to the injected opener and
 * keeps the device, its path and a status text. Destroy drops the device, and Control runs one I/O
 * control, giving the caller the byte count and error number.
 */
#include "capture/vdkit/ALDeviceBase.h"

#include "capture/vdkit/ALUtil.h"
#include "core/string_util.h"

ALDeviceBase::ALDeviceBase(ALDeviceOpener opener) : m_Opener(std::move(opener)) {}

ALDeviceBase::~ALDeviceBase() = default;

bool ALDeviceBase::Create(const wchar_t* path) {
  // A second Create on an open device is refused rather than replacing it.
  if (m_hDevice) return false;
  std::unique_ptr<platform::VddControlDevice> device;
  const uint32_t error = m_Opener(path, &device);
  // Success needs both a zero error and a device; a zero error with no device falls through to the
  // failure path.
  if (error == 0 && device) {
    m_hDevice = std::move(device);
    m_DevicePath = path;
    m_Status = L"Open.";
    return true;
  }
  ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALDeviceBase::Create CreateFile failed! %s GetLastErrorReturned: %d\n", path,
                   int(error));
  const std::string text = platform::SystemErrorText(error);
  // The status falls back to a fixed text when the system has no text for the error.
  m_Status = text.empty() ? L"Open error!" : Utf8ToWide(text);
  return false;
}

bool ALDeviceBase::Destroy() {
  if (!m_hDevice) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALDeviceBase::Destroy error already closed!\n");
    return false;
  }
  m_hDevice.reset();
  m_Status = L"Closed.";
  return true;
}

bool ALDeviceBase::Control(const wchar_t* name, uint32_t code, const void* in, uint32_t inSize, void* out,
                           uint32_t outSize, uint32_t* returned, uint32_t* error, bool logFailure) {
  uint32_t done = 0;
  // With no device open, no call is made and the invalid-handle error is reported, so callers see
  // the same failure path as a failed control.
  const uint32_t result = m_hDevice ? m_hDevice->Ioctl(code, static_cast<const uint8_t*>(in), inSize,
                                                       static_cast<uint8_t*>(out), outSize, &done)
                                    : platform::vdd_error::kInvalidHandle;
  if (returned) *returned = done;
  if (error) *error = result;
  if (result == 0) return true;
  // Turning logFailure off lets a caller that accepts some errors log on its own terms, as
  // IoctlMonitorPlug does.
  if (logFailure)
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"%s DeviceIoControl failed! GetLastErrorReturned: %d\n", name, int(result));
  return false;
}
