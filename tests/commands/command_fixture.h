#pragma once

// A whole application's worth of services for command tests: the shared
// objects as the shell's set-up makes them, loaded from a private data folder
// (XDG_DATA_HOME points there for the life of the fixture), the desktop
// doubles, and calls through `invoke`, the path the window takes.

#include "app_doubles.h"
#include "commands/dispatch.h"
#include "commands/launch_path.h"
#include "commands/terms.h"
#include "engine/script/mcp_trust.h"
#include "engine/script/script_secrets.h"
#include "engine/script/script_trust.h"
#include "store/environment_variables.h"
#include "store/workspace_guard.h"
#include "support/temp_folder.h"
#include "util/app_identity.h"
#include "vars/keyring_peer.h"
#include "vars/secrets.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

namespace quoll::commands {

// For test failure messages.
inline void PrintTo(const Answer& answer, std::ostream* out)
{
    *out << (answer.ok ? "ok " : "error ") << answer.json;
    if (answer.code)
        *out << " code " << *answer.code;
}

}

namespace quoll::test {

// The secret store on the private keyring, with a vault of its own for the
// whole test program: the vault path is set once per process.
inline bool secret_store_ready()
{
    static const bool ready = [] {
        if (!KeyringPeer::shared().ready())
            return false;
        static TempFolder vault_folder("quoll-commands-vault");
        secrets::init(vault_folder.path() / "secrets.vault");
        return true;
    }();
    return ready;
}

class CommandFixture {
public:
    CommandFixture()
    {
        m_environment.set("XDG_DATA_HOME", m_data.path().string());
        m_services.guard = &m_guard;
        m_services.launch_path = &m_launch;
        m_services.script_trust = &m_script_trust;
        m_services.script_secrets = &m_script_secrets;
        m_services.mcp_trust = &m_mcp_trust;
        m_services.terms = &m_terms;
        m_services.events = &m_events;
        m_services.opener = &m_opener;
        m_services.dialogs = &m_dialogs;
    }

    commands::Answer call(std::string_view name, const nlohmann::json& arguments = nlohmann::json::object())
    {
        return commands::invoke(name, arguments, m_services);
    }

    // The answer's value; a failed call fails the test and gives null.
    nlohmann::json value(std::string_view name, const nlohmann::json& arguments = nlohmann::json::object())
    {
        auto answer = call(name, arguments);
        EXPECT_TRUE(answer.ok) << name << " failed: " << answer.json;
        return answer.ok ? nlohmann::json::parse(answer.json) : nlohmann::json();
    }

    // The error text of a call that must fail; a success fails the test.
    std::string error(std::string_view name, const nlohmann::json& arguments = nlohmann::json::object())
    {
        auto answer = call(name, arguments);
        EXPECT_FALSE(answer.ok) << name << " succeeded: " << answer.json;
        auto text = nlohmann::json::parse(answer.json);
        return text.is_string() ? text.get<std::string>() : answer.json;
    }

    commands::Services& services() { return m_services; }
    const TempFolder& data() const { return m_data; }
    std::filesystem::path app_folder() const { return m_data.path() / std::string(app_identity::APP_ID); }
    RecordingOpener& opener() { return m_opener; }
    launch::LaunchPath& launch() { return m_launch; }
    script_trust::ScriptTrust& script_trust() { return m_script_trust; }

private:
    TempFolder m_data { "quoll-commands-data" };
    EnvironmentVariables m_environment;
    workspace::WorkspaceGuard m_guard;
    launch::LaunchPath m_launch;
    script_trust::ScriptTrust m_script_trust = script_trust::ScriptTrust::load(
        m_data.path() / std::string(app_identity::APP_ID) / std::string(script_trust::SCRIPT_TRUST_FILE));
    script_secrets::ScriptSecrets m_script_secrets = script_secrets::ScriptSecrets::load(
        m_data.path() / std::string(app_identity::APP_ID) / std::string(script_secrets::SCRIPT_SECRETS_FILE));
    mcp_trust::McpTrust m_mcp_trust = mcp_trust::McpTrust::load(
        m_data.path() / std::string(app_identity::APP_ID) / std::string(script_trust::MCP_TRUST_FILE));
    terms::Terms m_terms = terms::Terms::load(
        m_data.path() / std::string(app_identity::APP_ID) / std::string(terms::TERMS_FILE_NAME));
    RecordingEvents m_events;
    RecordingOpener m_opener;
    CancellingDialogs m_dialogs;
    commands::Services m_services;
};

}
