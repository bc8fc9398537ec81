/*
 * Checks the CAN driver wrapper from the bottom up: first the CRC, the byte layout of the records
 * and the exception texts, then the CANVxd class against a scripted fake driver. The class tests
 * share a fixture that registers the fake under the name Lnk470, and they steer it through its
 * script, which holds the queued replies and records the calls it got. A test sets the platform
 * and the script before the call that is meant to meet them. Failures reach the tests as a
 * CANException with the code, the text and two status words.
 */
#include "link/canvxd.h"

#include "tests/link/fakedevice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

namespace {

using linktest::Bytes;
using linktest::ErrorReply;
using linktest::FakeDriver;
using linktest::FrameReply;

// Pins the polynomial, the bit order and a starting value of 0 together, so a table built for
// another CRC-16 variant fails here. The length passed is 9, which leaves out the string's closing
// zero byte.
TEST(Crc16, CheckValueAndTableRule) {
    const char* check = "123456789";
    EXPECT_EQ(tq5::Crc16(reinterpret_cast<const std::uint8_t*>(check), 9), 0x31C3);
    // Entry i: i << 8 shifted eight times, 0x1021 XORed in whenever a 1 falls out.
    EXPECT_EQ(tq5::kCrc16Table[0], 0x0000);
    EXPECT_EQ(tq5::kCrc16Table[1], 0x1021);
    // Index 0x80 is the first where a 1 falls out at once: 0x8000 becomes 0x1021, then 0x2042,
    // 0x4084, 0x8108, 0x1231 (a second 1 falls out), 0x2462, 0x48C4 and, at the eighth shift,
    // 0x9188.
    EXPECT_EQ(tq5::kCrc16Table[0x80], 0x9188);
    EXPECT_EQ(tq5::kCrc16Table[0xFF], 0x1EF0);
    // Carrying a CRC on equals computing it over the joined bytes.
    const std::uint8_t* bytes = reinterpret_cast<const std::uint8_t*>(check);
    EXPECT_EQ(tq5::Crc16(bytes + 4, 5, tq5::Crc16(bytes, 4)), 0x31C3);
}

// The records go to the driver as raw memory, so field order, field width and the lack of padding
// are part of the interface. A sent record is 20 bytes with its data at offset 12; a received one
// is 24 bytes with its data at offset 16. Adding or reordering a field breaks this test.
TEST(CanRecords, LittleEndianLayout) {
    CAN_TX_MSG tx{};
    tx.Id = 0x04E6;
    tx.FrameWord = 1;
    tx.Length = 3;
    tx.Data[0] = 0xAA;
    Bytes raw(sizeof tx);
    std::memcpy(raw.data(), &tx, sizeof tx);
    EXPECT_EQ(raw, (Bytes{0xE6, 0x04, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 0xAA, 0, 0, 0, 0, 0, 0, 0}));

    Bytes rxRaw = {9, 9, 9, 9, 5, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 1, 2, 3, 4, 5, 6, 7, 8};
    CAN_RX_MSG rx;
    std::memcpy(&rx, rxRaw.data(), sizeof rx);
    EXPECT_EQ(rx.Length, 5u);
    // The lowest byte comes first, so 11 22 33 44 in memory reads as 0x44332211.
    EXPECT_EQ(rx.Status1, 0x44332211u);
    EXPECT_EQ(rx.Status2, 0x88776655u);
    EXPECT_EQ(rx.Data[7], 8);
}

// Codes without a text of their own are printed as unsigned decimals, so 0xE0000200 appears as
// 3758096896 and not as a negative number. The extra text is put in parentheses at the end, and an
// empty one adds nothing, not even the brackets.
TEST(CanExceptionTest, MessagesForCodes) {
    struct Case {
        DWORD code;
        const char* extra;
        const char* message;
    };
    const Case cases[] = {
        {2, "Lnk470", "CAN Error: Device driver file not found (Lnk470)"},
        {5, "", "CAN Error: Unknown CAN error :5"},
        {0xE0000200, "", "CAN Error: Unknown CAN error :3758096896"},
        {0xFFFFFFFF, "", "CAN Error: Unrecognised function"},
        {0xE0000007, "", "CAN Error: Odd bytes"},
        {0xE0000103, "", "CAN Error: Odd bytes"},
        {0xE0000009, "", "CAN Error: Timeout"},
        {0xE000000B, "", "CAN Error: Excessive number of CAN bus errors. Interface disabled"},
        {0xE0000107, "x", "CAN Error: Incorrect received data order (x)"},
    };
    for (const Case& c : cases) {
        const CANException e(c.code, c.extra);
        EXPECT_EQ(e.Message(), c.message);
        EXPECT_EQ(e.Code, c.code);
        EXPECT_EQ(e.Status1, 0u);
        EXPECT_EQ(e.Status2, 0u);
    }
}

// OpenFailures below stores a caught exception by copy and examines it afterwards, so a copy has
// to keep the status words and help context as well as the code.
TEST(CanExceptionTest, CopyKeepsEverything) {
    CANException e(CAN_ERR_NOT_OWNER);
    e.Status1 = 7;
    e.Status2 = 9;
    e.SetHelpContext(100);
    const CANException copy = e;
    EXPECT_EQ(copy.Message(), "CAN Error: Not owner");
    EXPECT_EQ(copy.Code, CAN_ERR_NOT_OWNER);
    EXPECT_EQ(copy.Status1, 7u);
    EXPECT_EQ(copy.Status2, 9u);
    EXPECT_EQ(copy.HelpContext(), 100);
}

// The win32 state is reached through free functions and outlives a single test, so it is reset on
// both sides of each one. The fixture keeps its own share of the driver, which lets a test read
// the script after the CANVxd has closed its handle.
class CanVxdTest : public ::testing::Test {
protected:
    void SetUp() override { win32::testing::Reset(); }
    void TearDown() override {
        win32::testing::Reset();
        if (!folder.empty()) std::filesystem::remove_all(folder);
    }

