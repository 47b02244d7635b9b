/*
 * Turns error codes into message text; the errno overload wraps its number and delegates.
 */
#include "util/os_error.h"

#include <cstring>

namespace quoll::util {

std::string os_error_text(std::error_code error)
{
    // On POSIX systems both categories carry errno values, which strerror understands.
    if (error.category() != std::generic_category() && error.category() != std::system_category())
        return error.message();
    return std::string(std::strerror(error.value())) + " (os error " + std::to_string(error.value()) + ")";
}

std::string os_error_text(int error_number)
{
    return os_error_text(std::error_code(error_number, std::generic_category()));
}

}
