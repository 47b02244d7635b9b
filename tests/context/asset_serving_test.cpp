/*
 * Checks how a request address becomes a response: request_path strips the address, serve_asset
 * finds an entry in the table by trying fallback keys, and pages also get a content security
 * policy. serve_page builds that policy from the settings, the page's script hashes and the
 * numbers put in place of nonce tokens. Expected bodies are read from the fixture files in the
 * source tree and expected hashes are computed here, so the packed table is compared with
 * something outside itself.
 */
#include "context/asset_serving.h"

#include "context/fixture_assets.h"
#include "util/base64.h"
#include "support/file_text.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <fstream>
#include <sstream>

namespace quoll::context {
namespace {

// path has to begin with a slash, since it is appended directly to the site folder, in the same
// form as the table's keys.
std::string fixture(const std::string& path)
{
    return quoll::test::read_file_text(std::string(QUOLL_SOURCE_DIR) + "/tests/context/fixtures/site" + path);
}

// The hash source of `text`, computed here independently of the build's script.
std::string hash_source(std::string_view text)
{
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    // The digest is 32 bytes, which is 44 characters in base64; with the 8 of 'sha256- and the
    // closing quote that makes 53.
    return "'sha256-" + base64::encode(std::string_view(reinterpret_cast<char*>(digest), sizeof digest)) + "'";
}

unsigned long long counting_nonce()
{
    // Static, so the count runs on across tests in one process. The nonce test therefore reads the
    // first number from its page and does not assume 100.
    static unsigned long long next = 100;
    return next++;
}

TEST(AssetServing, RequestPathsResolveThroughTheFallbackKeys)
{
    struct Case {
        const char* name;
        const char* path;
        const char* file;
        const char* media_type;
    };
    // Paths that match no entry end at /index.html with status 200, so a route like /settings
    // loads the entry page. The /./ and /../ rows get there in the same way and not by having
    // their dots resolved.
    const Case cases[] = {
        { "root", "/", "/index.html", "text/html" },
        { "empty", "", "/index.html", "text/html" },
        { "bare name", "index.html", "/index.html", "text/html" },
        { "absolute", "/index.html", "/index.html", "text/html" },
        { "trailing slash loses one slash", "/index.html/", "/index.html", "text/html" },
        { "path plus .html", "/index", "/index.html", "text/html" },
        { "doubled leading slash loses one", "//index.html", "/index.html", "text/html" },
        { "percent-decoded", "/%5Fapp/version.json", "/_app/version.json", "application/json" },
        { "route without a file", "/settings", "/index.html", "text/html" },
        { "dot segment is not normalised", "/./index.html", "/index.html", "text/html" },
        { "folder page", "/guide", "/guide/index.html", "text/html" },
        { "script", "/app.js", "/app.js", "text/javascript" },
        { "style sheet", "/style.css", "/style.css", "text/css" },
        { "letter case matters", "/APP.js", "/index.html", "text/html" },
        { "parent segment stays inside the table", "/../../etc/passwd", "/index.html", "text/html" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto response = serve_asset(test::fixture_site_assets(), program_security_settings(), c.path);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(response.media_type, c.media_type);
        if (std::string_view(c.file) != "/guide/index.html") {
            EXPECT_EQ(response.body, fixture(c.file));
        }
        EXPECT_EQ(response.policy.has_value(), std::string_view(c.file).ends_with(".html"));
    }
}

TEST(AssetServing, RequestAddressesLoseHostQueryAndFragment)
{
    EXPECT_EQ(request_path("quoll://localhost/app.js?v=2#top"), "/app.js");
    // No path at all gives an empty string, which serve_asset treats as the entry page, as the
    // "empty" row above shows.
    EXPECT_EQ(request_path("quoll://localhost"), "");
    EXPECT_EQ(request_path("/style.css#x"), "/style.css");
}

TEST(AssetServing, WithoutAnEntryPageAMissingFileIsAnError)
{
    // C++ has no zero-length arrays, so one byte gives the empty stream an address and its length
    // is set to 0.
    static const unsigned char nothing[] = { 0 };
    static const AssetEntry entries[] = { { "/only.js", { nothing, 0 } } };
    AssetTable table(entries, {}, {});
    auto response = serve_asset(table, program_security_settings(), "/deep/missing%20file");
    // The message holds the decoded path without its first slash: %20 has become a space.
    EXPECT_EQ(response, (AssetResponse { 500, "text/plain", "asset not found: deep/missing file", std::nullopt }));
}

TEST(AssetServing, AStreamThatDoesNotDecodeCountsAsMissing)
{
    const auto& fixture_table = test::fixture_site_assets();
    // The entry page cut short, and a good "/index" beside it? No such file:
    // the cut page must fall through every key to the error.
    std::vector<AssetEntry> entries;
    for (const auto& entry : fixture_table.list()) {
        if (entry.path == "/index.html")
            entries.push_back({ entry.path, entry.data.first(entry.data.size() / 2) });
    }
    // Guards the test itself: an empty table would also answer 500, without a broken stream ever
    // being tried.
    ASSERT_EQ(entries.size(), 1u);
    AssetTable cut(entries, {}, {});
    EXPECT_FALSE(cut.get("/index.html"));
    EXPECT_EQ(serve_asset(cut, program_security_settings(), "/").status, 500);
    EXPECT_TRUE(fixture_table.get("/index.html"));
}

TEST(AssetServing, EveryStreamUnpacksToTheFileItWasMadeFrom)
{
    const auto& table = test::fixture_site_assets();
    ASSERT_EQ(table.list().size(), 6u);
    for (const auto& entry : table.list()) {
        SCOPED_TRACE(std::string(entry.path));
        EXPECT_EQ(table.get(entry.path), fixture(std::string(entry.path)));
        // A 22-bit window: the stream's first byte says so (RFC 7932 §9.1).
        EXPECT_EQ(entry.data[0] & 0x0f, 0x0b);
    }
    EXPECT_FALSE(table.get("app.js")) << "keys match byte for byte; the caller adds the slash";
    EXPECT_EQ(asset_key("app.js"), "/app.js");
}

TEST(ContentSecurityPolicy, TheEntryPageGetsTheScriptHashesAfterSelf)
{
    auto response = serve_asset(test::fixture_site_assets(), program_security_settings(), "/");
    ASSERT_TRUE(response.policy);
    // Script files come first, then the inline scripts. An inline hash covers the exact text
    // between the tags, so the line breaks and indentation belong to it.
    std::string expected_script_src = "script-src 'self' " + hash_source(fixture("/_app/util.js")) + " "
        + hash_source(fixture("/app.js")) + " " + hash_source("\n  window.first = 1;\n") + " "
        + hash_source("window.second = 2;");
    EXPECT_EQ(*response.policy, std::string(program_policy_text()) + "; " + expected_script_src);
}

TEST(ContentSecurityPolicy, EveryHashSourceIsFiftyThreeCharacters)
{
    for (const auto& hash : test::fixture_site_assets().page_hashes("/index.html")) {
        EXPECT_EQ(hash.source.size(), 53u);
        EXPECT_TRUE(hash.source.starts_with("'sha256-"));
    }
    EXPECT_EQ(test::fixture_site_assets().page_hashes("/index.html").size(), 4u);
    EXPECT_EQ(test::fixture_site_assets().page_hashes("/guide/index.html").size(), 2u);
}

TEST(ContentSecurityPolicy, NonceTokensGetFreshNumbersInOrderBeforeTheHashes)
{
    SecuritySettings settings = program_security_settings();
    auto page = serve_page(settings, "a __QUOLL_SCRIPT_NONCE__ b __QUOLL_SCRIPT_NONCE__", {}, &counting_nonce);
    ASSERT_TRUE(page.policy);
    unsigned long long first = std::stoull(page.body.substr(2));
    EXPECT_EQ(page.body, "a " + std::to_string(first) + " b " + std::to_string(first + 1));
    EXPECT_TRUE(page.policy->ends_with("script-src 'self' 'nonce-" + std::to_string(first) + "' 'nonce-"
        + std::to_string(first + 1) + "'"));
}

TEST(ContentSecurityPolicy, LocksAndAbsentPoliciesLeaveTheDirectivesAlone)
{
    const std::vector<ScriptHash> hashes { { ScriptHash::Kind::Script, "'sha256-x'" },
        { ScriptHash::Kind::Style, "'sha256-y'" } };
    struct Case {
        const char* name;
        SecuritySettings settings;
        std::string page;
        std::optional<std::string> policy;
        std::string body;
    };
    const std::string text(program_policy_text());
    // A lock leaves the directive without hashes and the page's token in place; with only
    // script-src locked, style-src still gains its hash. In the last row the second "a" replaces
    // the first, b without sources is written as "b " and the two missing directives are added
    // starting from 'self'.
    const Case cases[] = {
        { "all locked", { text, { true, {} } }, "__QUOLL_SCRIPT_NONCE__", text, "__QUOLL_SCRIPT_NONCE__" },
        { "script-src locked", { text, { false, { "script-src" } } }, "__QUOLL_SCRIPT_NONCE__",
            "default-src 'self'; img-src 'self' data: blob:; font-src 'self' data:; "
            "style-src 'self' 'unsafe-inline' 'sha256-y'; connect-src 'self'; object-src 'none'; frame-src 'none'; "
            "base-uri 'self'; form-action 'none'",
            "__QUOLL_SCRIPT_NONCE__" },
        { "no policy", { std::nullopt, {} }, "__QUOLL_SCRIPT_NONCE__", std::nullopt, "__QUOLL_SCRIPT_NONCE__" },
        { "repeated directive keeps its last sources", { "a x; a y; b", {} }, "page",
            "a y; b ; script-src 'self' 'sha256-x'; style-src 'self' 'sha256-y'", "page" },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = serve_page(c.settings, c.page, hashes, &counting_nonce);
        EXPECT_EQ(page.policy, c.policy);
        EXPECT_EQ(page.body, c.body);
    }
}

TEST(ContentSecurityPolicy, InvalidUtf8InAPageIsReplaced)
{
    // The literal is split because "\xffb" would be read as one hex escape. The bad byte becomes
    // the three bytes of U+FFFD.
    auto page = serve_page(program_security_settings(), "a\xff" "b", {}, &counting_nonce);
    EXPECT_EQ(page.body, "a\xef\xbf\xbd" "b");
}

}
}
