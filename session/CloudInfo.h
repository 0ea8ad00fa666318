#pragma once
// Tells a connected receiver about this sender (the application information
// upload) and uploads subtitle files for the receiver's player.
#include <mutex>
#include <string>
#include <vector>

#include "receiver/EngineLinks.h"

class HttpCancel;

class CloudInfo final : public IInfoReporterLink {
 public:
  static constexpr const char kDefaultReceiverBaseUrl[] = "http://192.168.203.1/";
  static constexpr const char kUploadPath[] = "cgi-bin/upload.cgi";

  // What the reporter knows, written by the control engine and read by the
  // upload threads: always read whole, as a copy.
  struct State {
    std::string cloudBaseUrl;
    ReceiverFacts receiver{std::string(), kDefaultReceiverBaseUrl, std::string(), "tovana"};
    std::string receiverMacAddress;
    std::string receiverFirmwareVersion;
  };

  // Opens nothing: the machine's adapters are read when a document is built.
  CloudInfo() = default;
  CloudInfo(const CloudInfo&) = delete;
  CloudInfo& operator=(const CloudInfo&) = delete;

  State GetState() const;
  void SetCloudBaseUrl(const std::string& url) override;
  void SetReceiver(const ReceiverFacts& receiver) override;
  void SetReceiverBaseUrl(const std::string& url) override;

  // Thread body: posts the application information as "appInfo.json".
  void UploadThread() override;
  std::string BuildAppInfo();
  std::string BuildDeviceInfo();
  // "" when the given JSON text or a template cannot be parsed.
  std::string BuildReceiverInfo(const std::string& webVideoJson);
  // Base64 of AES-256-ECB under the device-information key.
  std::string EncryptText(const std::string& text);
  std::string WrapEncryptedData(const std::string& text);
  // Posts the file as "ovsubtitle" + its extension; nothing without a '.'.
  void UploadSubtitle(const std::wstring& path) override;
  // A stopped upload fails as a cancelled post does (libcurl's "aborted").
  void StopUploads(Uploads kind) override;
  void ResumeUploads(Uploads kind) override;

 private:
  // The uploads of one kind under way, each by its own cancel (a cancel
  // stays cancelled, so a stop ends only those it finds), and the stops in
  // force.
  struct UnderWay {
    std::vector<HttpCancel*> uploads;
    int stops = 0;
  };
  class Upload;
  UnderWay& UploadsOf(Uploads kind);  // under m_uploadsLock

  mutable std::mutex m_lock;
  State m_state;  // under m_lock
  std::mutex m_uploadsLock;
  UnderWay m_appInfoUploads;   // under m_uploadsLock
  UnderWay m_subtitleUploads;  // under m_uploadsLock
};
