#pragma once

// Why the desktop application could not do what it was asked: start, claim
// its single instance, or hand a later launch over to the running one.

#include <string>

namespace quoll::desktop {

struct DesktopError {
    enum class Code {
        UpdateServiceUnavailable, // detail: why its settings could not be read
        InstanceUnavailable,      // detail: why the single-instance lock could not be taken
        HandOverFailed,           // detail: why the running instance did not take the launch
    };

    Code code;
    std::string detail;

    [[nodiscard]] std::string message() const;
};

}
