/*
 * Turns an error code and its detail into one sentence for display, with the detail used only by
 * the codes that carry one.
 */
#include "context/context_error.h"

#include <utility>

namespace quoll::context {

std::string ContextError::message() const
{
    switch (code) {
    case Code::ThreadNotCreated:
        return "unable to create thread with 8MiB stack: " + detail;
    case Code::BuildFailed:
        return "the application context failed while it was built: " + detail;
    // The detail is already a whole sentence here, so nothing is put in front.
    case Code::InvalidUpdateSettings:
    case Code::InvalidVersion:
        return detail;
    case Code::InsecureUpdateEndpoint:
        return "The configured updater endpoint must use a secure protocol like `https`.";
    case Code::LocalFeedNotHttps:
        return "the local update feed must be an https URL";
    case Code::LocalFeedNotLocal:
        return "the local update feed must be on this machine (127.0.0.1, localhost or [::1])";
    case Code::RootsNotAFile:
        return "the update feed's roots " + detail + " are not a file";
    }
    // Reaching this is undefined behaviour, so a new code needs its own case above.
    std::unreachable();
}

}
