/*
 * Exercises the commands that keep secrets and trust decisions: keyring entries, stored OAuth
 * tokens, trusted scripts and MCP commands, and the switches for the command line and for clearing
 * on exit. The tests run against a real keyring daemon, so each one first requires it to be ready.
 * They write through a command and then check the effect through a second command, the store's own
 * functions or the file on disk. The last test stops the daemon for a moment, and has to wake it
 * again because the daemon is shared.
 */
#include "command_fixture.h"

#include "engine/script/script_trust.h"
#include "store/pointer.h"
#include "vars/cli_secrets.h"
#include "support/file_text.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>

namespace quoll::commands {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class SecretCommandsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(test::secret_store_ready()) << "no private gnome-keyring could be started"; }
    test::CommandFixture app;
};

TEST_F(SecretCommandsTest, SecretCycleOnTheRealKeyring)
{
    // The same reference is followed through its whole life: absent (null), set, read, deleted,
    // absent again. A missing secret is thus a null answer, not an error.
    json reference = { { "reference", "b2f9c1f0-0000-4000-8000-000000000001" } };
    EXPECT_EQ(app.value("get_secret", reference), json());
    EXPECT_EQ(app.value("set_secret", { { "reference", reference["reference"] }, { "value", "hunter2" } }), json());
    EXPECT_EQ(app.value("get_secret", reference), "hunter2");
    EXPECT_EQ(app.value("delete_secret", reference), json());
    EXPECT_EQ(app.value("get_secret", reference), json());

    // These names cannot be reached through the general secret commands, neither to read nor to
    // overwrite or delete.
    for (const char* reserved : { "vault.master-key", "cli.secrets_allowed" }) {
        SCOPED_TRACE(reserved);
        EXPECT_EQ(app.error("get_secret", { { "reference", reserved } }), "reserved reference");
        EXPECT_EQ(app.error("set_secret", { { "reference", reserved }, { "value", "x" } }), "reserved reference");
        EXPECT_EQ(app.error("delete_secret", { { "reference", reserved } }), "reserved reference");
    }
}

TEST_F(SecretCommandsTest, StoredTokenStates)
{
    // An empty reference means that there is no token: both commands answer null and report no
    // error.
    EXPECT_EQ(app.value("oauth_token_state", { { "tokenRef", "" } }), json());
    EXPECT_EQ(app.value("oauth_clear_token", { { "tokenRef", "" } }), json());

    // Written straight to the store, past the commands. Content that is not a token record is
    // reported like a missing token.
    ASSERT_TRUE(secrets::set("tok-plain", "not a token record"));
    EXPECT_EQ(app.value("oauth_token_state", { { "tokenRef", "tok-plain" } }), json());

    // The empty refresh token counts as not having one, and the missing expiry is reported as
    // null. The state tells which tokens exist without returning their text.
    ASSERT_TRUE(secrets::set("tok-1", R"({"accessToken":"a","refreshToken":"","tokenType":"Bearer"})"));
    EXPECT_EQ(app.value("oauth_token_state", { { "tokenRef", "tok-1" } }),
        json::parse(R"({"tokenRef":"tok-1","hasAccessToken":true,"hasRefreshToken":false,"expiresAt":null,"tokenType":"Bearer"})"));
    EXPECT_EQ(app.value("oauth_clear_token", { { "tokenRef", "tok-1" } }), json());
    EXPECT_EQ(app.value("oauth_token_state", { { "tokenRef", "tok-1" } }), json());
    EXPECT_EQ(app.error("oauth_refresh", { { "config", json::object() }, { "tokenRef", "tok-1" } }),
        "oauth config error: no stored token to refresh");
}

TEST_F(SecretCommandsTest, ScriptTrustCommandsAndTheirFile)
{
    fs::path trust_file = app.app_folder() / "script-trust.json";
    EXPECT_EQ(app.value("trust_scripts", { { "scripts", { "", "  \n" } } }), json());
    EXPECT_FALSE(fs::exists(trust_file)) << "nothing to trust, nothing written";

    const std::string trusted = "console.log('ok')";
    const std::string other = "pm.environment.set('a', 1)";
    app.value("trust_scripts", { { "scripts", { trusted } } });
    // Blank scripts, the trusted one and the repeat all drop out, so five entries come back as
    // one.
    EXPECT_EQ(app.value("untrusted_scripts", { { "scripts", { "", "   ", other, trusted, other } } }), json({ other }));
    EXPECT_EQ(app.value("untrusted_scripts", { { "scripts", { trusted + " " } } }), json({ trusted + " " }));
    // The file holds a hash of the script and not its text, so any change to the hash function or
    // the layout shows up here.
    EXPECT_EQ(test::read_file_text(trust_file), "[\n  \"" + script_trust::hash(trusted) + "\"\n]");

    // The switch answers from memory at once, even when its file cannot be written.
    fs::remove_all(app.app_folder());
    // A plain file now sits at the folder's path, so nothing can be written below it.
    std::ofstream(app.app_folder()) << "a file where the folder should be";
    EXPECT_EQ(app.value("scripts_can_read_secrets"), false);
    EXPECT_EQ(app.value("set_scripts_can_read_secrets", { { "allowed", true } }), json());
    EXPECT_EQ(app.value("scripts_can_read_secrets"), true);
}

