#include "engine/send_services.h"

#include "engine/tls/host_certs.h"
#include "engine/oauth/oauth_tokens.h"

namespace quoll::engine {

vars::SendServices send_services()
{
    vars::SendServices services;
    services.host_tls = [](std::string_view url) { return certs::for_url(url); };
    // Sending never renews a token: whatever is stored is used as it is, and
    // a store that cannot be read leaves the request without one.
    services.stored_access_token = [](std::string_view token_ref) -> std::optional<std::string> {
        auto token = oauth::load_token(token_ref);
        if (!token || !*token)
            return std::nullopt;
        return (*token)->access_token;
    };
    return services;
}

}
