#pragma once
// The screen-share service: one per process, made on first use. It owns the
// DNS-SD browse of screen-share receivers.
#include <memory>
#include <mutex>
#include <string>

class BonjourImp;

class OvScreenService {
 public:
  static OvScreenService* GetInstance();
  ~OvScreenService();
  OvScreenService(const OvScreenService&) = delete;
  OvScreenService& operator=(const OvScreenService&) = delete;

  // Connects to the browsed receiver of that instance name; -1 when the
  // browse list has none (an empty name matches nothing).
  int ConnectToDevice(const std::string& name);
  // Stops the browse (stopping none only yields an error, which is ignored).
  void StopBrowse();
  void ClearBrowseCallback();

 private:
  OvScreenService();
  std::unique_ptr<BonjourImp> m_bonjour;
};
