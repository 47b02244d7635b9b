/*
 * Runs the OAuth grants and hands their results to token storage. The work is layered: the grant
 * functions check the settings, build a form and end in post_token, while get_token and
 * refresh_stored wrap them and persist what comes back. The authorization-code grant has a fixed
 * order: make the secrets, build the URL, bind the listener, open the browser, await the redirect,
 * compare the state, and only then trade the code for a token. Each failure returns at once, so a
 * later step can rely on the earlier ones having succeeded.
 */
#include "engine/oauth/oauth_flows.h"

#include "engine/oauth/oauth_flows_internal.h"
#include "url/form_urlencoded.h"
#include "url/url.h"
#include "util/base64.h"
#include "util/uuid.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/random.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

namespace quoll::oauth {

static bool fill_from_random_device(unsigned char* bytes, size_t count)
{
    int descriptor = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    size_t filled = 0;
    while (filled < count) {
        // A read may deliver fewer bytes than asked, so the loop carries on from where it stopped.
        // End of file or an error other than EINTR leaves the count short, which the final
        // comparison reports as failure.
        ssize_t got = ::read(descriptor, bytes + filled, count - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        filled += static_cast<size_t>(got);
    }
    ::close(descriptor);
    return filled == count;
}

static bool fill_random(unsigned char* bytes, size_t count)
{
    size_t filled = 0;
    while (filled < count) {
        // Flags of 0 make the call wait until the kernel's generator has been seeded instead of
        // returning early. If a later call falls back to the device, only the bytes still lacking
        // are read from it.
        ssize_t got = ::getrandom(bytes + filled, count - filled, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // Kernels before 3.17 lack the call; their random device is as good.
        if (got < 0 && errno == ENOSYS)
            return fill_from_random_device(bytes + filled, count - filled);
        if (got <= 0)
            return false;
        filled += static_cast<size_t>(got);
    }
    return true;
}

std::expected<std::string, OAuthError> gen_token()
{
    std::array<unsigned char, RANDOM_VALUE_BYTES> bytes {};
    // A predictable state or verifier would defeat its purpose: no fallback
    // to a weaker source.
    if (!fill_random(bytes.data(), bytes.size()))
        return std::unexpected(OAuthError::flow("OS CSPRNG unavailable"));
    // This alphabet uses letters, digits, "-" and "_", all of which RFC 7636 permits in a
    // verifier; the padding sign "=" is not permitted. The same form therefore serves both the
    // verifier and the state.
    return base64::encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
        base64::Alphabet::UrlSafe, base64::Padding::Without);
}

std::string redirect_uri(uint16_t port)
{
    // RFC 8252 §7.3: a loopback redirect names the port it listens on.
    return "http://localhost:" + std::to_string(port == 0 ? DEFAULT_REDIRECT_PORT : port) + "/callback";
}

std::string code_challenge(std::string_view verifier)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int length = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest.data(), &length, EVP_sha256(), nullptr);
    // The raw digest is encoded, not its hexadecimal text, or the server's comparison would fail.
    // SHA-256 fills 32 bytes of the larger buffer, which gives 43 characters.
    return base64::encode(std::string_view(reinterpret_cast<const char*>(digest.data()), length),
        base64::Alphabet::UrlSafe, base64::Padding::Without);
}

std::expected<std::string, OAuthError> authorization_url(const model::OAuth2Config& config,
    std::string_view redirect, std::string_view state, const std::optional<std::string>& challenge)
{
    auto url = url::Url::parse(config.auth_url);
    if (!url)
        return std::unexpected(OAuthError::config("invalid auth URL"));
    // RFC 6749 §4.1.1; `client_id` goes even when empty, the server says what it makes of that.
    url::FormPairs params {
        { "response_type", "code" },
        { "client_id", config.client_id },
        { "redirect_uri", std::string(redirect) },
    };
    if (!config.scope.empty())
        params.emplace_back("scope", config.scope);
    params.emplace_back("state", std::string(state));
    // RFC 7636 §4.3.
    if (challenge) {
        // Only the hash goes through the browser; the verifier itself is first sent with the token
        // request.
        params.emplace_back("code_challenge", *challenge);
        params.emplace_back("code_challenge_method", "S256");
    }
    // RFC 6749 §3.1: the endpoint's own query is kept, ours follows it.
    std::string query = url->query().value_or("");
    // An auth URL ending in "?tenant=a" continues as "?tenant=a&response_type=code", while one
    // without a query gets no leading "&".
    if (!query.empty())
        query += "&";
    url->set_search(query + url::serialize_form_urlencoded(params));
    return url->href();
}

// The optional members of every token form, in their wire order.
static void add_if_set(url::FormPairs& form, const char* name, const std::string& value)
{
    // An empty setting is left out altogether, not sent as "scope=".
    if (!value.empty())
        form.emplace_back(name, value);
}

std::expected<TokenResult, OAuthError> client_credentials(const model::OAuth2Config& config, const FlowLimits& limits)
{
    if (config.token_url.empty())
        return std::unexpected(OAuthError::config("token URL is required"));
    // RFC 6749 §4.4.2, with the client's credentials in the body (§2.3.1).
    url::FormPairs form { { "grant_type", "client_credentials" } };
    add_if_set(form, "client_id", config.client_id);
    add_if_set(form, "client_secret", config.client_secret);
    add_if_set(form, "scope", config.scope);
    return post_token(config.token_url, form, limits.token_request_timeout);
}

// RFC 6749 §10.12: a state other than ours means the redirect answers a
// request we did not make. Compared in constant time.
static bool is_same_state(std::string_view received, std::string_view sent)
{
    // The sizes must be compared first, because CRYPTO_memcmp reads sent.size() bytes from both
    // sides. The early exit reveals only the length, which is the same for every state made by
    // gen_token.
    return received.size() == sent.size() && CRYPTO_memcmp(received.data(), sent.data(), sent.size()) == 0;
}

