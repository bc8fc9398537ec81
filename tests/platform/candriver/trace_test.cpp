// The lines of the frame trace as candump writes them.
#include "platform/candriver/trace.h"

#include "platform/candriver/qtframe.h"

#include <gtest/gtest.h>

namespace candriver {
namespace {

// Frames go into TraceLine and the whole line that comes out is compared, so the time, the width
// of the id, the separator, the data and the direction letter are held together. The first table
// builds its frames by hand. The next test starts from a Qt error frame and passes it through
// FrameFromQt first, so the conversion and the writing are checked as one path. The last table
// checks apart from that how TraceInterfaceName turns a bus string into the name a line carries.
TEST(Trace, LinesFollowTheCandumpLogFormat) {
    struct Case {
        std::int64_t micros;
        Frame frame;
        Direction direction;
        const char* line;
    };
    Frame extended{0x4E7, 2, {0xAB, 0xCD}};
    extended.extended = true;
    Frame extendedHigh{0x1FFFFFFF, 3, {1, 2, 3}};
    extendedHigh.extended = true;
    Frame remote{0x4E7, 0, {}};
    remote.remote = true;
    // A remote frame has no data to write, so its length is all that can follow the R: 8 gives
    // "#R8", while the length 0 above gives a bare "#R".
    Frame remoteWithLength{0x4E7, 8, {}};
    remoteWithLength.remote = true;
    Frame extendedRemote{0x18FEF100, 0, {}};
    extendedRemote.extended = extendedRemote.remote = true;
    // The id holds the class bit 0x40 and the error flag adds 0x20000000, which makes 20000040: 8
    // digits, though the frame is not marked extended.
    Frame busOff{0x40, 8, {0, 0, 0, 0, 0, 0, 0, 0}};
    busOff.error = true;
    // An FD frame takes two hash signs and a flags digit before its data, so the data 1122 appears
    // as "##01122".
    Frame fd{0x123, 2, {0x11, 0x22}};
    fd.fd = true;
    const Case cases[] = {
        {1702650000123456,
         {0x4E6, 8, {0x20, 0x0A, 0, 0, 0, 0x3B, 0xF4, 0x9E}},
         Direction::Sent,
         "(1702650000.123456) can0 4E6#200A0000003BF49E T"},
        {1702650000000001, {0xE7, 1, {0x04}}, Direction::Received, "(1702650000.000001) can0 0E7#04 R"},
        {1702650000000000, {0x7FF, 0, {}}, Direction::Received, "(1702650000.000000) can0 7FF# R"},
        // A 29-bit id is written in 8 digits even when it would fit in 3.
        {1702650000999999, extended, Direction::Received, "(1702650000.999999) can0 000004E7#ABCD R"},
        {1702650000500000, extendedHigh, Direction::Sent, "(1702650000.500000) can0 1FFFFFFF#010203 T"},
        {1702650000000002, remote, Direction::Received, "(1702650000.000002) can0 4E7#R R"},
        {1702650000000003, remoteWithLength, Direction::Received, "(1702650000.000003) can0 4E7#R8 R"},
        {1702650000000004, extendedRemote, Direction::Received, "(1702650000.000004) can0 18FEF100#R R"},
        {1702650000000005, busOff, Direction::Received, "(1702650000.000005) can0 20000040#0000000000000000 R"},
        {1702650000000006, fd, Direction::Received, "(1702650000.000006) can0 123##01122 R"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(TraceLine(c.micros, "can0", c.frame, c.direction), c.line);
    }
}

// Qt keeps an error frame's class apart from its identifier; the trace
// writes it where the kernel put it, as candump does.
TEST(Trace, AnErrorFrameFromTheBusKeepsItsClass) {
    QCanBusFrame overrun(QCanBusFrame::ErrorFrame);
    // ControllerError has the value 4; with the error flag 0x20000000 it becomes the id 20000004.
    overrun.setError(QCanBusFrame::ControllerError);
    overrun.setPayload(QByteArray::fromHex("0001000000000000"));
    EXPECT_EQ(TraceLine(1702650000000007, "can0", FrameFromQt(overrun), Direction::Received),
              "(1702650000.000007) can0 20000004#0001000000000000 R");
}

TEST(Trace, InterfaceNameIsTheBusesLastPathElement) {
    // The last element is not simply what follows the last slash or colon: sim keeps its own name
    // and loses its options, and an empty element falls back to can0. Spaces go before the cut to
    // 15 characters, the longest name a Linux interface can have.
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
