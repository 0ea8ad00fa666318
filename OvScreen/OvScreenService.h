#pragma once
// The screen-share service: one per process, made on first use. It owns the
// DNS-SD browse of screen-share receivers, which reaches the mDNS daemon only
// when first used.
#include <memory>
#include <mutex>
#include <string>

#include "receiver/EngineLinks.h"

class BonjourImp;

class OvScreenService final : public IScreenShareLink {
 public:
  static OvScreenService* GetInstance();
  ~OvScreenService();
  OvScreenService(const OvScreenService&) = delete;
  OvScreenService& operator=(const OvScreenService&) = delete;

  // Connects to the browsed receiver of that instance name; -1 when the
  // browse list has none (an empty name matches nothing).
  int ConnectToDevice(const std::string& name) override;
  // Stops the browse (stopping none only yields an error, which is ignored).
  void StopBrowse() override;
  void ClearBrowseCallback() override;

 private:
  OvScreenService();
  // The browse wrapper, checked against the daemon at first use; a daemon
  // that did not answer is asked again at the next use.
  BonjourImp& Bonjour();

  std::mutex m_lock;
  bool m_ready = false;  // under m_lock
  std::unique_ptr<BonjourImp> m_bonjour;
};
