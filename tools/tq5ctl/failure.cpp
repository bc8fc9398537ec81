/*
 * Catches by type, so CANException and ETQ5Comms, derived types included, come back as pointers
 * while other exceptions pass through unchanged.
 */
#include "tools/tq5ctl/failure.h"

#include "link/canvxd.h"
#include "link/tq5cancomms.h"

namespace tq5ctl {

std::exception_ptr LinkFailure(const std::function<void()>& step) {
    try {
        step();
        return nullptr;
    } catch (const CANException&) {
        return std::current_exception();
    } catch (const ETQ5Comms&) {
        return std::current_exception();
    }
}

}  // namespace tq5ctl
