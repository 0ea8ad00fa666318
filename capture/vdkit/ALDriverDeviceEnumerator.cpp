/*
 * Answers indexed queries from the interface list read once at construction, so later devices are
 * not seen; both queries return false past the end and leave their out-parameter unchanged.
 */
#include "capture/vdkit/ALDriverDeviceEnumerator.h"

#include "capture/vdkit/ALUtil.h"

ALDriverDeviceEnumerator::ALDriverDeviceEnumerator() : m_Interfaces(platform::VddDeviceInterfaces()) {}

bool ALDriverDeviceEnumerator::Enumerate(uint32_t index, bool* started) {
  if (index >= m_Interfaces.size()) {
    ALUtilDebugPrint(AL_LEVEL_ERROR, L"ALDriverDeviceEnumerator::Enumerate no more items... %d\n", int(index));
    return false;
  }
  *started = (m_Interfaces[index].status & 8) != 0;
  return true;
}

bool ALDriverDeviceEnumerator::SymbolicLinkNameGet(uint32_t index, std::wstring* path) {
  if (index >= m_Interfaces.size()) return false;
  *path = m_Interfaces[index].symbolicLink;
  return true;
}
