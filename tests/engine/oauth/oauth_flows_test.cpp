// The OAuth 2.0 grants against oauth2-mock-server on 127.0.0.1: client
// credentials, authorization code with PKCE through the loopback listener
// (the test plays the browser), refresh, and the ways each can fail.
#include "engine/oauth/oauth_flows.h"

#include "engine/oauth/oauth_flows_internal.h"
#include "engine/oauth_peers.h"
#include "url/form_urlencoded.h"
#include "url/url.h"

#include <gtest/gtest.h>

#include <regex>

namespace oauth = quoll::oauth;
namespace url = quoll::url;
using namespace std::chrono_literals;
using quoll::model::OAuth2Config;
using quoll::model::OAuth2Grant;
using quoll::model::OAuthTokenState;

namespace {

// The body the played browser must receive, byte for byte. The escapes are the UTF-8 bytes of a
// check mark and an em dash. A hex escape takes in all hex digits that follow it, so the space
// after \x85 matters: without it the A of "Authorization" would become part of the escape.
const std::string PAGE = "<html><body style='font-family:sans-serif;padding:2rem'>\xE2\x9C\x85 Authorization received "
                         "\xE2\x80\x94 you can close this window and return to Quoll.</body></html>";

// Short bounds for the ways a grant ends by waiting; generous elsewhere, so
// that a slow machine never fails a grant that should succeed.
constexpr oauth::FlowLimits GENEROUS {};

// regex_match has to cover the whole string, so padding such as a trailing "=" would fail as
// surely as a wrong length. At six bits a character, 43 characters are what 32 bytes need in
// unpadded base64url (256 / 6, rounded up), and 43 is also the shortest code verifier that PKCE
// accepts.
TEST(OAuthGeneratedValues, AreFortyThreeUrlSafeCharactersAndFresh)
{
    auto first = oauth::gen_token();
    auto second = oauth::gen_token();
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(std::regex_match(*first, std::regex("[A-Za-z0-9_-]{43}"))) << *first;
    EXPECT_NE(*first, *second);
}

// Checks code_challenge against a published pair. The PKCE grant test further down recomputes its
// challenge with this same function, so an error in it would go unnoticed there; this fixed answer
// is the independent check.
TEST(OAuthAuthorizationRequest, ChallengeFollowsRfc7636)
{
    // RFC 7636 Appendix B.
    EXPECT_EQ(oauth::code_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
        "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// Whole strings are compared, so the order of the parameters and their encoding are pinned too,
// not just their presence. The state is the fixed "S" to keep the expected text constant.
TEST(OAuthAuthorizationRequest, AppendsItsParametersToTheAuthorizationUrl)
{
    // An absent challenge means a request without PKCE: both code_challenge and
    // code_challenge_method are then left out.
    struct Case {
        const char* name;
        std::string auth_url;
        std::string client_id;
        std::string scope;
        std::optional<std::string> challenge;
        std::string expected;
    };
    // An empty scope is dropped while an empty client id is still sent as "client_id=". New values
    // are form-encoded, so the space in the scope becomes "+", but a query already in the URL
    // keeps its own spelling: "a%20b" and the bare "x" come through unchanged. New parameters go
    // before a fragment, since anything behind "#" would not belong to the query.
    const Case cases[] = {
        { "plain", "https://auth.test/authorize", "app", "", std::nullopt,
            "https://auth.test/authorize?response_type=code&client_id=app&redirect_uri=http%3A%2F%2Flocalhost%3A8089%2Fcallback&state=S" },
        { "scope with a space, PKCE", "https://auth.test/authorize", "app", "openid profile", "CH",
            "https://auth.test/authorize?response_type=code&client_id=app&redirect_uri=http%3A%2F%2Flocalhost%3A8089%2Fcallback"
            "&scope=openid+profile&state=S&code_challenge=CH&code_challenge_method=S256" },
        { "empty client id is still sent", "https://auth.test/authorize", "", "", std::nullopt,
            "https://auth.test/authorize?response_type=code&client_id=&redirect_uri=http%3A%2F%2Flocalhost%3A8089%2Fcallback&state=S" },
        { "an existing query is kept", "https://auth.test/authorize?tenant=a%20b&x", "app", "", std::nullopt,
            "https://auth.test/authorize?tenant=a%20b&x&response_type=code&client_id=app&redirect_uri=http%3A%2F%2Flocalhost%3A8089%2Fcallback&state=S" },
        { "a fragment stays last", "https://auth.test/authorize#frag", "app", "", std::nullopt,
            "https://auth.test/authorize?response_type=code&client_id=app&redirect_uri=http%3A%2F%2Flocalhost%3A8089%2Fcallback&state=S#frag" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OAuth2Config config;
        config.auth_url = c.auth_url;
        config.client_id = c.client_id;
        config.scope = c.scope;
        // Port 0 stands for the default: redirect_uri(0) yields the port 8089 seen in each
        // expected URL, while an explicit 9000 is used as given in the last check of this test.
        auto built = oauth::authorization_url(config, oauth::redirect_uri(0), "S", c.challenge);
        ASSERT_TRUE(built) << built.error().message();
        EXPECT_EQ(*built, c.expected);
    }
    // A URL without scheme and host cannot be opened by a browser, so it is reported as a config
    // error instead of being extended with parameters.
    OAuth2Config relative;
    relative.auth_url = "/authorize";
    auto refused = oauth::authorization_url(relative, oauth::redirect_uri(0), "S", std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "oauth config error: invalid auth URL");
    EXPECT_EQ(oauth::redirect_uri(9000), "http://localhost:9000/callback");
}

// Goes through fetch_token and refresh, which take no reference, so the secret store plays no part
// here and the test needs no fixture.
TEST(OAuthFlows, SettingsThatCannotWorkAreRefusedBeforeAnythingIsSent)
{
    // ADD_FAILURE records the failure without leaving the lambda, which still has to return a
    // value. Returning success lets the flow run on to its own end.
    auto never_opened = [](const std::string&) -> std::expected<void, std::string> {
        ADD_FAILURE() << "the browser must not be opened";
        return {};
    };
    // Builds a config with just the fields the checks look at. The client id stays at its default,
    // so the cases also show that the URLs are judged without it.
    auto config = [](OAuth2Grant grant, std::string auth_url, std::string token_url) {
        OAuth2Config c;
        c.grant = grant;
        c.auth_url = std::move(auth_url);
        c.token_url = std::move(token_url);
        // A port that is free at this moment keeps a busy default port from producing a bind error
        // in place of the config error under test.
        c.redirect_port = static_cast<uint16_t>(quoll::test::free_port());
        return c;
    };
    struct Case {
        const char* name;
        OAuth2Config config;
        const char* expected;
    };
    // The authorization code grant has one message for either missing URL, whereas client
    // credentials needs the token URL alone. The relative "auth" is not empty, so it passes the
    // first check and is refused as invalid instead.
    const Case cases[] = {
        { "client credentials without token URL", config(OAuth2Grant::ClientCredentials, "https://a/auth", ""),
            "oauth config error: token URL is required" },
        { "authorization code without auth URL", config(OAuth2Grant::AuthorizationCode, "", "https://a/token"),
            "oauth config error: auth URL and token URL are required" },
        { "authorization code without token URL", config(OAuth2Grant::AuthorizationCode, "https://a/auth", ""),
            "oauth config error: auth URL and token URL are required" },
        { "relative auth URL", config(OAuth2Grant::AuthorizationCode, "auth", "https://a/token"),
            "oauth config error: invalid auth URL" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = oauth::fetch_token(c.config, never_opened);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), c.expected);
    }
    // Refreshing needs no authorization URL, so with both URLs empty the complaint is about the
    // token URL alone.
    auto refreshed = oauth::refresh(config(OAuth2Grant::ClientCredentials, "", ""), "r");
    ASSERT_FALSE(refreshed);
    EXPECT_EQ(refreshed.error().message(), "oauth config error: token URL is required");
}

// One mock server serves the whole suite and its log keeps growing, so a test must not read the
// log from the start. SetUp notes how long the log is, and token_requests returns what came after.
// Tests that store a token use a fresh reference and clear it at the end, which keeps them
// independent of each other.
class OAuthGrants : public testing::Test {
protected:
    // Runs once before the first test of the suite, not before each one, so the cost of starting
    // the server is paid a single time.
    static void SetUpTestSuite()
    {
        // The suite owns this object through a raw static pointer; TearDownTestSuite deletes it
        // after the last test.
        s_server = new quoll::test::MockAuthServer;
        quoll::test::start_mock_auth_server(*s_server);
    }
    static void TearDownTestSuite()
    {
        delete s_server;
        s_server = nullptr;
    }

    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to use
        // a secret store that is not there.
        ASSERT_TRUE(quoll::test::secret_store_ready()) << "no private gnome-keyring could be started";
        m_seen = s_server->log.entries().size();
    }

    // The token requests the server received during this test.
    std::vector<nlohmann::json> token_requests() const
    {
        // Both iterators have to come from the same container, hence the local variable in place
        // of two calls to entries(). With 3 entries noted in SetUp and 5 now, the result is the
        // entries at index 3 and 4. The cast gives the iterator arithmetic its signed type.
        auto entries = s_server->log.entries();
        return { entries.begin() + static_cast<std::ptrdiff_t>(m_seen), entries.end() };
    }

    // The scope does double duty: besides being sent as a parameter, values such as "no-refresh"
    // or "refused" select how the mock server answers. The secret contains a space so that its
    // form encoding is exercised as well.
    OAuth2Config client_credentials_config(std::string scope = "") const
    {
        OAuth2Config config;
        config.grant = OAuth2Grant::ClientCredentials;
        config.token_url = s_server->url("/token");
        config.client_id = "quoll-tests";
        config.client_secret = "s3cret value";
        config.scope = std::move(scope);
        return config;
    }

    // Leaves client_secret unset, which is why the token requests of this grant carry no such key.
    // As with the other config, special scopes such as "deny" steer the server's behaviour.
    OAuth2Config authorization_code_config(std::string scope = "", bool pkce = true) const
    {
        OAuth2Config config;
        config.grant = OAuth2Grant::AuthorizationCode;
        config.auth_url = s_server->url("/authorize");
        config.token_url = s_server->url("/token");
        config.client_id = "quoll-tests";
        config.scope = std::move(scope);
        // Each config gets its own free port, so a listener from one grant cannot collide with the
        // next one.
        config.redirect_port = static_cast<uint16_t>(quoll::test::free_port());
        config.use_pkce = pkce;
        return config;
    }

    static quoll::test::MockAuthServer* s_server;
    // Length of the server's log when the current test began; entries below this index belong to
    // earlier tests.
    size_t m_seen = 0;
};

// A static data member that is not inline needs this one definition outside the class. It stays
// null until SetUpTestSuite has run.
quoll::test::MockAuthServer* OAuthGrants::s_server = nullptr;

TEST_F(OAuthGrants, ClientCredentialsStoresTheTokenAndSendsTheSecretInTheBodyOnly)
{
    std::string reference = quoll::test::fresh_token_ref("cc");
    // The opener is left empty because this grant has no browser step. get_token does the grant,
    // stores the result under the reference and returns a summary that holds flags in place of the
    // token values.
    auto state = oauth::get_token(client_credentials_config("read write"), reference, {});
    ASSERT_TRUE(state) << state.error().message();
    EXPECT_EQ(state->token_ref, reference);
    EXPECT_TRUE(state->has_access_token);
    EXPECT_FALSE(state->has_refresh_token);
    EXPECT_TRUE(state->expires_at.has_value());
    EXPECT_EQ(state->token_type, "Bearer");

    auto requests = token_requests();
    ASSERT_EQ(requests.size(), 1u);
    // "keys" is an array, so this pins the order in which the parameters were sent. The object
    // comparison that follows cannot do that, because nlohmann::json objects compare without
    // regard to insertion order.
    EXPECT_EQ(requests[0]["keys"], nlohmann::json({ "grant_type", "client_id", "client_secret", "scope" }));
    // A braced list whose elements are all pairs starting with a string becomes a JSON object,
    // unlike the flat list of names above, which becomes an array.
    EXPECT_EQ(requests[0]["body"],
        nlohmann::json({ { "grant_type", "client_credentials" }, { "client_id", "quoll-tests" },
            { "client_secret", "s3cret value" }, { "scope", "read write" } }));
    // The secret belongs in the body, so an Authorization header would mean it was sent a second
    // time. The absent User-Agent and Cookie show that nothing is added on the client's own
    // account.
    const auto& headers = requests[0]["headers"];
    EXPECT_EQ(headers["content-type"], "application/x-www-form-urlencoded");
    EXPECT_EQ(headers["accept"], "application/json");
    EXPECT_FALSE(headers.contains("authorization"));
    EXPECT_FALSE(headers.contains("user-agent"));
    EXPECT_FALSE(headers.contains("cookie"));

    // Two layers have to be checked: the outer one says whether the store could be read, the inner
    // one whether it holds anything under this reference.
    auto stored = oauth::load_token(reference);
    ASSERT_TRUE(stored && *stored);
    EXPECT_FALSE((*stored)->access_token.empty());
    // Deriving the state again from what was stored must give what get_token returned, so the
    // caller's view and the store cannot drift apart.
    EXPECT_EQ(oauth::state_of(reference, **stored), *state);
    ASSERT_TRUE(oauth::clear_token(reference));
}

TEST_F(OAuthGrants, AuthorizationCodeWithPkceThroughTheBrowserAndTheLoopbackRedirect)
{
    quoll::test::PlayedBrowser browser;
    OAuth2Config config = authorization_code_config("openid profile");
    std::string reference = quoll::test::fresh_token_ref("code");
    // Blocks until the grant is over. Meanwhile the opener receives the authorization URL, the
    // played browser follows it to the mock server and is redirected to the loopback listener, and
    // the code found there is exchanged at the token endpoint.
    auto state = oauth::get_token(config, reference, browser.opener());
    ASSERT_TRUE(state) << state.error().message();
    EXPECT_TRUE(state->has_access_token);
    EXPECT_TRUE(state->has_refresh_token);
    EXPECT_EQ(state->token_type, "Bearer");

    auto visit = browser.visit();
    EXPECT_EQ(visit.error, "");
    EXPECT_EQ(visit.status, 200);
    EXPECT_EQ(visit.body, PAGE);

    // The same URI has to appear in the authorization request and again in the token request,
    // since an OAuth server compares the two before it accepts the code.
    std::string redirect = "http://localhost:" + std::to_string(config.redirect_port) + "/callback";
    ASSERT_EQ(browser.opened().size(), 1u);
    auto opened = url::Url::parse(browser.opened()[0]);
    ASSERT_TRUE(opened);
    auto params = url::search_params(*opened);
    // Four parameters are sent in any case (response_type, client_id, redirect_uri, state); the
    // scope adds one and PKCE two, which makes 7. The assertion is fatal because the lines below
    // index up to 6.
    ASSERT_EQ(params.size(), 7u);
    EXPECT_EQ(params[0], (std::pair<std::string, std::string> { "response_type", "code" }));
    EXPECT_EQ(params[1], (std::pair<std::string, std::string> { "client_id", "quoll-tests" }));
    EXPECT_EQ(params[2], (std::pair<std::string, std::string> { "redirect_uri", redirect }));
    EXPECT_EQ(params[3], (std::pair<std::string, std::string> { "scope", "openid profile" }));
    EXPECT_EQ(params[4].first, "state");
    // The state is random, so just its length can be checked: 43 characters, the length of a
    // generated token.
    EXPECT_EQ(params[4].second.size(), 43u);
    EXPECT_EQ(params[5].first, "code_challenge");
    EXPECT_EQ(params[6], (std::pair<std::string, std::string> { "code_challenge_method", "S256" }));

    // The server checked the verifier against the challenge before it answered.
    auto requests = token_requests();
    ASSERT_EQ(requests.size(), 1u);
    // The verifier appears here and not in the authorization URL, which carried just its
    // challenge. The scope is not repeated, because it was settled in the authorization request.
    EXPECT_EQ(requests[0]["keys"], nlohmann::json({ "grant_type", "code", "redirect_uri", "client_id", "code_verifier" }));
    const auto& body = requests[0]["body"];
    EXPECT_EQ(body["grant_type"], "authorization_code");
    EXPECT_EQ(body["redirect_uri"], redirect);
    // Ties the two requests together: hashing the verifier from the token request must give the
    // challenge the browser carried earlier.
    EXPECT_EQ(oauth::code_challenge(body["code_verifier"].get<std::string>()), params[5].second);

    // The port is free again once the grant is over.
    EXPECT_TRUE(oauth::Listener::bind(oauth::LISTENER_ADDRESS, config.redirect_port));
    ASSERT_TRUE(oauth::clear_token(reference));
}

// Calls authorization_code directly, so the result is not stored and no reference has to be
// cleared.
TEST_F(OAuthGrants, AuthorizationCodeWithoutPkceOrClientIdSendsNeither)
{
    quoll::test::PlayedBrowser browser;
    OAuth2Config config = authorization_code_config("", false);
    // The two requests treat an empty client id differently: the authorization URL still carries
    // "client_id=", while the token request drops the key.
    config.client_id = "";
    auto result = oauth::authorization_code(config, browser.opener(), GENEROUS);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(browser.visit().body, PAGE);
    ASSERT_EQ(browser.opened().size(), 1u);
    auto opened = url::Url::parse(browser.opened()[0]);
    ASSERT_TRUE(opened);
    EXPECT_EQ(url::search_params(*opened)[1], (std::pair<std::string, std::string> { "client_id", "" }));
    // The search also covers code_challenge_method, as that name contains the text looked for.
    EXPECT_EQ(opened->href().find("code_challenge"), std::string::npos);
    auto requests = token_requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["keys"], nlohmann::json({ "grant_type", "code", "redirect_uri" }));
}

TEST_F(OAuthGrants, RefreshKeepsTheOldRefreshTokenWhenNoneIsReturned)
{
    quoll::test::PlayedBrowser browser;
    std::string reference = quoll::test::fresh_token_ref("refresh");
    // Obtains the starting token. This is also the first of the three token requests counted at
    // the end.
    ASSERT_TRUE(oauth::get_token(authorization_code_config(), reference, browser.opener()));
    // value() throws if the store could not be read or holds nothing, which fails the test right
    // here.
    auto first = oauth::load_token(reference).value().value();
    ASSERT_TRUE(first.refresh_token);

    // An answer with a refresh token replaces it.
    OAuth2Config config = client_credentials_config();
    // The grant named in the config does not matter for a refresh: this config says client
    // credentials, yet the request goes out with grant_type refresh_token.
    auto renewed = oauth::refresh_stored(config, reference);
    ASSERT_TRUE(renewed) << renewed.error().message();
    EXPECT_TRUE(renewed->has_refresh_token);
    auto second = oauth::load_token(reference).value().value();
    // Two optionals are compared, so a lost refresh token would count as different too. The
    // has_refresh_token check above is what rules that out.
    EXPECT_NE(second.refresh_token, first.refresh_token);

    // One without keeps the one stored.
    config.scope = "no-refresh";
    // The "no-refresh" scope makes the server leave out the refresh token. The stored one must
    // then survive, otherwise the next refresh would have nothing to send.
    auto kept = oauth::refresh_stored(config, reference);
    ASSERT_TRUE(kept) << kept.error().message();
    EXPECT_TRUE(kept->has_refresh_token);
    auto third = oauth::load_token(reference).value().value();
    EXPECT_EQ(third.refresh_token, second.refresh_token);

    auto requests = token_requests();
    // Index 0 is the code exchange, 1 and 2 are the refreshes. The scope key shows up in the last
    // one alone, because an empty scope is left out.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1]["keys"], nlohmann::json({ "grant_type", "refresh_token", "client_id", "client_secret" }));
    EXPECT_EQ(requests[1]["body"]["grant_type"], "refresh_token");
    EXPECT_EQ(requests[1]["body"]["refresh_token"], *first.refresh_token);
    EXPECT_EQ(requests[2]["keys"], nlohmann::json({ "grant_type", "refresh_token", "client_id", "client_secret", "scope" }));
    ASSERT_TRUE(oauth::clear_token(reference));
}

// The counterpart of the refresh rule above: a refresh keeps an old refresh token, a new grant
// does not. Keeping it would pair the new access token with a refresh token from a different
// grant.
TEST_F(OAuthGrants, ANewGrantReplacesTheStoredTokenWhole)
{
    quoll::test::PlayedBrowser browser;
    std::string reference = quoll::test::fresh_token_ref("replace");
    ASSERT_TRUE(oauth::get_token(authorization_code_config(), reference, browser.opener()));
    // Establishes that there is a refresh token to lose; without it the nullopt check below would
    // prove nothing.
    ASSERT_TRUE(oauth::load_token(reference).value().value().refresh_token);

    auto replaced = oauth::get_token(client_credentials_config("no-refresh"), reference, {});
    ASSERT_TRUE(replaced) << replaced.error().message();
    EXPECT_FALSE(replaced->has_refresh_token);
    EXPECT_EQ(oauth::load_token(reference).value().value().refresh_token, std::nullopt);
    ASSERT_TRUE(oauth::clear_token(reference));
}

TEST_F(OAuthGrants, WithoutAReferenceTheTokenGoesUnderANewUuid)
{
    // An absent reference and an empty one must behave alike, so both run through the same checks.
    for (const std::optional<std::string>& given : { std::optional<std::string>(), std::optional<std::string>("") }) {
        auto state = oauth::get_token(client_credentials_config(), given, {});
        ASSERT_TRUE(state) << state.error().message();
        // The pattern fixes the version digit 4 and a variant digit of 8, 9, a or b, the marks of
        // a random UUID, and accepts lowercase hex alone.
        EXPECT_TRUE(std::regex_match(state->token_ref,
            std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
            << state->token_ref;
        EXPECT_TRUE(oauth::load_token(state->token_ref).value().has_value());
        // The reference was made up inside get_token, so the returned state is the one place to
        // learn what has to be cleared.
        ASSERT_TRUE(oauth::clear_token(state->token_ref));
    }
}

TEST_F(OAuthGrants, TokenAnswersAreStoredAsTheyCame)
{
    struct Case {
        const char* scope;
        OAuthTokenState expected;
    };
    // An access token that is present but empty is stored without an error, and has_access_token
    // is then false. For "text-lifetime" the token is kept but has no expiry. The leading "" is a
    // placeholder for the reference, filled in inside the loop.
    const Case cases[] = {
        { "empty-access", { "", false, false, std::nullopt, "Bearer" } },
        { "text-lifetime", { "", true, false, std::nullopt, "Bearer" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scope);
        std::string reference = quoll::test::fresh_token_ref("answer");
        auto state = oauth::get_token(client_credentials_config(c.scope), reference, {});
        ASSERT_TRUE(state) << state.error().message();
        OAuthTokenState expected = c.expected;
        expected.token_ref = reference;
        // The scope is a char pointer; wrapping it in std::string makes == compare the text and
        // not the addresses.
        if (std::string(c.scope) == "empty-access")
            expected.expires_at = state->expires_at; // the usual lifetime came along
        EXPECT_EQ(*state, expected);
        ASSERT_TRUE(oauth::clear_token(reference));
    }
}

// An error must leave the store exactly as it was, so that a failed attempt does not cost the user
// a token that still works.
TEST_F(OAuthGrants, AFailedGrantStoresNothingAndLeavesTheOldToken)
{
    std::string reference = quoll::test::fresh_token_ref("kept");
    ASSERT_TRUE(oauth::persist_token(reference, { "old", "old-refresh", std::nullopt, "Bearer" }));
    struct Case {
        const char* scope;
        std::string expected;
    };
    // An empty expected text means that just the start of the message is checked. Note the
    // contrast with "empty-access" above: a missing access_token is an error, an empty one is not.
    const Case cases[] = {
        { "refused", "token endpoint error: 401 Unauthorized: {\"error\":\"invalid_client\"}" },
        { "no-access", "" }, // the body is the server's own; only its start is fixed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scope);
        auto state = oauth::get_token(client_credentials_config(c.scope), reference, {});
        ASSERT_FALSE(state);
        if (!c.expected.empty())
            EXPECT_EQ(state.error().message(), c.expected);
        else
            EXPECT_TRUE(state.error().message().starts_with("token endpoint error: no access_token in response: {"))
                << state.error().message();
        // Compares the complete stored token after each failure, so a partial overwrite would show
        // as well.
        EXPECT_EQ(oauth::load_token(reference).value(), (oauth::StoredToken { "old", "old-refresh", std::nullopt, "Bearer" }));
    }
    ASSERT_TRUE(oauth::clear_token(reference));
}

TEST_F(OAuthGrants, RefreshNeedsAStoredRefreshToken)
{
    std::string without = quoll::test::fresh_token_ref("no-rt");
    std::string empty = quoll::test::fresh_token_ref("empty-rt");
    ASSERT_TRUE(oauth::persist_token(without, { "a", std::nullopt, std::nullopt, "Bearer" }));
    // An empty refresh token counts as none, so it must give the same message as the absent one.
    ASSERT_TRUE(oauth::persist_token(empty, { "a", "", std::nullopt, "Bearer" }));
    struct Case {
        const char* name;
        std::string reference;
        const char* expected;
    };
    // The reserved reference fails with a storage error, not a config error: it is refused as a
    // name, before the question whether anything is stored under it.
    const Case cases[] = {
        { "empty reference", "", "oauth config error: no stored token to refresh" },
        { "nothing stored", quoll::test::fresh_token_ref("none"), "oauth config error: no stored token to refresh" },
        { "no refresh token", without, "oauth config error: no refresh token stored" },
        { "empty refresh token", empty, "oauth config error: no refresh token stored" },
        { "reserved reference", "vault.x", "token storage error: reserved reference" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto refreshed = oauth::refresh_stored(client_credentials_config(), c.reference);
        ASSERT_FALSE(refreshed);
        EXPECT_EQ(refreshed.error().message(), c.expected);
    }
    // Checked once after the loop, because token_requests covers everything since SetUp: none of
    // the five cases may have reached the server.
    EXPECT_TRUE(token_requests().empty());
    ASSERT_TRUE(oauth::clear_token(without));
    ASSERT_TRUE(oauth::clear_token(empty));
}

TEST_F(OAuthGrants, ARedirectThatIsNotOursEndsTheFlowWithoutATokenRequest)
{
    struct Case {
        const char* scope;
        const char* expected;
    };
    // The scope tells the mock server how to spoil its redirect. A foreign state and a missing one
    // are told apart: the first is a mismatch, the second already fails when the redirect is read.
    const Case cases[] = {
        { "tamper-state", "authorization flow error: state mismatch (possible CSRF)" },
        { "deny", "authorization flow error: authorization denied: access_denied" },
        { "drop-state", "authorization flow error: missing code/state in redirect" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scope);
        // Browser and config are made anew in each pass, so the visit and the port belong to this
        // case alone.
        quoll::test::PlayedBrowser browser;
        OAuth2Config config = authorization_code_config(c.scope);
        auto result = oauth::authorization_code(config, browser.opener(), GENEROUS);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), c.expected);
        // The browser still got the page.
        EXPECT_EQ(browser.visit().body, PAGE);
        EXPECT_TRUE(oauth::Listener::bind(oauth::LISTENER_ADDRESS, config.redirect_port));
    }
    // The code must not be exchanged unless the redirect passed its checks; an empty log after all
    // three cases shows that no exchange was tried.
    EXPECT_TRUE(token_requests().empty());
}

TEST_F(OAuthGrants, ABusyRedirectPortFailsBeforeTheBrowserOpens)
{
    OAuth2Config config = authorization_code_config();
    // Has to stay alive until the grant has returned, since it is what keeps the port occupied.
    auto holder = oauth::Listener::bind(oauth::LISTENER_ADDRESS, config.redirect_port);
    ASSERT_TRUE(holder);
    bool opened = false;
    auto result = oauth::authorization_code(config, [&](const std::string&) -> std::expected<void, std::string> {
        opened = true;
        return {};
    });
    ASSERT_FALSE(result);
    // The tail is the system's text for EADDRINUSE, so the reason for the failed bind reaches the
    // user together with the port number.
    EXPECT_EQ(result.error().message(), "authorization flow error: cannot bind redirect port "
            + std::to_string(config.redirect_port) + ": Address already in use");
    // The listener is bound before the browser is sent off; the other way round, the user could
    // log in and be redirected to a port where this program is not listening.
    EXPECT_FALSE(opened);
}

TEST_F(OAuthGrants, NoRedirectWithinTheLimitTimesOutAndFreesThePort)
{
    OAuth2Config config = authorization_code_config();
    oauth::FlowLimits short_wait;
    // Just the wait for the redirect is shortened; the other limits keep their defaults.
    short_wait.redirect_wait = 200ms;
    auto result = oauth::authorization_code(config, [](const std::string&) -> std::expected<void, std::string> {
        return {}; // the user never comes back
    }, short_wait);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "authorization flow error: timed out waiting for authorization");
    EXPECT_TRUE(oauth::Listener::bind(oauth::LISTENER_ADDRESS, config.redirect_port));
}

TEST_F(OAuthGrants, ABrowserThatCannotBeOpenedEndsTheFlowAndFreesThePort)
{
    OAuth2Config config = authorization_code_config();
    auto result = oauth::authorization_code(config, [](const std::string&) -> std::expected<void, std::string> {
        // The opener's own text is appended to "cannot open browser: ". The listener is already
        // bound when the opener runs, so this exit has to release the port as well.
        return std::unexpected("no browser is installed");
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "authorization flow error: cannot open browser: no browser is installed");
    EXPECT_TRUE(oauth::Listener::bind(oauth::LISTENER_ADDRESS, config.redirect_port));
}

}
