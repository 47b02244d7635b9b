// Withholding secrets from a resolved request, and filling them in for a
// caller that turns out to be entitled to them.

#include "vars/resolve.h"

#include "vars/secrets.h"

#include <algorithm>
#include <type_traits>
#include <variant>

namespace quoll::resolve {

// Removes a credential kept under a reference; a value typed into the field
// (a variable reference, say) has no reference and stays.
static bool remove_vault_held(std::string& value, std::string& reference)
{
    if (reference.empty())
        return false;
    value.clear();
    reference.clear();
    return true;
}

static bool withhold_auth(model::Auth& auth)
{
    return std::visit(
        [](auto& a) -> bool {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, model::BearerAuth>) {
                return remove_vault_held(a.token, a.token_ref);
            } else if constexpr (std::is_same_v<A, model::BasicAuth> || std::is_same_v<A, model::DigestAuth>) {
                return remove_vault_held(a.password, a.password_ref);
            } else if constexpr (std::is_same_v<A, model::SigV4Auth>) {
                return remove_vault_held(a.secret_key, a.secret_key_ref);
            } else if constexpr (std::is_same_v<A, model::ApiKeyAuth>) {
                return remove_vault_held(a.value, a.value_ref);
            } else if constexpr (std::is_same_v<A, model::OAuth2Auth>) {
                bool secret = remove_vault_held(a.client_secret, a.client_secret_ref);
                bool token = remove_vault_held(a.access_token, a.token_ref);
                return secret || token;
            } else {
                static_assert(std::is_same_v<A, model::NoAuth> || std::is_same_v<A, model::InheritAuth>);
                return false;
            }
        },
        auth);
}

WithheldTls withhold_tls(const model::TlsConfig& tls, const std::string& url, const vars::VarMap& vars,
    const vars::SendServices& services)
{
    WithheldTls out { tls, false };
    out.tls.withhold_vault_secrets = true;
    // The settings that will actually be used: the request's own, or the
    // per-host ones that empty settings fall back to at send time.
    std::optional<model::TlsConfig> used;
    if (!vars::is_empty_tls(tls))
        used = tls;
    else if (services.host_tls)
        used = services.host_tls(vars::substitute(url, vars));
    out.withheld = used && (!used->client_key_pem_ref.empty() || !used->client_cert_password_ref.empty());
    return out;
}

ResolveOutput ResolveOutput::redact_inspected(const vars::SendServices& services) &&
{
    withheld_vars.clear();
    for (const auto& name : spec.secret_vars)
        if (spec.vars.contains(name))
            withheld_vars.push_back(name);
    auth_withheld = withhold_auth(spec.auth);
    auto tls_result = withhold_tls(spec.tls, spec.url, spec.vars, services);
    spec.tls = std::move(tls_result.tls);
    tls_withheld = tls_result.withheld;
    return std::move(*this);
}

std::expected<ResolveOutput, secrets::SecretError> ResolveOutput::resolve_inspected() &&
{
    for (const auto& [name, reference] : secret_refs) {
        auto stored = secrets::get(reference);
        if (!stored)
            return std::unexpected(std::move(stored.error()));
        spec.vars.insert_or_assign(name, stored->value_or(std::string()));
    }
    return std::move(*this);
}

}
