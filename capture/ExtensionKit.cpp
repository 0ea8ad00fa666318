#include "capture/ExtensionKit.h"

ExtensionKit* ExtensionKit::GetInstance() {
  static ExtensionKit instance;
  return &instance;
}

void ExtensionKit::AddListener(IExtensionKitListener* listener) {
  std::lock_guard<std::mutex> lock(m_listenersMutex);
  m_listeners.push_back(listener);
}

std::vector<IExtensionKitListener*> ExtensionKit::Listeners() const {
  std::lock_guard<std::mutex> lock(m_listenersMutex);
  return m_listeners;
}
