// The lines of the frame trace as candump writes them.
#include "platform/candriver/trace.h"

#include <gtest/gtest.h>

namespace candriver {
namespace {

TEST(Trace, LinesFollowTheCandumpLogFormat) {
    struct Case {
        std::int64_t micros;
        Frame frame;
        const char* line;
    };
    const Case cases[] = {
        {1702650000123456, {0x4E6, 8, {0x20, 0x0A, 0, 0, 0, 0x3B, 0xF4, 0x9E}}, "(1702650000.123456) can0 4E6#200A0000003BF49E"},
        {1702650000000001, {0xE7, 1, {0x04}}, "(1702650000.000001) can0 0E7#04"},
        {1702650000000000, {0x7FF, 0, {}}, "(1702650000.000000) can0 7FF#"},
        {1702650000999999, {0x800, 2, {0xAB, 0xCD}}, "(1702650000.999999) can0 00000800#ABCD"},
        {1702650000500000, {0x1FFFFFFF, 3, {1, 2, 3}}, "(1702650000.500000) can0 1FFFFFFF#010203"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(TraceLine(c.micros, "can0", c.frame), c.line);
    }
}

TEST(Trace, InterfaceNameIsTheBusesLastPathElement) {
    const std::pair<const char*, const char*> cases[] = {
        {"socketcan:can0", "can0"},
        {"virtualcan:tcp://127.0.0.1:35468/can1", "can1"},
        {"peakcan:usb0", "usb0"},
        {"sim", "sim"},
        {"sim:base=0xE4", "sim"},
        {"virtualcan:tcp://127.0.0.1:35468/", "can0"},
        {"socketcan:a very long interface name", "averylonginterf"},
    };
    for (const auto& [bus, name] : cases) {
        SCOPED_TRACE(bus);
        EXPECT_EQ(TraceInterfaceName(bus), name);
    }
}

}  // namespace
}  // namespace candriver
