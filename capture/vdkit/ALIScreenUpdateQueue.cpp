/*
 * Moves frames through the front and pending pair, and picks the next buffer of a copy thread with
 * three slots.
 */
#include "capture/vdkit/ALIScreenUpdateQueue.h"

#include "capture/vdkit/ALUtil.h"

void ALIScreenUpdateQueue::PushBack(ALDx11Resource* resource, ALDx11Resource** front) {
  if (!m_Front) {
    if (m_Pending) {
      ALUtilDebugPrint(AL_LEVEL_ERROR,
                       L"ALIScreenUpdateQueue::PushBack failed! Internal buffer error (this should never happen)\n");
    }
    m_Front = resource;
    *front = nullptr;
    return;
  }
  if (m_Pending) {
    // Before the pending frame is replaced, its changed area is merged into the newcomer's,
    // clipped to the newcomer's size.
    ALUtilRectUnion(&resource->updateRect, m_Pending->updateRect, int32_t(resource->width), int32_t(resource->height));
  }
  m_Pending = resource;
  *front = m_Front;
}

bool ALIScreenUpdateQueue::Peek(ALDx11Resource** front) {
  *front = m_Front;
  if (m_Front) return true;
  ALUtilDebugPrint(AL_LEVEL_ERROR,
                   L"ALIScreenUpdateQueue::Peek failed! Internal buffer error (this should never happen)\n");
  return false;
}

bool ALIScreenUpdateQueue::PopFront() {
  // The pending entry may be null, which leaves the queue empty.
  m_Front = m_Pending;
  m_Pending = nullptr;
  return true;
}

void ALIScreenUpdateQueue::Clear() {
  m_Front = nullptr;
  m_Pending = nullptr;
}

// Example: front 1 with slot 2 just pushed gives 0; an empty queue (-1) with slot 0 pushed gives
// 1.
int ALScreenUpdateNextSlot(int frontBefore, int pushed) {
  switch (frontBefore) {
    case 0:
      return pushed == 1 ? 2 : 1;
    case 1:
      return pushed == 2 ? 0 : 2;
    case 2:
      return pushed == 0 ? 1 : 0;
    default:
      return pushed == 0 ? 1 : 0;
  }
}
