#include "OvScreen/OvScreenService.h"

#include "receiver/BonjourImp.h"

OvScreenService* OvScreenService::GetInstance() {
  static OvScreenService* instance = new OvScreenService();
  return instance;
}

OvScreenService::OvScreenService() : m_bonjour(std::make_unique<BonjourImp>()) {}

OvScreenService::~OvScreenService() = default;

BonjourImp& OvScreenService::Bonjour() {
  std::lock_guard<std::mutex> lock(m_lock);
  if (!m_ready) m_ready = m_bonjour->Init();
  return *m_bonjour;
}

int OvScreenService::ConnectToDevice(const std::string& name) {
  if (name.empty()) return -1;
  for (const auto& record : Bonjour().GetServiceList()) {
    if (record.m_name != name) continue;
    // Found: the screen-share link that takes the record over is made by the
    // screen-share transmitter; until it exists the connect cannot be made.
    return -1;
  }
  return -1;
}

void OvScreenService::StopBrowse() { Bonjour().StopBrowse(); }

void OvScreenService::ClearBrowseCallback() {
  // The browse callback is the wrapper's; stopping the browse clears it.
  Bonjour().StopBrowse();
}
