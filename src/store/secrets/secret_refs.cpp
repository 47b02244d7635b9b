/*
 * Extracts secret references from records, either as a plain set or list for deletion and
 * comparison, or with labels that tell a user where each is used. One visitor maps every
 * authentication scheme to its credential field, reference field, secret flag and label, and the
 * other functions build on it, so a new scheme with a credential is added there. Labels join an
 * owner, such as an environment or a folder, to the kind of secret.
 */
#include "store/secrets/secret_refs.h"

#include "store/secrets/secret_refs_internal.h"
#include "util/utf8.h"

#include <type_traits>

namespace quoll::store {

// The separator of every label: U+00B7 MIDDLE DOT with a space each side.
static constexpr std::string_view LABEL_SEPARATOR = " \xC2\xB7 ";
static constexpr std::string_view UNNAMED_FOLDER = "folder";

// One body serves both const and mutable records: for a const Auth, Text becomes const
// std::string, so the pointers cannot be used to modify it. They point into `auth` and are valid
// only while it lives and keeps the same scheme. A scheme not named here yields nullopt.
template <class AuthT, class Text = std::conditional_t<std::is_const_v<AuthT>, const std::string, std::string>>
static std::optional<AuthCredential<Text>> credential_of(AuthT& auth)
{
    return std::visit(
        [](auto& scheme) -> std::optional<AuthCredential<Text>> {
            using S = std::remove_cvref_t<decltype(scheme)>;
            if constexpr (std::is_same_v<S, model::BearerAuth>)
                return AuthCredential<Text> { &scheme.token, &scheme.token_ref, scheme.secret, "Bearer token" };
            else if constexpr (std::is_same_v<S, model::BasicAuth>)
                return AuthCredential<Text> { &scheme.password, &scheme.password_ref, scheme.secret, "Basic password" };
            else if constexpr (std::is_same_v<S, model::DigestAuth>)
                return AuthCredential<Text> { &scheme.password, &scheme.password_ref, scheme.secret, "Digest password" };
            else if constexpr (std::is_same_v<S, model::SigV4Auth>)
                return AuthCredential<Text> { &scheme.secret_key, &scheme.secret_key_ref, scheme.secret, "AWS secret key" };
            else if constexpr (std::is_same_v<S, model::ApiKeyAuth>)
                return AuthCredential<Text> { &scheme.value, &scheme.value_ref, scheme.secret, "API key value" };
            else if constexpr (std::is_same_v<S, model::OAuth2Auth>)
                return AuthCredential<Text> { &scheme.client_secret, &scheme.client_secret_ref, scheme.secret,
                    "OAuth client secret" };
            else
                return std::nullopt;
        },
        auth);
}

std::optional<AuthCredential<std::string>> auth_credential(model::Auth& auth)
{
    return credential_of(auth);
}

std::optional<AuthCredential<const std::string>> auth_credential(const model::Auth& auth)
{
    return credential_of(auth);
}

// The credential's reference counts even when its `secret` flag is off. An OAuth record with
// client_secret_ref "a" and token_ref "b" gives {"a", "b"}; a bearer record with an empty
// token_ref gives an empty list.
std::vector<std::string> auth_secret_refs(const model::Auth& auth)
{
    std::vector<std::string> refs;
    if (auto credential = auth_credential(auth); credential && !credential->reference->empty())
        refs.push_back(*credential->reference);
    if (auto* oauth = std::get_if<model::OAuth2Auth>(&auth); oauth && !oauth->token_ref.empty())
        refs.push_back(oauth->token_ref);
    return refs;
}

// A reference on a variable whose `secret` is off is left out, so a set built here as the `after`
// side of prune_abandoned_secrets does not keep its value alive.
void collect_secret_refs(const Variables& variables, const model::Auth& auth, const model::TlsConfig* tls, ReferenceSet& out)
{
    for (const auto& variable : variables) {
        if (variable.secret && !variable.reference.empty())
            out.insert(variable.reference);
    }
    for (auto& reference : auth_secret_refs(auth))
        out.insert(std::move(reference));
    if (!tls)
        return;
    if (!tls->client_cert_password_ref.empty())
        out.insert(tls->client_cert_password_ref);
    if (!tls->client_key_pem_ref.empty())
        out.insert(tls->client_key_pem_ref);
}

// Owner "env dev" and what "variable token" give "env dev · variable token". Empty references are
// dropped here, so callers pass the fields unchecked.
static void append_labeled(LabeledRefs& out, const std::string& reference, std::string_view owner, std::string_view what)
{
    if (reference.empty())
        return;
    std::string label(owner);
    label += LABEL_SEPARATOR;
    label += what;
    out.push_back({ reference, std::move(label) });
}

// Takes the credential alone rather than auth_secret_refs, so an OAuth token_ref gets no label and
// does not show up among these references.
void collect_labeled_refs(std::string_view owner, const Variables& variables, const model::Auth& auth,
    const model::TlsConfig* tls, LabeledRefs& out)
{
    for (const auto& variable : variables) {
        if (variable.secret)
            append_labeled(out, variable.reference, owner, "variable " + variable.key);
    }
    if (auto credential = auth_credential(auth))
        append_labeled(out, *credential->reference, owner, credential->label);
    if (!tls)
        return;
    append_labeled(out, tls->client_cert_password_ref, owner, "client-key password");
    append_labeled(out, tls->client_key_pem_ref, owner, "client key");
}

std::string environment_owner(std::string_view environment_name)
{
    return "env " + std::string(environment_name);
}

std::string settings_owner(std::string_view folder_name)
{
    return std::string(folder_name) + " settings";
}

// The owner is the name of the folder holding the file: any settings file directly in "work/api"
// gives "api settings". A path without a parent folder, or a folder name that is not valid UTF-8,
// gives "folder settings", so the label stays valid text.
std::string settings_owner_of(const std::filesystem::path& settings_file)
{
    std::string name = settings_file.parent_path().filename().native();
    if (name.empty() || !utf8::is_valid(name))
        return settings_owner(UNNAMED_FOLDER);
    return settings_owner(name);
}

}
