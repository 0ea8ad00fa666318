#pragma once
// The two-entry queue of finished frames between a copy thread and its
// consumer: the frame being consumed (front) and the latest one waiting
// behind it (pending). A newer frame replaces the pending one and takes its
// changed area along, so no change is lost. Holds pointers only; the users
// guard it with their own lock.
#include "capture/vdkit/ALDx11Device.h"

class ALIScreenUpdateQueue {
 public:
  virtual ~ALIScreenUpdateQueue() = default;
  // `*front` receives the front the resource queued behind (null when it
  // became the front itself).
  void PushBack(ALDx11Resource* resource, ALDx11Resource** front);
  // The front; false (and null) when the queue is empty.
  bool Peek(ALDx11Resource** front);
  // The pending entry becomes the front.
  bool PopFront();
  void Clear();

  ALDx11Resource* Front() const { return m_Front; }
  ALDx11Resource* Pending() const { return m_Pending; }

 private:
  ALDx11Resource* m_Front = nullptr;
  ALDx11Resource* m_Pending = nullptr;
};

// The slot (0, 1 or 2) a copy thread with three slots fills next: neither
// the queue's front before the push (-1 when the queue was empty) nor the
// slot just pushed.
int ALScreenUpdateNextSlot(int frontBefore, int pushed);