std::expected<TokenResult, OAuthError> authorization_code(const model::OAuth2Config& config,
    const UrlOpener& open_url, const FlowLimits& limits)
{
    if (config.auth_url.empty() || config.token_url.empty())
        return std::unexpected(OAuthError::config("auth URL and token URL are required"));
    // Settled once, so the listener binds the same port that the redirect URI names.
    uint16_t port = config.redirect_port == 0 ? DEFAULT_REDIRECT_PORT : config.redirect_port;
    std::string redirect = redirect_uri(port);

    // Both are set or both stay empty: the challenge goes into the authorization URL, the verifier
    // waits for the token request.
    std::optional<std::string> verifier;
    std::optional<std::string> challenge;
    if (config.use_pkce) {
        auto generated = gen_token();
        if (!generated)
            return std::unexpected(generated.error());
        verifier = std::move(*generated);
        challenge = code_challenge(*verifier);
    }
    auto state = gen_token();
    if (!state)
        return std::unexpected(state.error());
    auto url = authorization_url(config, redirect, *state, challenge);
    if (!url)
        return std::unexpected(url.error());

    // Bound before the browser opens, so the redirect can never arrive at a
    // port that is not yet ours.
    auto listener = Listener::bind(LISTENER_ADDRESS, port);
    if (!listener)
        return std::unexpected(listener.error());
    if (auto opened = open_url(*url); !opened)
        return std::unexpected(OAuthError::flow("cannot open browser: " + opened.error()));
    // The wait is counted from the opener's return. A redirect that arrives before this call is
    // not lost, since the listening socket already queues connections.
    auto received = accept_code(*listener, std::chrono::steady_clock::now() + limits.redirect_wait,
        limits.connection_read_timeout);
    if (!received)
        return std::unexpected(received.error());
    if (!is_same_state(received->state, *state))
        return std::unexpected(OAuthError::flow("state mismatch (possible CSRF)"));
    // Frees the port before the token request, which may take a while. On the early returns above,
    // the listener's destructor does this.
    listener->close();

    // RFC 6749 §4.1.3: the same redirect_uri as in the authorization request.
    url::FormPairs form {
        { "grant_type", "authorization_code" },
        { "code", received->code },
        { "redirect_uri", redirect },
    };
    add_if_set(form, "client_id", config.client_id);
    add_if_set(form, "client_secret", config.client_secret);
    // RFC 7636 §4.5.
    if (verifier)
        form.emplace_back("code_verifier", *verifier);
    return post_token(config.token_url, form, limits.token_request_timeout);
}

std::expected<TokenResult, OAuthError> fetch_token(const model::OAuth2Config& config, const UrlOpener& open_url,
    const FlowLimits& limits)
{
    switch (config.grant) {
    case model::OAuth2Grant::ClientCredentials:
        return client_credentials(config, limits);
    case model::OAuth2Grant::AuthorizationCode:
        return authorization_code(config, open_url, limits);
    }
    // A new grant type needs a case above, since reaching this is undefined behaviour.
    std::unreachable();
}

// Only fetches: the result is returned without being stored, and refresh_stored does the storing.
std::expected<TokenResult, OAuthError> refresh(const model::OAuth2Config& config, std::string_view refresh_token,
    const FlowLimits& limits)
{
    if (config.token_url.empty())
        return std::unexpected(OAuthError::config("token URL is required"));
    // RFC 6749 §6.
    url::FormPairs form {
        { "grant_type", "refresh_token" },
        { "refresh_token", std::string(refresh_token) },
    };
    add_if_set(form, "client_id", config.client_id);
    add_if_set(form, "client_secret", config.client_secret);
    add_if_set(form, "scope", config.scope);
    return post_token(config.token_url, form, limits.token_request_timeout);
}

std::expected<model::OAuthTokenState, OAuthError> get_token(const model::OAuth2Config& config,
    const std::optional<std::string>& token_ref, const UrlOpener& open_url, const FlowLimits& limits)
{
    auto result = fetch_token(config, open_url, limits);
    if (!result)
        return std::unexpected(result.error());
    std::string reference = token_ref && !token_ref->empty() ? *token_ref : uuid::new_v4();
    // Reached only after the grant succeeded, so a failed one leaves an existing token alone. No
    // previous token is passed here, unlike in refresh_stored.
    auto stored = persist_token(reference, *result);
    if (!stored)
        return std::unexpected(stored.error());
    return state_of(reference, *stored);
}

std::expected<model::OAuthTokenState, OAuthError> refresh_stored(const model::OAuth2Config& config,
    std::string_view token_ref, const FlowLimits& limits)
{
    auto loaded = load_token(token_ref);
    if (!loaded)
        return std::unexpected(loaded.error());
    // The outer check catches a failed load, this one a load that worked but found nothing under
    // the reference.
    if (!*loaded)
        return std::unexpected(OAuthError::config("no stored token to refresh"));
    // Refers into loaded, which must stay unchanged until persist_token has used it below.
    const StoredToken& previous = **loaded;
    if (!previous.refresh_token || previous.refresh_token->empty())
        return std::unexpected(OAuthError::config("no refresh token stored"));
    auto result = refresh(config, *previous.refresh_token, limits);
    if (!result)
        return std::unexpected(result.error());
    // A failed refresh has returned by now, so the old token is not overwritten. Passing the
    // previous token lets its refresh token survive when the server sends no new one.
    auto stored = persist_token(token_ref, *result, &previous);
    if (!stored)
        return std::unexpected(stored.error());
    return state_of(token_ref, *stored);
}

}