    void InstallDriver() { win32::RegisterDevice("Lnk470", driver); }
    // Can be called twice in one test, as OpenFailures does: the folder name stays the same for
    // one fixture and an existing folder is accepted. The stream is a temporary, so the file is
    // closed and on disk before the search path is set.
    void PutDriverFileOnSearchPath() {
        folder = std::filesystem::temp_directory_path() /
                 ("tq5-canvxd-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "Lnk470.vxd") << "vxd";
        win32::testing::SetSearchFolders({folder.string()});
    }

    std::shared_ptr<FakeDriver> driver = std::make_shared<FakeDriver>();
    std::filesystem::path folder;
};

// Each round opens in an inner scope so that the destructor runs before the handle count is
// checked again. Two rounds must give exactly two closes; a handle closed twice would raise the
// number.
TEST_F(CanVxdTest, OpensOnBothFamiliesAndClosesOnce) {
    InstallDriver();
    for (DWORD platform : {VER_PLATFORM_WIN32_NT, VER_PLATFORM_WIN32_WINDOWS}) {
        win32::testing::SetPlatformId(platform);
        {
            CANVxd vxd;
            EXPECT_NE(vxd.Handle(), INVALID_HANDLE_VALUE);
            EXPECT_EQ(win32::OpenHandleCount(), 1);
        }
        EXPECT_EQ(win32::OpenHandleCount(), 0);
    }
    EXPECT_EQ(driver->script->filesClosed, 2);
}

// The two platform families fail differently. NT opens by device name, so the message says Lnk470
// and a file on the path changes nothing. On 95 the message names Lnk470.vxd, and a file that is
// found but does not load turns code 2 into 0xE0000001, the text about the cable.
TEST_F(CanVxdTest, OpenFailures) {
    struct Case {
        const char* name;
        DWORD platform;
        bool installed;
        DWORD refuseWith;
        bool fileOnPath;
        DWORD code;
        const char* message;
    };
    const Case cases[] = {
        {"NT, not installed", VER_PLATFORM_WIN32_NT, false, 0, false, 2,
         "CAN Error: Device driver file not found (Lnk470)"},
        {"NT, file on path is not searched", VER_PLATFORM_WIN32_NT, false, 0, true, 2,
         "CAN Error: Device driver file not found (Lnk470)"},
        {"NT, access denied", VER_PLATFORM_WIN32_NT, true, ERROR_ACCESS_DENIED, false, 5,
         "CAN Error: Unknown CAN error :5 (Lnk470)"},
        {"95, no file anywhere", VER_PLATFORM_WIN32_WINDOWS, false, 0, false, 2,
         "CAN Error: Device driver file not found (Lnk470.vxd)"},
        {"95, file found but load fails", VER_PLATFORM_WIN32_WINDOWS, false, 0, true, 0xE0000001,
         "CAN Error: The interface cable is not connected to the PC"},
        {"95, access denied", VER_PLATFORM_WIN32_WINDOWS, true, ERROR_ACCESS_DENIED, false, 5,
         "CAN Error: Unknown CAN error :5 (Lnk470.vxd)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Comes first in the round because it also clears the platform, the registered driver and
        // the search folders; otherwise the driver installed for the third case would still be
        // there for the fourth.
        win32::testing::Reset();
        win32::testing::SetPlatformId(c.platform);
        if (c.installed) InstallDriver();
        driver->script->openError = c.refuseWith;
        if (c.fileOnPath) PutDriverFileOnSearchPath();
        std::optional<CANException> caught;
        try {
            CANVxd vxd;
        } catch (const CANException& e) {
            caught = e;
        }
        ASSERT_TRUE(caught);
        EXPECT_EQ(caught->Code, c.code);
        EXPECT_EQ(caught->Message(), c.message);
        // A constructor that throws gets no destructor call, so it must leave no handle open
        // behind it.
        EXPECT_EQ(win32::OpenHandleCount(), 0);
    }
}

// The return value is the number of bytes the driver gave back, not the frame's length: a frame of
// 3 data bytes still returns the full 24-byte record. The recorded calls are then checked in the
// order they were made: initialise, receive, transmit.
TEST_F(CanVxdTest, ControlCallsUseTheDriversCodesAndRecords) {
    InstallDriver();
    CANVxd vxd;
    const CAN_INIT_PARAMS params{{1, 2, 3, 4, 5, 6, 7, 8}};
    CAN_REPLY reply{};
    EXPECT_EQ(vxd.Initialise(params, reply), 8u);

    driver->script->replies.push_back(FrameReply({1, 2, 3}));
    CAN_RX_MSG rx{};
    EXPECT_EQ(vxd.Receive(0x4E7, rx), 24u);
    EXPECT_EQ(rx.Length, 3u);
    EXPECT_EQ(rx.Data[2], 3);

    CAN_TX_MSG tx{0x4E6, 1, 2, {0xAB, 0xCD}};
    EXPECT_EQ(vxd.Transmit(tx, reply), 8u);

    const auto& calls = driver->script->calls;
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].code, 0x222000u);
    EXPECT_EQ(calls[0].in.size(), 32u);
    // The parameters are eight 4-byte words, so the low byte of the last one, 8, stands at offset
    // 28.
    EXPECT_EQ(calls[0].in[28], 8);
    EXPECT_EQ(calls[0].outSize, 8u);
    EXPECT_EQ(calls[1].code, 0x22200Cu);
    EXPECT_EQ(calls[1].in, (Bytes{0xE7, 0x04, 0, 0}));
    EXPECT_EQ(calls[1].outSize, 24u);
    EXPECT_EQ(calls[2].code, 0x222010u);
    EXPECT_EQ(calls[2].in.size(), 20u);
    EXPECT_EQ(calls[2].in[12], 0xAB);
    EXPECT_EQ(calls[2].outSize, 8u);
}

// A refused call must not close or spoil the handle. The second Receive succeeds on the same
// object, and the count shows that it was not reopened beside the old one.
TEST_F(CanVxdTest, FailedCallThrowsTheLastErrorAndLeavesTheHandleUsable) {
    InstallDriver();
    CANVxd vxd;
    driver->script->replies.push_back(ErrorReply(ERROR_ACCESS_DENIED));
    CAN_RX_MSG rx{};
    try {
        vxd.Receive(0x4E7, rx);
        FAIL() << "no exception";
    } catch (const CANException& e) {
        EXPECT_EQ(e.Code, 5u);
        EXPECT_EQ(e.Message(), "CAN Error: Unknown CAN error :5");
    }
    driver->script->replies.push_back(FrameReply({7}));
    EXPECT_NO_THROW(vxd.Receive(0x4E7, rx));
    EXPECT_EQ(rx.Data[0], 7);
    EXPECT_EQ(win32::OpenHandleCount(), 1);
}

// The status words are taken over for CAN_ERR_NOT_OWNER alone. The other codes get the same 0x1111
// and 0x2222 from the driver, yet the exception must keep both words at 0.
TEST_F(CanVxdTest, NotOwnerCarriesTheStatusWordsOfTheFailedCall) {
    InstallDriver();
    CANVxd vxd;
    auto& script = *driver->script;
    struct Case {
        const char* name;
        DWORD code;
        std::function<void(CANVxd&)> call;
    };
    script.failTransmitNumber = 0;
    CAN_REPLY reply{};
    CAN_RX_MSG rx{};
    const Case cases[] = {
        {"receive", CAN_ERR_NOT_OWNER, [&](CANVxd& v) { v.Receive(0x4E7, rx); }},
        {"receive, other code", CAN_ERR_TIMEOUT, [&](CANVxd& v) { v.Receive(0x4E7, rx); }},
        {"transmit", CAN_ERR_NOT_OWNER,
         [&](CANVxd& v) {
             v.Transmit(CAN_TX_MSG{1, 1, 0, {}}, reply);
         }},
        {"initialise", CAN_ERR_NOT_OWNER, [&](CANVxd& v) { v.Initialise(CAN_INIT_PARAMS{}, reply); }},
        {"initialise, other code", CAN_ERR_NO_POWER, [&](CANVxd& v) { v.Initialise(CAN_INIT_PARAMS{}, reply); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const linktest::Reply failure = ErrorReply(c.code, 0x1111, 0x2222);
        // The failure is loaded for all three kinds of call, so the table need not say which one a
        // case uses. Assigning the queue, rather than adding to it, drops a reply that a transmit
        // or initialise case left unread.
        script.replies = {failure};
        script.transmitFailure = failure;
        script.initialiseResult = failure;
        // Empties the record of sent frames so that the transmit in a case counts as number 0, the
        // one the script is set to fail.
        script.transmitted.clear();
        try {
            c.call(vxd);
            FAIL() << "no exception";
        } catch (const CANException& e) {
            EXPECT_EQ(e.Code, c.code);
            const bool notOwner = c.code == CAN_ERR_NOT_OWNER;
            EXPECT_EQ(e.Status1, notOwner ? 0x1111u : 0u);
            EXPECT_EQ(e.Status2, notOwner ? 0x2222u : 0u);
        }
    }
}

}  // namespace
