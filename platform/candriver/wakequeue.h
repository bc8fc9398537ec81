// The hand-over to an event-loop thread, under the name tq5sim knows it by.
#pragma once

#include "platform/handover/wakequeue.h"

namespace candriver {

using handover::WakeQueue;

}  // namespace candriver
