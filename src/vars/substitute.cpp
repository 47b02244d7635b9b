#include "vars/substitute.h"

#include "vars/dynamic_values_internal.h"
#include "vars/secrets.h"
#include "util/white_space.h"

#include <type_traits>
#include <utility>
#include <variant>

namespace quoll::vars {

static constexpr std::string_view OPEN = "{{";
static constexpr std::string_view CLOSE = "}}";

// The value a reference's name stands for, or nothing. A "$" name is only
// ever a dynamic value, so a variable cannot shadow one (nor fake one).
static std::optional<std::string> value_of(std::string_view name, const VarMap& vars)
{
    if (!name.empty() && name.front() == '$')
        return dynamic_value(name);
    auto found = vars.find(std::string(name));
    if (found == vars.end())
        return std::nullopt;
    return found->second;
}

std::string substitute(std::string_view text, const VarMap& vars)
{
    size_t open = text.find(OPEN);
    if (open == std::string_view::npos)
        return std::string(text);
    std::string out;
    out.reserve(text.size());
    size_t cursor = 0;
    while (open != std::string_view::npos) {
        out.append(text, cursor, open - cursor);
        size_t close = text.find(CLOSE, open + OPEN.size());
        if (close == std::string_view::npos) {
            cursor = open;
            break;
        }
        std::string_view inner = text.substr(open + OPEN.size(), close - open - OPEN.size());
        if (auto value = value_of(white_space::trim(inner), vars))
            out += *value;
        else
            out.append(text, open, close + CLOSE.size() - open);
        cursor = close + CLOSE.size();
        open = text.find(OPEN, cursor);
    }
    out.append(text, cursor);
    return out;
}

std::vector<std::string> token_names(std::string_view text)
{
    std::vector<std::string> names;
    size_t open = text.find(OPEN);
    while (open != std::string_view::npos) {
        size_t close = text.find(CLOSE, open + OPEN.size());
        if (close == std::string_view::npos)
            break;
        names.emplace_back(white_space::trim(text.substr(open + OPEN.size(), close - open - OPEN.size())));
        open = text.find(OPEN, close + CLOSE.size());
    }
    return names;
}

static bool is_usable_inner_text(std::string_view inner)
{
    return !inner.empty() && inner.find_first_of("{}\n") == std::string_view::npos;
}

bool has_var_token(std::string_view text)
{
    // After an unusable candidate the search resumes right behind its "{{",
    // not behind its "}}", so a usable reference inside it is still found.
    for (size_t open = text.find(OPEN); open != std::string_view::npos; open = text.find(OPEN, open + OPEN.size())) {
        size_t close = text.find(CLOSE, open + OPEN.size());
        if (close == std::string_view::npos)
            return false;
        if (is_usable_inner_text(text.substr(open + OPEN.size(), close - open - OPEN.size())))
            return true;
    }
    return false;
}

std::string resolve_secret(std::string_view value, std::string_view reference)
{
    if (reference.empty())
        return std::string(value);
    auto stored = secrets::get(reference);
    // A failed or empty read is not reported here: the field's own text
    // stands, and the request goes out as written.
    if (!stored || !*stored)
        return std::string(value);
    return std::move(**stored);
}

// A credential field: its stored value when it has one, then substituted, so
// that a stored value holding a reference receives that variable's value.
static void fill_secret(std::string& field, const std::string& reference, const VarMap& vars)
{
    field = substitute(resolve_secret(field, reference), vars);
}

static void fill(std::string& field, const VarMap& vars)
{
    field = substitute(field, vars);
}

bool is_empty_tls(const model::TlsConfig& tls)
{
    return tls.ca_cert_path.empty() && tls.client_cert_path.empty() && tls.client_key_path.empty()
        && tls.client_key_pem.empty() && tls.client_key_pem_ref.empty() && !tls.insecure_skip_verify;
}

model::TlsConfig substitute_tls(model::TlsConfig tls, const VarMap& vars)
{
    fill(tls.ca_cert_path, vars);
    fill(tls.client_cert_path, vars);
    fill(tls.client_key_path, vars);
    fill_secret(tls.client_cert_password, tls.client_cert_password_ref, vars);
    fill_secret(tls.client_key_pem, tls.client_key_pem_ref, vars);
    return tls;
}

model::OAuth2Config resolve_oauth_config(model::OAuth2Config config, const VarMap& vars)
{
    fill_secret(config.client_secret, config.client_secret_ref, vars);
    fill(config.auth_url, vars);
    fill(config.token_url, vars);
    fill(config.client_id, vars);
    fill(config.scope, vars);
    return config;
}

model::Auth substitute_auth(model::Auth auth, const VarMap& vars, const SendServices& services)
{
    std::visit(
        [&](auto& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, model::BearerAuth>) {
                fill_secret(a.token, a.token_ref, vars);
            } else if constexpr (std::is_same_v<A, model::BasicAuth> || std::is_same_v<A, model::DigestAuth>) {
                fill(a.username, vars);
                fill_secret(a.password, a.password_ref, vars);
            } else if constexpr (std::is_same_v<A, model::SigV4Auth>) {
                fill(a.access_key, vars);
                fill_secret(a.secret_key, a.secret_key_ref, vars);
                fill(a.session_token, vars);
                fill(a.region, vars);
                fill(a.service, vars);
            } else if constexpr (std::is_same_v<A, model::ApiKeyAuth>) {
                fill(a.key, vars);
                fill_secret(a.value, a.value_ref, vars);
            } else if constexpr (std::is_same_v<A, model::OAuth2Auth>) {
                fill(a.auth_url, vars);
                fill(a.token_url, vars);
                fill(a.client_id, vars);
                fill_secret(a.client_secret, a.client_secret_ref, vars);
                fill(a.scope, vars);
                // Sending never renews a token: the stored one is used as it
                // is, expired or not, and never substituted.
                if (a.access_token.empty() && !a.token_ref.empty() && services.stored_access_token) {
                    if (auto token = services.stored_access_token(a.token_ref))
                        a.access_token = std::move(*token);
                }
            } else {
                static_assert(std::is_same_v<A, model::NoAuth> || std::is_same_v<A, model::InheritAuth>);
            }
        },
        auth);
    return auth;
}

