/*
 * Translates a configuration block into the state of the window's controls and back. ViewOfConfig
 * accepts whatever is stored, while ConfigOfView may refuse a state and says why. ShownConfig runs
 * the two in turn to get the block the window would show for a stored one. Nothing is kept between
 * calls.
 */
#include "link/configview.h"

#include <algorithm>

#include "platform/vcl/sysutils.h"

namespace tq5 {

ConfigView ViewOfConfig(const TQ5::CONFIG& config) {
    ConfigView view;
    view.overCan = config.can_beacon != 0;
    view.advanced = config.num_beacon_aliases > 0;
    view.pairs.assign(config.aliases, config.aliases + TQ5::UsableAliasCount(config));
    const std::uint8_t mode = config.beacon_output_mode;
    const std::uint8_t id = config.beacon_output_id;
    // With the mode control disabled, the stored mode and ID are passed over and "any" is shown
    // for both. With it enabled and mode "any", a stored specific ID leaves anyId false and its
    // number is not shown.
    if (!view.ModeEnabled() || mode == TQ5::ANY) {
        view.modeItem = kAnyModeItem;
        view.anyId = !view.ModeEnabled() || id == TQ5::ANY;
        return view;
    }
    // A mode beyond the list has no item of its own; ModeNotShowable looks for this mark.
    view.modeItem = mode <= TQ5::MAX_BEACON_MODE ? mode : kNoModeItem;
    view.anyId = id == TQ5::ANY;
    view.specificId = !view.anyId;
    if (view.specificId) view.idText = std::to_string(id);
    return view;
}

bool SameView(const ConfigView& a, const ConfigView& b) {
    const auto samePair = [](const TQ5::BEACON& x, const TQ5::BEACON& y) { return x.mode == y.mode && x.id == y.id; };
    return a.overCan == b.overCan && a.advanced == b.advanced && a.modeItem == b.modeItem && a.anyId == b.anyId &&
           a.specificId == b.specificId && a.idText == b.idText &&
           std::equal(a.pairs.begin(), a.pairs.end(), b.pairs.begin(), b.pairs.end(), samePair);
}

bool ModeNotShowable(const ConfigView& view) { return view.ModeEnabled() && view.modeItem == kNoModeItem; }

// On a refusal config is only partly filled, so test refusal before using it, as ShownConfig does.
ViewedConfig ConfigOfView(const ConfigView& view) {
    ViewedConfig viewed;
    TQ5::CONFIG& config = viewed.config;
    // Pairs beyond the block's room are dropped, so the copy stays inside aliases.
    const std::size_t pairs = std::min<std::size_t>(view.pairs.size(), TQ5::MAX_BEACON_ALIASES);
    config.num_beacon_aliases = static_cast<std::uint8_t>(pairs);
    std::copy_n(view.pairs.begin(), pairs, config.aliases);
    // Set first, since output over CAN returns early and keeps both at "any", along with its
    // pairs.
    config.beacon_output_mode = TQ5::ANY;
    config.beacon_output_id = TQ5::ANY;
    if (view.overCan) {
        config.can_beacon = 0xFF;
        return viewed;
    }
    if (view.modeItem < 0 || view.modeItem > kAnyModeItem) {
        viewed.refusal = ViewRefusal::NoMode;
        return viewed;
    }
    if (view.modeItem != kAnyModeItem) {
        const auto mode = static_cast<std::uint8_t>(view.modeItem);
        config.beacon_output_mode = mode;
        // Neither button checked still reads the box.
        if (!view.anyId) {
            if (view.idText.empty()) {
                viewed.refusal = ViewRefusal::NoId;
                return viewed;
            }
            const int value = vcl::StrToInt(view.idText);
            // Taken as unsigned, a pasted negative number is out of range too.
            if (static_cast<unsigned>(value) > TQ5::BeaconIdLimit(mode)) {
                viewed.refusal = ViewRefusal::IdOutOfRange;
                viewed.idLimit = TQ5::BeaconIdLimit(mode);
                return viewed;
            }
            config.beacon_output_id = static_cast<std::uint8_t>(value);
        }
    }
    config.can_beacon = 0;
    return viewed;
}

}  // namespace tq5

namespace TQ5 {

CONFIG ShownConfig(const CONFIG& stored) {
    const tq5::ViewedConfig shown = tq5::ConfigOfView(tq5::ViewOfConfig(stored));
    if (shown.refusal == tq5::ViewRefusal::None) return shown.config;
    // Only a switched output's own mode or ID is refused: no pairs, not over CAN.
    CONFIG kept{};
    // The refused values are kept as stored, so that StoredConfigFileText's parse can name the one
    // at fault.
    kept.beacon_output_mode = stored.beacon_output_mode;
    kept.beacon_output_id = stored.beacon_output_id;
    return kept;
}

}  // namespace TQ5
