/*
 * Turns a failure into text: UpdateServiceUnavailable puts a prefix before the detail, the other
 * codes return it unchanged.
 */
#include "desktop/desktop_error.h"

#include <utility>

namespace quoll::desktop {

std::string DesktopError::message() const
{
    switch (code) {
    case Code::UpdateServiceUnavailable:
        return "the update service could not be registered: " + detail;
    case Code::InstanceUnavailable:
    case Code::HandOverFailed:
        return detail;
    }
    std::unreachable();
}

}