static void fill_rows(model::KeyValues& rows, const VarMap& vars)
{
    // Disabled rows too: the window shows them substituted, and switching a
    // row on must not change what it says.
    for (auto& row : rows) {
        fill(row.key, vars);
        fill(row.value, vars);
    }
}

model::RequestBody substitute_body(model::RequestBody body, const VarMap& vars)
{
    std::visit(
        [&](auto& b) {
            using B = std::decay_t<decltype(b)>;
            if constexpr (std::is_same_v<B, model::RawBody>) {
                fill(b.content, vars);
                fill(b.content_type, vars);
            } else if constexpr (std::is_same_v<B, model::FormUrlencodedBody>) {
                fill_rows(b.fields, vars);
            } else if constexpr (std::is_same_v<B, model::MultipartBody>) {
                for (auto& field : b.fields) {
                    if (auto* text = std::get_if<model::MultipartText>(&field)) {
                        fill(text->key, vars);
                        fill(text->value, vars);
                    } else if (auto* file = std::get_if<model::MultipartFile>(&field)) {
                        fill(file->key, vars);
                        fill(file->path, vars);
                    }
                }
            } else if constexpr (std::is_same_v<B, model::FileBody>) {
                fill(b.path, vars);
            } else if constexpr (std::is_same_v<B, model::GraphQlBody>) {
                fill(b.query, vars);
                fill(b.variables, vars);
            } else {
                static_assert(std::is_same_v<B, model::NoBody>);
            }
        },
        body);
    return body;
}

// Empty settings give way to the certificate registered for the host; the
// request's decision to withhold vault secrets travels with them.
static void choose_tls(model::TlsConfig& tls, const std::string& url, const SendServices& services)
{
    if (!is_empty_tls(tls) || !services.host_tls)
        return;
    auto registered = services.host_tls(url);
    if (!registered)
        return;
    bool withhold = tls.withhold_vault_secrets;
    tls = std::move(*registered);
    tls.withhold_vault_secrets = withhold;
}

// A vault-held key or password is then neither fetched nor sent; a key kept in
// a file stays usable.
static void withhold_vault_tls_secrets(model::TlsConfig& tls)
{
    if (!tls.withhold_vault_secrets)
        return;
    if (!tls.client_key_pem_ref.empty()) {
        tls.client_key_pem_ref.clear();
        tls.client_key_pem.clear();
    }
    if (!tls.client_cert_password_ref.empty()) {
        tls.client_cert_password_ref.clear();
        tls.client_cert_password.clear();
    }
}

model::HttpRequestSpec apply_to_spec(model::HttpRequestSpec spec, const SendServices& services)
{
    VarMap vars = std::exchange(spec.vars, {});
    fill(spec.url, vars);
    choose_tls(spec.tls, spec.url, services);
    withhold_vault_tls_secrets(spec.tls);
    fill_rows(spec.headers, vars);
    fill_rows(spec.query, vars);
    spec.body = substitute_body(std::move(spec.body), vars);
    spec.auth = substitute_auth(std::move(spec.auth), vars, services);
    spec.tls = substitute_tls(std::move(spec.tls), vars);
    return spec;
}

}
