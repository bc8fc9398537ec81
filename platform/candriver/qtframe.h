// Frames between QtSerialBus and the driver, with their kind kept.
#pragma once

#include <QtSerialBus/QCanBusFrame>

#include "platform/candriver/bus.h"

namespace candriver {

Frame FrameFromQt(const QCanBusFrame& in);
QCanBusFrame FrameToQt(const Frame& frame);

}  // namespace candriver
