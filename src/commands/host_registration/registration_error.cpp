/*
 * Words each registration failure from its code, using only the fields that code carries.
 */
#include "commands/host_registration/registration_error.h"

#include <utility>

namespace quoll::host_registration {

std::string RegistrationError::message() const
{
    switch (code) {
    case Code::NotOffered:
        return "no one-click support for " + detail + " \u2014 copy the config instead";
    case Code::Unreadable:
        return "can't read " + path + ": " + detail;
    case Code::InvalidJson:
        return path + " isn't valid JSON: " + detail;
    case Code::NotAnObject:
        return path + " isn't a JSON object";
    case Code::BackupFailed:
        return "backup failed: " + detail;
    case Code::FolderNotCreated:
        return detail;
    case Code::WriteFailed:
        return "write failed: " + detail;
    }
    // The switch has no default, so a new code needs its own case; reaching this line is undefined
    // behaviour, not an empty text.
    std::unreachable();
}

}
