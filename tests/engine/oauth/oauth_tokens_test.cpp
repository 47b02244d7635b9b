// OAuth 2.0 token storage: the record under a token reference, its reading
// and writing, the state the user interface is shown, and the real secret
// store underneath.
#include "engine/oauth/oauth_tokens.h"

#include "engine/oauth/oauth_tokens_internal.h"
#include "engine/oauth_peers.h"
#include "vars/secrets.h"

#include <gtest/gtest.h>

#include <limits>

namespace oauth = quoll::oauth;
namespace secrets = quoll::secrets;
using oauth::StoredToken;
using oauth::TokenResult;
using quoll::model::OAuthTokenState;

namespace {

// Used where an expiry or a lifetime sits at the upper end of its range.
constexpr uint64_t U64_MAX = std::numeric_limits<uint64_t>::max();

// stored_token_of receives the current time as an argument, so the expected expiries are fixed
// numbers and neither the clock nor the secret store is involved.
TEST(OAuthTokenRecord, IsMadeFromTheTokenResult)
{
    // The rows point at these two objects, so they have to be declared before the table and
    // outlive it. Their expiry 5 and type "mac" differ from the expected records, which would
    // reveal a value carried over by mistake.
    StoredToken previous { "old-access", "old-refresh", 5, "mac" };
    StoredToken previous_without_refresh { "old-access", std::nullopt, 5, "mac" };
    // A null `previous` stands for a first grant, a non-null one for a refresh of that token.
    struct Case {
        const char* name;
        TokenResult result;
        const StoredToken* previous;
        uint64_t now;
        StoredToken expected;
    };
    // Expiry is `now` plus lifetime: 1,700,000,000 + 3600 = 1,700,003,600, and 10 + 60 = 70. The
    // sum saturates: the largest lifetime would otherwise wrap round to 1,699,999,999 and look
    // like an ordinary date. Without a lifetime there is no expiry, even if the previous token had
    // one.
    const Case cases[] = {
        { "lifetime counts from the time of storing", { "a", "r", 3600, "Bearer" }, nullptr, 1'700'000'000,
            { "a", "r", 1'700'003'600, "Bearer" } },
        { "largest lifetime stays the largest value", { "a", "r", U64_MAX, "Bearer" }, nullptr, 1'700'000'000,
            { "a", "r", U64_MAX, "Bearer" } },
        { "no lifetime, no expiry", { "a", std::nullopt, std::nullopt, "Bearer" }, nullptr, 10,
            { "a", std::nullopt, std::nullopt, "Bearer" } },
        { "refresh without a new refresh token keeps the old one", { "a", std::nullopt, 60, "Bearer" }, &previous, 10,
            { "a", "old-refresh", 70, "Bearer" } },
        { "a new refresh token replaces the old one", { "a", "new", std::nullopt, "Bearer" }, &previous, 10,
            { "a", "new", std::nullopt, "Bearer" } },
        { "an empty refresh token counts as one", { "a", "", std::nullopt, "Bearer" }, &previous, 10,
            { "a", "", std::nullopt, "Bearer" } },
        { "previous without refresh token gives none", { "a", std::nullopt, std::nullopt, "x" }, &previous_without_refresh,
            10, { "a", std::nullopt, std::nullopt, "x" } },
        { "nothing is taken from the previous token but its refresh token", { "", std::nullopt, std::nullopt, "" },
            &previous, 10, { "", "old-refresh", std::nullopt, "" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(oauth::stored_token_of(c.result, c.previous, c.now), c.expected);
    }
}

// The text is compared literally, so key order and the absence of spaces are part of what is
// checked, as is writing null for an absent value instead of leaving out its key.
TEST(OAuthTokenRecord, IsWrittenAsCompactJsonWithEveryKey)
{
    struct Case {
        const char* name;
        StoredToken token;
        const char* expected;
    };
    const Case cases[] = {
        { "absent values are null", { "at", std::nullopt, std::nullopt, "Bearer" },
            R"({"accessToken":"at","refreshToken":null,"expiresAt":null,"tokenType":"Bearer"})" },
        { "every value", { "at", "rt", U64_MAX, "mac" },
            R"({"accessToken":"at","refreshToken":"rt","expiresAt":18446744073709551615,"tokenType":"mac"})" },
        { "empty texts", { "", "", 0, "" }, R"({"accessToken":"","refreshToken":"","expiresAt":0,"tokenType":""})" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(oauth::write_stored_token(c.token), c.expected);
        // Reading the same text back must give the original token. This keeps an absent refresh
        // token apart from an empty one, and the largest expiry from losing digits.
        EXPECT_EQ(oauth::read_stored_token(c.expected), c.token);
    }
}

TEST(OAuthTokenRecord, ReadsTolerantlyButNeverFromDamagedText)
{
    // An empty `expected` means the record as a whole is refused; StoredToken {} means it was read
    // and every member took its default.
    struct Case {
        const char* name;
        const char* text;
        std::optional<StoredToken> expected;
    };
    // The array form is positional: access token, refresh token, expiry, type. A value of the
    // wrong type or a negative expiry refuses the entire record, whereas read_token_response
    // merely drops a bad lifetime and keeps the rest of the answer.
    const Case cases[] = {
        { "missing keys take their defaults", R"({})", StoredToken {} },
        { "null takes the default", R"({"accessToken":null,"refreshToken":null,"expiresAt":null,"tokenType":null})",
            StoredToken {} },
        { "unknown keys are ignored", R"({"accessToken":"a","scope":"x","tokenType":"Bearer"})",
            StoredToken { "a", std::nullopt, std::nullopt, "Bearer" } },
        { "array of the four values", R"(["a","r",7,"Bearer"])", StoredToken { "a", "r", 7, "Bearer" } },
        { "a key given twice", R"({"accessToken":"a","accessToken":"b"})", std::nullopt },
        { "not JSON", "not json", std::nullopt },
        { "a number for a text", R"({"accessToken":5})", std::nullopt },
        { "a negative expiry", R"({"expiresAt":-1})", std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(oauth::read_stored_token(c.text), c.expected);
    }
}

// state_of reduces each token to a flag, so the state can be shown without revealing either
// secret.
TEST(OAuthTokenState, DescribesTheTokenWithoutItsValues)
{
    struct Case {
        const char* name;
        StoredToken token;
        OAuthTokenState expected;
    };
    // The two flags say whether an access token and a refresh token are present, and an empty text
    // counts as not present. That is stricter than stored_token_of, which keeps an empty refresh
    // token as a real one. Expiry 0 passes through unchanged, as no clock is consulted.
    const Case cases[] = {
        { "both tokens", { "a", "r", 99, "Bearer" }, { "ref", true, true, 99, "Bearer" } },
        { "empty access token", { "", "r", std::nullopt, "Bearer" }, { "ref", false, true, std::nullopt, "Bearer" } },
        { "empty refresh token", { "a", "", std::nullopt, "Bearer" }, { "ref", true, false, std::nullopt, "Bearer" } },
        { "no refresh token", { "a", std::nullopt, 1, "" }, { "ref", true, false, 1, "" } },
        { "an expiry in the past is reported, not judged", { "a", std::nullopt, 0, "Bearer" },
            { "ref", true, false, 0, "Bearer" } },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(oauth::state_of("ref", c.token), c.expected);
    }
}

TEST(OAuthError, GivesOneSentencePerKind)
{
    // Built by hand so that the http row needs no network. Its message joins the general text and
    // the detail with a colon and leaves the URL out.
    quoll::net_error::ClientError timed_out { quoll::net_error::ClientError::Kind::Timeout, "Timeout was reached",
        "http://127.0.0.1:1/token", { std::string("Operation timed out after 100 milliseconds") } };
    struct Case {
        const char* name;
        oauth::OAuthError error;
        const char* expected;
    };
    // Each factory puts its own prefix before the detail. The io text comes from the system error
    // category, so that row relies on the platform's wording for ECONNRESET.
    const Case cases[] = {
        { "config", oauth::OAuthError::config("token URL is required"), "oauth config error: token URL is required" },
        { "http", oauth::OAuthError::http(timed_out),
            "token request failed: Timeout was reached: Operation timed out after 100 milliseconds" },
        { "endpoint", oauth::OAuthError::endpoint("invalid token response: x"),
            "token endpoint error: invalid token response: x" },
        { "flow", oauth::OAuthError::flow("state mismatch (possible CSRF)"),
            "authorization flow error: state mismatch (possible CSRF)" },
        { "io", oauth::OAuthError::io_failure(std::error_code(ECONNRESET, std::system_category())),
            "io error: Connection reset by peer" },
        { "storage", oauth::OAuthError::storage_failure(secrets::SecretError::reserved()),
            "token storage error: reserved reference" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error.message(), c.expected);
    }
    // The JSON form is a bare string holding the message, not an object, with inner quotes
    // escaped.
    EXPECT_EQ(oauth::OAuthError::flow("say \"no\"").to_json(), R"("authorization flow error: say \"no\"")");
}

// Tests on this fixture go through the process-wide secret store, so each takes a fresh reference
// to stay clear of the others' entries.
class OAuthTokenStore : public testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running. The store is set up on the first
    // call only; later tests get the remembered result.
    void SetUp() override { ASSERT_TRUE(quoll::test::secret_store_ready()) << "no private gnome-keyring could be started"; }
};

// Follows one reference through its life: first grant, refresh, new grant, removal. The steps
// build on each other, since each write replaces the record left by the one before.
TEST_F(OAuthTokenStore, PersistsLoadsAndClearsUnderTheReference)
{
    std::string reference = quoll::test::fresh_token_ref("store");
    auto stored = oauth::persist_token(reference, { "access-1", "refresh-1", std::nullopt, "Bearer" });
    ASSERT_TRUE(stored) << stored.error().message();

    auto raw = secrets::get(reference);
    // Two checks, because the call can fail and can also succeed with nothing stored; the double
    // dereference below needs both to hold.
    ASSERT_TRUE(raw && *raw);
    EXPECT_EQ(**raw, R"({"accessToken":"access-1","refreshToken":"refresh-1","expiresAt":null,"tokenType":"Bearer"})");
    auto loaded = oauth::load_token(reference);
    ASSERT_TRUE(loaded) << loaded.error().message();
    // persist_token returns the record it wrote, expiry already computed, so it can be compared
    // directly with what is loaded.
    EXPECT_EQ(*loaded, *stored);

    // A refresh answer without a refresh token keeps the stored one.
    auto refreshed = oauth::persist_token(reference, { "access-2", std::nullopt, std::nullopt, "Bearer" }, &**loaded);
    ASSERT_TRUE(refreshed);
    // The parentheses around the braced token are needed: the preprocessor would otherwise split
    // the macro's arguments at its commas.
    EXPECT_EQ(oauth::load_token(reference).value(), (StoredToken { "access-2", "refresh-1", std::nullopt, "Bearer" }));

    // A new grant passes no previous token: the old refresh token is gone.
    ASSERT_TRUE(oauth::persist_token(reference, { "access-3", std::nullopt, std::nullopt, "Bearer" }));
    EXPECT_EQ(oauth::load_token(reference).value(), (StoredToken { "access-3", std::nullopt, std::nullopt, "Bearer" }));

    ASSERT_TRUE(oauth::clear_token(reference));
    EXPECT_EQ(oauth::load_token(reference).value(), std::nullopt);
    // Asking the store directly shows that the entry itself is gone, since load_token also answers
    // "no token" for a record it cannot read.
    EXPECT_EQ(secrets::get(reference).value(), std::nullopt);
}

TEST_F(OAuthTokenStore, ExpiryIsCountedFromTheMomentOfStoring)
{
    std::string reference = quoll::test::fresh_token_ref("expiry");
    auto seconds_now = [] {
        return static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    };
    // persist_token reads the clock itself, so the exact expiry is unknown. Readings on both sides
    // bracket it: with 1000 before and 1001 after, it must lie between 4600 and 4601.
    uint64_t before = seconds_now();
    auto stored = oauth::persist_token(reference, { "a", std::nullopt, 3600, "Bearer" });
    uint64_t after = seconds_now();
    ASSERT_TRUE(stored);
    ASSERT_TRUE(stored->expires_at);
    EXPECT_GE(*stored->expires_at, before + 3600);
    EXPECT_LE(*stored->expires_at, after + 3600);
    ASSERT_TRUE(oauth::clear_token(reference));
}

TEST_F(OAuthTokenStore, UnreadableRecordsAndEmptyReferencesAreNoToken)
{
    std::string damaged = quoll::test::fresh_token_ref("damaged");
    // Written through the store directly, because persist_token would not produce such text.
    ASSERT_TRUE(secrets::set(damaged, R"({"accessToken":"a","accessToken":"b"})"));
    // Damaged text is reported as success without a token, not as an error; value() would throw if
    // the load had failed.
    EXPECT_EQ(oauth::load_token(damaged).value(), std::nullopt);
    ASSERT_TRUE(secrets::set(damaged, "not json"));
    EXPECT_EQ(oauth::load_token(damaged).value(), std::nullopt);
    ASSERT_TRUE(oauth::clear_token(damaged));

    // An empty reference and one never written look the same to the caller, and clearing the empty
    // one succeeds too.
    EXPECT_EQ(oauth::load_token("").value(), std::nullopt);
    EXPECT_EQ(oauth::load_token(quoll::test::fresh_token_ref("never-stored")).value(), std::nullopt);
    EXPECT_TRUE(oauth::clear_token(""));
}

// Writing, loading and clearing each have to pass the store's refusal on as a storage error. For
// loading this matters most, as "no token" would hide the refusal.
TEST_F(OAuthTokenStore, ReservedReferencesAreRefusedByTheStore)
{
    auto stored = oauth::persist_token("vault.key", { "a", std::nullopt, std::nullopt, "Bearer" });
    ASSERT_FALSE(stored);
    EXPECT_EQ(stored.error().message(), "token storage error: reserved reference");
    auto loaded = oauth::load_token("cli.secrets");
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), "token storage error: reserved reference");
    auto cleared = oauth::clear_token("vault.key");
    ASSERT_FALSE(cleared);
    EXPECT_EQ(cleared.error().message(), "token storage error: reserved reference");
}

}
