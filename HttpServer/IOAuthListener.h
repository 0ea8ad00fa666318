#pragma once
// What the sign-in redirect pages report to the cloud sign-in code. The page
// handlers implement it; they sit above this server and register themselves
// on the sign-in server's plain handler.
#include <string>

class IOAuthListener {
 public:
  virtual void OnAuthCode(std::string code) = 0;
  virtual void OnAuthError(std::string error) = 0;
  virtual void OnAuthDone(std::string what) = 0;

 protected:
  ~IOAuthListener() = default;
};
