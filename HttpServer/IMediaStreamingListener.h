#pragma once
// Media progress as the receiver reports it to the media-file server's
// callbacks; the session hub and the pages listen.
#include <string>

class IMediaStreamingListener {
 public:
  virtual void OnStartPlay() {}
  virtual void OnCurrentTime(int position) { (void)position; }
  virtual void OnTotalTime(int duration) { (void)duration; }
  virtual void OnPlayEnd(int value) { (void)value; }
  virtual void OnPlayError(int code, std::string text) { (void)code, (void)text; }
  virtual void OnMediaFile(std::wstring path) { (void)path; }

 protected:
  ~IMediaStreamingListener() = default;
};
