// What the main window's controls show of a configuration block, and the
// block they give back: the window's rules in one place, for the window and
// for the configuration file that tq5ctl reads and writes.
//
//   output  Use CAN, or Use Switched Output
//   mode    the mode list's item: 0 to 15, the last item (Any Mode, or
//           Advanced while there are pairs), or none selected
//   ID      Any ID, or Specific ID with the text of the ID box
//   pairs   the advanced settings' pairs and their Enabled box
//
// Over CAN, and with pairs, the controls offer no mode or ID of their own;
// with any mode, no ID.
#pragma once

#include <string>
#include <vector>

#include "protocol/tq5blocks.h"

namespace tq5 {

// The mode list's last item stands for mode any; none is selected for a mode
// that has no item.
constexpr int kAnyModeItem = 16;
constexpr int kNoModeItem = -1;

struct ConfigView {
    bool overCan = false;   // Use CAN, else Use Switched Output
    bool advanced = false;  // the Enabled box of the advanced settings
    int modeItem = kNoModeItem;
    // Any mode with an ID of its own checks neither button.
    bool anyId = false;
    bool specificId = false;
    std::string idText;
    std::vector<TQ5::BEACON> pairs;  // the first 16 count

    bool ModeEnabled() const { return !overCan && !advanced; }
    bool SpecificIdEnabled() const { return ModeEnabled() && modeItem != kAnyModeItem; }
};

// The controls for a block as read; every other byte is not shown.
ConfigView ViewOfConfig(const TQ5::CONFIG& config);

// Whether two views show the same: each control alike, the pairs byte for byte.
bool SameView(const ConfigView& a, const ConfigView& b);

// A block whose own mode the mode list has no item for (16 to 254): the
// controls cannot show it, so they do not stand for it.
bool ModeNotShowable(const ConfigView& view);

// Why the controls give no block to send.
enum class ViewRefusal {
    None,
    NoMode,        // no mode item selected
    NoId,          // Any ID not checked and the ID box empty
    IdOutOfRange,  // beyond the mode's limit, or negative
};

struct ViewedConfig {
    ViewRefusal refusal = ViewRefusal::None;
    unsigned idLimit = 0;  // for IdOutOfRange: the mode's highest ID
    // For None: output, mode, ID and pairs; every other byte 0, not sealed.
    TQ5::CONFIG config{};
};

// The block the controls give. An ID text that is no number throws
// vcl::EConvertError, which ends the window's handler as it always has.
ViewedConfig ConfigOfView(const ConfigView& view);

}  // namespace tq5

namespace TQ5 {

// The block the window gives back for a stored one it shows, untouched. A
// mode that has no item, or an ID beyond the mode's limit, which the window
// refuses to send, stays as stored for the file's rules to name.
CONFIG ShownConfig(const CONFIG& stored);

}  // namespace TQ5
