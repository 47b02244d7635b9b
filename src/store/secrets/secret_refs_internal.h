#pragma once

#include "model/auth.h"

#include <optional>
#include <string>
#include <string_view>

// The one secret-bearing field of each authentication scheme, shared by the
// reference walks and the persisting steps so that they can never disagree.
namespace quoll::store {

template <class Text>
struct AuthCredential {
    Text* value;
    Text* reference;
    bool secret; // the scheme's own `secret` flag
    std::string_view label;
};

// Nothing for none and inherit. An OAuth token (`tokenRef`) is not the
// scheme's credential: the OAuth flow stores it, and it is never labelled.
[[nodiscard]] std::optional<AuthCredential<std::string>> auth_credential(model::Auth& auth);
[[nodiscard]] std::optional<AuthCredential<const std::string>> auth_credential(const model::Auth& auth);

}
