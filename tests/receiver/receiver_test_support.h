#pragma once
// Helpers of the receiver suite: a private network namespace for tests that
// search (a search broadcasts), a fake receiver peer, and waiting on events.
#include "event_log.h"
#include "private_network.h"

namespace receivertest {

using testsupport::FakeReceiver;
using testsupport::InPrivateNetwork;
using testsupport::Sh;
using EventLog = testsupport::EventLog;

}  // namespace receivertest
