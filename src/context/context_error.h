#pragma once

// Why the application context could not be built, or a setting it carries
// could not be read.

#include <string>

namespace quoll::context {

struct ContextError {
    enum class Code {
        ThreadNotCreated,       // detail: the system's text
        BuildFailed,            // detail: what failed inside
        InvalidUpdateSettings,  // detail: the reader's sentence, whole
        InsecureUpdateEndpoint,
        LocalFeedNotHttps,
        LocalFeedNotLocal,
        RootsNotAFile,          // detail: the roots path as given
        InvalidVersion,         // detail: the reason, whole
    };

    Code code;
    std::string detail;

    [[nodiscard]] std::string message() const;
};

}
