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
        text.problem = interfaceProblem;
    } catch (const ETQ5Comms& e) {
        // A reply that made no sense may be one that lost a frame: the
        // controller's overrun says so.
        text.error = e.Message();
        text.problem = interfaceProblem;
    } catch (...) {
    }
    return text;
}
