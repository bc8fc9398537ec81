#include "link/failuretext.h"

#include "link/canvxd.h"
#include "link/tq5cancomms.h"

std::string TFailureText::Details() const {
    if (problem.empty()) return error;
    return error.empty() ? problem : error + "\n" + problem;
}

TFailureText DescribeFailure(std::exception_ptr error, const std::string& interfaceProblem) {
    TFailureText text;
    try {
        std::rethrow_exception(error);
    } catch (const CANException& e) {
        if (const char* warning = CanWarningText(e.Code)) text.warning = warning;
        text.error = e.Message();
        if (e.Code == CAN_ERR_CABLE_NOT_CONNECTED) text.problem = interfaceProblem;
    } catch (const ETQ5Comms& e) {
        text.error = e.Message();
    } catch (...) {
    }
    return text;
}
