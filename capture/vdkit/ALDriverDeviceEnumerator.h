#pragma once
// Finds the device interfaces of the indirect-display driver's class
// {017F0AC2-A4DE-4694-ABAD-ACC3E0A159D3} and tells whether the driver runs.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/vdd_device.h"

class ALDriverDeviceEnumerator {
 public:
  // Reads the interface list once, as a device information set would.
  ALDriverDeviceEnumerator();

  // started: the device node's "started" bit (8). False past the end.
  bool Enumerate(uint32_t index, bool* started);
  bool SymbolicLinkNameGet(uint32_t index, std::wstring* path);

 private:
  std::vector<platform::VddDeviceInterface> m_Interfaces;
};
