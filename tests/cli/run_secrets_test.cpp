// The run command and the vault: with the command-line secrets switch on, a
// secret variable is filled from the vault; with it off, the request goes out
// without it and says how to allow it. A real keyring on a private bus holds
// the vault key and the switch.
#include "../engine/peer.h"
#include "../vars/keyring_peer.h"
#include "quoll_process.h"
#include "vars/cli_secrets.h"
#include "vars/secrets.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using quoll::test::run_quoll;

namespace {

// Stores a secret in a vault, runs `quoll run` as a separate process with the switch on and then
// off, and checks whether the secret reaches the server. The environment file holds only this
// reference and the vault holds the value under it, so both sides must use the same constant. The
// httpbin peer echoes the request headers, which shows what was really sent. Each test sets the
// switch in its own process before starting quoll.
constexpr const char* TOKEN_REFERENCE = "44444444-4444-4444-8444-444444444444";

class RunWithVault : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Has to exist before the first call of data(), which dereferences it.
        s_scratch = new fs::path(quoll::test::make_temp_dir("quoll-run-vault"));
        s_httpbin = new quoll::test::Peer(quoll::test::start_httpbin());
        // This process and the quoll processes it starts share one data folder,
        // hence one vault.
        ::setenv("XDG_DATA_HOME", (data() / "xdg").c_str(), 1);
    }
    static void TearDownTestSuite()
    {
        // The peer is stopped before the folder is removed, and the path is freed last because
        // remove_all still needs it.
        delete s_httpbin;
        fs::remove_all(*s_scratch);
        delete s_scratch;
    }
    static fs::path data() { return *s_scratch / "data"; }

    void SetUp() override
    {
        // Skipping in SetUp also keeps the test body from running, so no test touches the vault
        // without a keyring.
        if (!quoll::test::KeyringPeer::shared().ready())
            GTEST_SKIP() << "no keyring peer could be started";
        m_workspace = *s_scratch / "ws";
        fs::create_directories(m_workspace / ".env");
        fs::create_directories(data() / "xdg");
        std::string base = "http://127.0.0.1:" + std::to_string(s_httpbin->port());
        quoll::test::write_text(m_workspace / "quoll.workspace.yaml", "name: Demo\n");
        quoll::test::write_text(m_workspace / ".env/dev.env.yaml",
            "id: 33333333-3333-4333-8333-333333333333\nname: dev\nvariables:\n- key: token\n  secret: true\n  reference: "
                + std::string(TOKEN_REFERENCE) + "\n");
        quoll::test::write_text(m_workspace / "secret.request.yaml",
            "id: 55555555-5555-4555-8555-555555555555\nname: Secret\nmethod: GET\nurl: " + base
                + "/headers\nheaders:\n- key: X-Token\n  value: '{{token}}'\n");

        // The suite has set XDG_DATA_HOME by now, so this process and the quoll it starts arrive
        // at the same vault.
        auto vault = quoll::secrets::headless_vault_path();
        ASSERT_TRUE(vault);
        quoll::secrets::init(*vault);
        auto stored = quoll::secrets::set(TOKEN_REFERENCE, "vault-token-value");
        ASSERT_TRUE(stored) << stored.error().message();
    }

    // Runs the `secret` request in the `dev` environment, with the extra arguments last. The data
    // folder passed on must be the one the vault was filled under.
    quoll::test::ProcessResult run(std::vector<std::string> extra)
    {
        std::vector<std::string> arguments = { "run", "secret", "-w", m_workspace.string(), "-e", "dev" };
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return run_quoll(arguments, data() / "xdg");
    }

    static inline fs::path* s_scratch = nullptr;
    static inline quoll::test::Peer* s_httpbin = nullptr;
    fs::path m_workspace;
};

}

TEST_F(RunWithVault, SwitchOnSendsTheVaultValueWithoutNotes)
{
    ASSERT_TRUE(quoll::cli_secrets::set_enabled(quoll::cli_secrets::Switch::On));
    auto result = run({ "--json" });
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    auto object = nlohmann::json::parse(result.out);
    EXPECT_EQ(object["redactedVars"], nlohmann::json::array());
    // The body is a string that holds JSON of its own, httpbin's echo, so it is parsed a second
    // time to reach the header.
    EXPECT_EQ(nlohmann::json::parse(object["body"].get<std::string>())["headers"]["X-Token"], "vault-token-value");
}

// Leaving the secret out is not a failure: the request is still sent and the exit status is 0,
// with the reason on standard error.
TEST_F(RunWithVault, SwitchOffLeavesTheSecretOutAndGivesTheHint)
{
    ASSERT_TRUE(quoll::cli_secrets::set_enabled(quoll::cli_secrets::Switch::Off));
    const std::string hint = "note: to let `quoll run` use your vault secrets, turn on \"Let the command line use your "
                             "secrets\" in Quoll (Agents \xE2\x86\x92 Connect). Any program that can run `quoll`, an AI "
                             "agent's shell included, can then use them.\n";
    auto human = run({});
    ASSERT_EQ(human.status, 0) << human.err;
    EXPECT_EQ(human.err, "note: secret vars blanked (command-line secrets are off): token\n" + hint);
    EXPECT_EQ(human.out.find("vault-token-value"), std::string::npos);

    auto json = run({ "--json" });
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.err, hint) << "with --json the hint is the only line";
}
