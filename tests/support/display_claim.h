#pragma once
// The display number of one of a test's own X servers, claimed under a lock
// held while the claim lives. Every test server takes its number here, never
// from the server itself (-displayfd): a server's abstract socket belongs to
// its network namespace, but its socket file in /tmp/.X11-unix (which
// WebKit's sandboxed web process connects through) is shared with every
// namespace of the machine, so a server of another namespace may hold a
// number that looks free from here. The claim takes a number no socket file
// names, under a lock every test server takes, from a range the machine's
// own servers never reach.
namespace testsupport {

class DisplayClaim {
 public:
  DisplayClaim();
  ~DisplayClaim();
  DisplayClaim(const DisplayClaim&) = delete;
  DisplayClaim& operator=(const DisplayClaim&) = delete;

  // -1 when no number was free.
  int number() const { return number_; }
  // Removes the socket and lock files that this number's server left when
  // it was killed, so that the number is free again once the claim ends.
  void RemoveKilledServerFiles() const;

 private:
  int lock_fd_ = -1;
  int number_ = -1;
};

}  // namespace testsupport
