// Blocks the receiver keeps in its memory pages, as the bytes lie there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The receiver's own names, as its documentation writes them.
// NOLINTBEGIN(readability-identifier-naming)
namespace TQ5 {

constexpr int MAX_BEACON_ALIASES = 16;
constexpr std::uint16_t CONFIG_VERSION = 105;
constexpr std::uint8_t MAX_BEACON_MODE = 15;
// Mode or ID 0xFF in the block: any.
constexpr std::uint8_t ANY = 0xFF;

// The highest beacon ID of a mode: modes 14 and 15 (PI 2, PI 4) carry 0 to 31.
constexpr unsigned BeaconIdLimit(unsigned mode) { return mode == 14 || mode == 15 ? 31 : 99; }

#pragma pack(push, 1)
struct BEACON {
    std::uint8_t mode;
    std::uint8_t id;
};

// version and crc_16 are big-endian on the receiver; in the program they are
// held in host order (turned right after a read, and by SealConfig before a send).
struct CONFIG {
    std::uint16_t version;
    std::uint16_t crc_16;
    std::uint8_t beacon_output_mode;
    std::uint8_t beacon_output_id;
    std::uint8_t num_beacon_aliases;
    BEACON aliases[MAX_BEACON_ALIASES];
    std::uint8_t can_beacon;
    std::uint8_t debug_enabled;
    std::uint8_t reserved[18];
};

struct STORE_RESULT {
    std::uint8_t cal_stored;
    std::uint8_t config_stored;
    std::uint8_t unused[25];
};

// Calibration data, page 8; version and crc_16 big-endian as on the receiver.
struct CAL_DATA {
    std::uint8_t version[2];
    std::uint8_t crc_16[2];
    std::uint8_t threshold_min;
    std::uint8_t threshold_max;
    std::uint8_t values[20];  // passed on as the receiver computed them
};

// Calibration results, page 6, filled in by the receiver during the sequence.
struct CAL_RESULTS {
    std::uint8_t stage;  // CAL_STAGE
    std::uint8_t error;  // not 0: an error in this stage
    std::uint8_t unused;
    std::uint8_t adc_min[8];
    std::uint8_t adc_max[8];
    std::uint8_t adc_av[8][2];  // big-endian, in 1/256 of an ADC step
    std::uint8_t detect_peak;
    CAL_DATA cal_data;
};
#pragma pack(pop)

static_assert(sizeof(BEACON) == 2);
static_assert(sizeof(CONFIG) == 59);
static_assert(offsetof(CONFIG, aliases) == 7);
static_assert(offsetof(CONFIG, can_beacon) == 39);
static_assert(offsetof(CONFIG, reserved) == 41);
static_assert(sizeof(STORE_RESULT) == 27);
static_assert(sizeof(CAL_DATA) == 26);
static_assert(sizeof(CAL_RESULTS) == 62);
static_assert(offsetof(CAL_RESULTS, adc_av) == 19);
static_assert(offsetof(CAL_RESULTS, detect_peak) == 35);
static_assert(offsetof(CAL_RESULTS, cal_data) == 36);

enum CAL_STAGE : std::uint8_t {
    cal_NOT_STARTED = 0,
    cal_OUTPUT_TEST = 1,
    cal_ADC_TEST_INHIBITED = 2,
    cal_ADC_TEST = 3,
    cal_NOISE_TEST_INHIBITED = 4,
    cal_NOISE_TEST = 5,
    cal_SIGNAL_TEST_INHIBITED = 6,
    cal_SIGNAL_TEST = 7,
    cal_DONE = 8,
};

// The calibration command word (page 3, address 0) as the receiver's firmware
// takes it: start the sequence, go on after a stage error; 0 stops it.
constexpr std::uint16_t CAL_START_CODE = 0x5AC1;
constexpr std::uint16_t CAL_CONTINUE_CODE = 0x5AC2;
constexpr std::uint16_t CAL_DATA_VERSION = 105;

// The average of channel 0 to 7 as stored: big-endian, 1/256 of a step.
inline unsigned CalAverageRaw(const CAL_RESULTS& results, int channel) {
    return static_cast<unsigned>(results.adc_av[channel][0] << 8 | results.adc_av[channel][1]);
}

// Version 105 and the CRC over bytes 4 to 25, both big-endian.
void SealCalData(CAL_DATA& data);

extern const CONFIG DefaultConfig;

// CRC of bytes 4 to 58: everything but version and crc_16.
std::uint16_t ConfigCrc(const CONFIG& config);

// Swaps version and crc_16 between the receiver's big-endian and host order.
void ConfigToHostOrder(CONFIG& config);
void ConfigToReceiverOrder(CONFIG& config);

// True for a good host-order block; otherwise the block becomes DefaultConfig.
bool ValidateConfig(CONFIG& config);
// Sets version 105 and the CRC, both turned big-endian, ready to send.
void SealConfig(CONFIG& config);
// Same as far as the main window can show it.
bool SameConfig(const CONFIG& a, const CONFIG& b);

// Number of pairs a reader of the block takes: the count, at most 16.
int UsableAliasCount(const CONFIG& config);

// Rows of cells as lines whose columns line up in a fixed-pitch font: each
// cell but a row's last padded with spaces to its column's longest entry
// and gap more; a row may have fewer cells than others.
std::vector<std::string> AlignColumns(const std::vector<std::vector<std::string>>& rows, std::size_t gap);

// The log lines of a block, labels and values in two columns; raw, when
// given, is the 59 bytes as read.
std::vector<std::string> DumpConfigLines(const CONFIG& config, const std::uint8_t* raw = nullptr);

// NOLINTEND(readability-identifier-naming)
}  // namespace TQ5
