/*
 * Checks the commands behind the settings: the cookie jar, acceptance of the terms, preferences
 * and host certificates. Each test builds its own command fixture, changes a setting through one
 * command and reads it back through another. Where the stored form matters, the test reads the
 * file itself or writes one by hand and loads it. Two rules recur: input is checked or tidied
 * before it is kept, and an acceptance counts for the running program even if it cannot be saved.
 */
#include "command_fixture.h"
#include "support/file_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>

namespace quoll::commands {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

TEST(SettingsCommands, CookieJarManagement)
{
    test::CommandFixture app;
    EXPECT_EQ(app.value("cookies_list"), json::array());
    // Returns the whole answer rather than the value, so the same helper serves both the refusals
    // and the successes.
    auto set = [&](const char* domain, const char* path, const char* name) {
        return app.call("cookies_set", { { "domain", domain }, { "path", path }, { "name", name }, { "value", "v" } });
    };
    EXPECT_EQ(set("", "/", "a"), error_answer("empty host"));
    // The domain is fine here; the cookie is refused because its path does not start with a slash.
    EXPECT_EQ(set("example.test", "letters", "a"), error_answer("request-uri does not domain-match the cookie"));
    // Added out of order on purpose: zeta, beta, alpha. The list comes back by domain and then by
    // name, so beta of a.test is first and alpha precedes zeta within b.test.
    EXPECT_TRUE(set("b.test", "/", "zeta").ok);
    EXPECT_TRUE(set("a.test", "/", "beta").ok);
    EXPECT_TRUE(set("b.test", "/", "alpha").ok);
    EXPECT_EQ(app.value("cookies_list"), json::parse(R"([
        {"domain":"a.test","path":"/","name":"beta","value":"v","secure":false,"httpOnly":false,"expires":null},
        {"domain":"b.test","path":"/","name":"alpha","value":"v","secure":false,"httpOnly":false,"expires":null},
        {"domain":"b.test","path":"/","name":"zeta","value":"v","secure":false,"httpOnly":false,"expires":null}])"));

    // Deleting a cookie that does not exist succeeds silently. Only the next call removes one,
    // which leaves two of three.
    EXPECT_EQ(app.value("cookies_delete", { { "domain", "b.test" }, { "path", "/" }, { "name", "missing" } }), json());
    EXPECT_EQ(app.value("cookies_delete", { { "domain", "b.test" }, { "path", "/" }, { "name", "zeta" } }), json());
    EXPECT_EQ(app.value("cookies_list").size(), 2u);
    EXPECT_EQ(app.value("clear_cookies"), json());
    EXPECT_EQ(app.value("cookies_list"), json::array());
}

TEST(SettingsCommands, TermsAcceptanceIsTiedToTheCurrentVersion)
{
    test::CommandFixture app;
    fs::path file = app.app_folder() / "terms-acceptance.json";
    EXPECT_EQ(app.value("terms_accepted"), false);
    EXPECT_EQ(app.value("accept_terms"), json());
    EXPECT_EQ(app.value("terms_accepted"), true);
    std::string text = test::read_file_text(file);
    // The time varies from run to run, so the pattern just asks for a positive whole number;
    // version and layout must match exactly.
    EXPECT_TRUE(std::regex_match(text, std::regex("\\{\n  \"version\": \"2026-10-03\",\n  \"accepted_at\": [1-9][0-9]*\n\\}")))
        << text;

    struct Case {
        const char* name;
        const char* content;
        bool accepted;
    };
    // Acceptance needs valid JSON, exactly the current version and a time. One trailing blank in
    // the version is enough to lose it.
    const Case cases[] = {
        { "current version", R"({"version":"2026-10-03","accepted_at":1})", true },
        { "older version", R"({"version":"2025-01-01","accepted_at":1})", false },
        { "same date spaced", R"({"version":"2026-10-03 ","accepted_at":1})", false },
        { "no time", R"({"version":"2026-10-03"})", false },
        { "not JSON", "yes", false },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The temporary stream closes at the end of this statement, so the content is on disk
        // before load reads it.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.content;
        EXPECT_EQ(terms::Terms::load(file).is_accepted(), c.accepted);
    }
    // Without a path there is nothing to load, which counts as not accepted and is not an error.
    EXPECT_FALSE(terms::Terms::load(std::nullopt).is_accepted());
}

TEST(SettingsCommands, AcceptanceHoldsForTheRunWhenItsFileCannotBeWritten)
{
    test::CommandFixture app;
    // A plain file takes the place of the app folder, so saving the acceptance below it cannot
    // work.
    std::ofstream(app.app_folder()) << "a file where the folder should be";
    EXPECT_EQ(app.value("accept_terms"), json());
    EXPECT_EQ(app.value("terms_accepted"), true);
}

TEST(SettingsCommands, PreferencesKeepOnlyWhatIsSet)
{
    test::CommandFixture app;
    EXPECT_EQ(app.value("get_app_prefs"), json::object());
    // The null preference is dropped on saving, so reading back gives timeoutMs alone.
    EXPECT_EQ(app.value("set_app_prefs", { { "prefs", { { "timeoutMs", 5000 }, { "maxRedirects", nullptr } } } }), json());
    EXPECT_EQ(app.value("get_app_prefs"), json({ { "timeoutMs", 5000 } }));
    // Preferences are unsigned, so -5 is refused while the arguments are read.
    EXPECT_EQ(app.error("set_app_prefs", { { "prefs", { { "timeoutMs", -5 } } } }),
        "invalid args `prefs` for command `set_app_prefs`: invalid value: integer `-5`, expected u64");
}

TEST(SettingsCommands, HostCertificatesGetIdsAndCleanHosts)
{
    ASSERT_TRUE(test::secret_store_ready()) << "no private gnome-keyring could be started";
    test::CommandFixture app;
    EXPECT_EQ(app.value("get_host_certs"), json({ { "entries", json::array() } }));
    // The empty id asks for a new one, and the host carries blanks and capitals that have to go
    // before it is stored.
    json certs = { { "entries", json::array({ { { "id", "" }, { "host", " API.Example.TEST " }, { "enabled", true },
                                     { "tls", { { "caCertPath", "/ca.pem" } } } } }) } };
    EXPECT_EQ(app.value("set_host_certs", { { "certs", certs } }), json());
    auto stored = app.value("get_host_certs")["entries"];
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["host"], "api.example.test");
    // The pattern is that of a random (version 4) UUID: the third group starts with 4 and the
    // fourth with 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(stored[0]["id"].get<std::string>(),
        std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
}

}
}
