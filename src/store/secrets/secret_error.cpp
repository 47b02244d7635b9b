/*
 * Builds the error text from the code: two kinds prefix the detail, vault text passes unchanged,
 * and a reserved reference has fixed wording.
 */
#include "store/secrets/secret_error.h"

#include <utility>

namespace quoll::secrets {

std::string SecretError::message() const
{
    switch (code) {
    case Code::Keychain:
        return "keychain error: " + detail;
    case Code::Vault:
        return detail;
    case Code::Unavailable:
        return "secrets unavailable: " + detail;
    case Code::Reserved:
        return "reserved reference";
    }
    std::unreachable();
}

}
