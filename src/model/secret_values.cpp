#include "model/secret_values.h"

#include <algorithm>
#include <type_traits>
#include <unordered_set>
#include <utility>

namespace quoll::model {

std::vector<std::string> secret_values(const HttpRequestSpec& spec)
{
    std::vector<std::string> values;
    for (const std::string& name : spec.secret_vars) {
        auto found = spec.vars.find(name);
        if (found == spec.vars.end() || found->second.empty())
            continue;
        values.push_back(found->second);
    }
    // Longest first, so that a scrubber told about both "pw" and
    // "longpassword" is seeded with the longer one ahead of its pieces.
    std::stable_sort(values.begin(), values.end(),
        [](const std::string& a, const std::string& b) { return a.size() > b.size(); });

    // Equal values have equal lengths but need not be neighbours after the
    // sort ("abc", "xyz", "abc"): keep the first of each, wherever it stands.
    std::unordered_set<std::string> seen;
    std::vector<std::string> distinct;
    distinct.reserve(values.size());
    for (std::string& value : values) {
        if (!seen.insert(value).second)
            continue;
        distinct.push_back(std::move(value));
    }
    return distinct;
}

static void append_if_not_empty(std::vector<std::string>& values, const std::string& value)
{
    if (!value.empty())
        values.push_back(value);
}

// Basic and Digest send the user name and password together (base64 of
// "user:password" in the Basic header); the joined text is a credential of
// its own, so that its encodings are found whatever its alignment.
static void append_user_password(std::vector<std::string>& values, const std::string& username, const std::string& password)
{
    if (password.empty())
        return;
    values.push_back(password);
    values.push_back(username + ":" + password);
}

static void append_credentials(std::vector<std::string>& values, const Auth& auth)
{
    std::visit(
        [&values]<class T>(const T& scheme) {
            if constexpr (std::is_same_v<T, NoAuth> || std::is_same_v<T, InheritAuth>) {
                return;
            } else if constexpr (std::is_same_v<T, BearerAuth>) {
                append_if_not_empty(values, scheme.token);
            } else if constexpr (std::is_same_v<T, BasicAuth> || std::is_same_v<T, DigestAuth>) {
                append_user_password(values, scheme.username, scheme.password);
            } else if constexpr (std::is_same_v<T, ApiKeyAuth>) {
                append_if_not_empty(values, scheme.value);
            } else if constexpr (std::is_same_v<T, SigV4Auth>) {
                // The access key identifies the signer and is sent in clear by design.
                append_if_not_empty(values, scheme.secret_key);
                append_if_not_empty(values, scheme.session_token);
            } else if constexpr (std::is_same_v<T, OAuth2Auth>) {
                append_if_not_empty(values, scheme.client_secret);
                append_if_not_empty(values, scheme.access_token);
            } else {
                static_assert(sizeof(T) == 0, "every authentication scheme lists its credentials");
            }
        },
        auth);
}

std::vector<std::string> credential_values(const HttpRequestSpec& spec, const SpecSubstitution& substitute)
{
    std::vector<std::string> values = secret_values(spec);
    if (!substitute) {
        append_credentials(values, spec.auth);
        return values;
    }
    HttpRequestSpec substituted = substitute(spec);
    append_credentials(values, substituted.auth);
    return values;
}

std::optional<std::string> api_key_query_name(const HttpRequestSpec& spec)
{
    const auto* api_key = std::get_if<ApiKeyAuth>(&spec.auth);
    if (!api_key || api_key->location != ApiKeyLocation::Query || api_key->key.empty())
        return std::nullopt;
    return api_key->key;
}

std::optional<std::string> api_key_header_name(const HttpRequestSpec& spec)
{
    const auto* api_key = std::get_if<ApiKeyAuth>(&spec.auth);
    if (!api_key || api_key->location != ApiKeyLocation::Header || api_key->key.empty())
        return std::nullopt;
    return api_key->key;
}

}