TEST_F(SecretCommandsTest, McpCommandTrustFollowsTheTrustContent)
{
    // An HTTP transport starts no local command, so there is nothing to enable and the answer is
    // null.
    json http = { { "transport", "http" }, { "url", "https://mcp.test/" } };
    EXPECT_EQ(app.value("untrusted_mcp_command", { { "transport", http } }), json());

    // Input chosen to show the clean-up: blanks around the command are trimmed, while the disabled
    // OFF and the variable without a name are left out. Arguments stay as they are, with the tab
    // escaped and the accented letter written directly.
    json stdio = { { "transport", "stdio" }, { "command", "  npx " }, { "args", { "-y", "srv\tname", "caf\u00e9" } },
        { "env", json::array({ { { "key", "TOKEN" }, { "value", "1" } }, { { "key", "OFF" }, { "value", "x" }, { "enabled", false } },
                     { { "key", "" }, { "value", "nameless" } } }) } };
    json content = app.value("untrusted_mcp_command", { { "transport", stdio } });
    EXPECT_EQ(content, "{\"args\":[\"-y\",\"srv\\tname\",\"caf\u00e9\"],\"command\":\"npx\",\"env\":[[\"TOKEN\",\"1\"]]}");

    EXPECT_EQ(app.value("trust_mcp_command", { { "content", content } }), json());
    // Null now means that this exact content is trusted.
    EXPECT_EQ(app.value("untrusted_mcp_command", { { "transport", stdio } }), json());
    EXPECT_TRUE(fs::exists(app.app_folder() / "mcp-trust.json"));

    stdio["env"][0]["value"] = "2";
    EXPECT_TRUE(app.value("untrusted_mcp_command", { { "transport", stdio } }).is_string()) << "a changed value";
    // With TOKEN disabled as well, no variable is left and env becomes an empty list. That is
    // again different content, so it needs its own approval.
    stdio["env"][0]["enabled"] = false;
    EXPECT_EQ(app.value("untrusted_mcp_command", { { "transport", stdio } }),
        "{\"args\":[\"-y\",\"srv\\tname\",\"caf\u00e9\"],\"command\":\"npx\",\"env\":[]}");
}

TEST_F(SecretCommandsTest, CommandLineAndClearOnExitSwitches)
{
    EXPECT_EQ(app.value("cli_set_secrets", { { "enabled", true } }), json());
    EXPECT_EQ(cli_secrets::read(), cli_secrets::Switch::On);
    EXPECT_EQ(app.value("cli_set_secrets", { { "enabled", false } }), json());
    EXPECT_EQ(cli_secrets::read(), cli_secrets::Switch::Off);

    EXPECT_EQ(app.value("mcp_set_clear_on_exit", { { "enabled", false } }), json());
    // Dereferencing the path assumes that one could be determined, which the command before it
    // needed too.
    EXPECT_EQ(test::read_file_text(*pointer::clear_on_exit_path()), "false");
    EXPECT_FALSE(pointer::clear_on_exit_enabled());
}

// A keyring that never answers must not hold the window's thread: the
// immediate command gives up after its wait, and the keyring's late answer
// is dropped.
TEST_F(SecretCommandsTest, AHungKeyringCannotFreezeTheWindow)
{
    // No positive process id means this run did not start the daemon itself, so it must not stop
    // it.
    pid_t keyring = test::KeyringPeer::shared().keyring_pid();
    if (keyring <= 0)
        GTEST_SKIP() << "the keyring daemon belongs to a parent process";
    EXPECT_EQ(app.value("cli_set_secrets", { { "enabled", false } }), json()); // loads the internal store first
    // Shortens the wait so that the test gives up after 300 ms; the figure reappears in the
    // expected message.
    app.services().keyring_wait = std::chrono::milliseconds(300);

    ASSERT_EQ(::kill(keyring, SIGSTOP), 0);
    // The answer is just stored here and compared after SIGCONT. An assertion that ended the test
    // in between would leave the daemon stopped for the tests that follow.
    Answer hung = app.call("cli_set_secrets", { { "enabled", true } });
    ASSERT_EQ(::kill(keyring, SIGCONT), 0);
    EXPECT_EQ(hung, error_answer("The system keyring did not answer within 300 ms. Unlock it (your desktop may be asking "
                                 "for its password) and try again."));

    // Back to the normal wait, then a fresh write: it shows that the keyring is usable again and
    // that the abandoned "on" does not win over the later "off".
    app.services().keyring_wait = KEYRING_ANSWER_WAIT;
    EXPECT_EQ(app.value("cli_set_secrets", { { "enabled", false } }), json());
    EXPECT_EQ(cli_secrets::read(), cli_secrets::Switch::Off);
}

}
}
