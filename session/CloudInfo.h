#pragma once
// Tells a connected receiver about this sender (the application information
// upload) and uploads subtitle files for the receiver's player.
#include <mutex>
#include <string>

#include "core/Sysinfo.h"
#include "receiver/ListenerList.h"

class IRemoteControlListener;

class CloudInfo {
 public:
  static constexpr const char kDefaultReceiverBaseUrl[] = "http://192.168.203.1/";
  static constexpr const char kUploadPath[] = "cgi-bin/upload.cgi";

  CloudInfo();
  CloudInfo(const CloudInfo&) = delete;
  CloudInfo& operator=(const CloudInfo&) = delete;

  void SetListeners(ListenerList<IRemoteControlListener>* listeners) { m_listeners = listeners; }

  void SetCloudBaseUrl(const std::string& url);
  std::string GetCloudBaseUrl() const;
  void SetReceiverBaseUrl(const std::string& url);
  std::string GetReceiverBaseUrl() const;
  void SetDeviceId(const std::string& id);
  void SetFirmwareVersion(const std::string& version);
  void SetModelWord(const std::string& word);
  std::string GetModelWord() const;

  // Thread body: posts the application information as "appInfo.json".
  void UploadThread();
  std::string BuildAppInfo();
  std::string BuildDeviceInfo();
  // "" when the given JSON text or a template cannot be parsed.
  std::string BuildReceiverInfo(const std::string& webVideoJson);
  // Base64 of AES-256-ECB under the device-information key.
  std::string EncryptText(const std::string& text);
  std::string WrapEncryptedData(const std::string& text);
  // Posts the file as "ovsubtitle" + its extension; nothing without a '.'.
  void UploadSubtitle(const std::wstring& path);

 private:
  SysInfo m_sysInfo;
  ListenerList<IRemoteControlListener>* m_listeners = nullptr;
  mutable std::mutex m_lock;  // guards the texts below
  std::string m_cloudBaseUrl;
  std::string m_receiverBaseUrl = kDefaultReceiverBaseUrl;
  std::string m_deviceId;
  std::string m_firmwareVersion;
  std::string m_modelWord = "tovana";
  std::string m_macAddress;
  std::string m_receiverMacAddress;
  std::string m_receiverFirmwareVersion;
};
