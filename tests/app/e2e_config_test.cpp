// tq5config as a separate process (its test build tq5config_scripted, driven by
// the --send-config option) against tq5sim in another process on a virtualcan
// bus of this test's own; tq5ctl then reads back what the receiver holds.
#include <gtest/gtest.h>

#include <QtCore/QProcess>

#include <string>
#include <vector>

#include "protocol/tq5blocks.h"
#include "tests/support/processes.h"

namespace {

using processtest::FreePort;
using processtest::HexLines;
using processtest::kStartMs;
using processtest::Result;

std::vector<std::uint8_t> SealedBlock(std::uint8_t mode, std::uint8_t id, std::uint8_t can) {
    TQ5::CONFIG config{};
    config.beacon_output_mode = mode;
    config.beacon_output_id = id;
    config.can_beacon = can;
    TQ5::SealConfig(config);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&config);
    return {bytes, bytes + sizeof config};
}

TEST(ConfigEndToEnd, SendConfigStoresTheBlockInTheReceiversEePage) {
    const QString bus = processtest::VirtualBus(FreePort());
    QProcess sim;  // first on the port: hosts the bus server
    sim.start(TQ5SIM_PATH, {"--can=" + bus, "--base=0x1E4", "--options=store-delay=300"});
    ASSERT_TRUE(sim.waitForStarted(kStartMs));
    ASSERT_TRUE(sim.waitForReadyRead(kStartMs)) << sim.readAllStandardError().toStdString();
    ASSERT_EQ(sim.readLine().trimmed().toStdString(),
              "tq5sim: receiver at base 0x1E4, firmware 105, on " + bus.toStdString());

    const Result config = processtest::RunToEnd(TQ5CONFIG_PATH, {"--can=" + bus, "--send-config=14:31"});
    EXPECT_EQ(config.exitCode, 0) << config.err;
    EXPECT_EQ(config.out, "box: Configuration sent OK.\nstatus: Configuration sent OK\n") << config.err;

    const Result read = processtest::RunToEnd(TQ5CTL_PATH, {"--can=" + bus, "--base=0x1E4", "read", "10", "0", "59"});
    EXPECT_EQ(read.exitCode, 0) << read.err;
    EXPECT_EQ(read.out, HexLines(SealedBlock(14, 31, 0)));

    sim.terminate();
    ASSERT_TRUE(sim.waitForFinished(kStartMs));
    const std::string log = sim.readAllStandardOutput().toStdString();
    EXPECT_NE(log.find("write page 10 @0 len 59"), std::string::npos) << log;
    EXPECT_NE(log.find("configuration store done"), std::string::npos) << log;
}

}  // namespace
