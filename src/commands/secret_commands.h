#pragma once

// The bodies of the secrets, trust and settings commands: secret values by
// reference, stored OAuth 2.0 tokens, the two trust stores (scripts, MCP
// server commands) and the switches that decide what may see a secret.

#include "commands/services.h"
#include "engine/oauth/oauth_error.h"
#include "engine/script/mcp_trust.h"
#include "engine/script/script_secrets.h"
#include "engine/script/script_trust.h"
#include "model/mcp_transport.h"
#include "model/oauth2.h"
#include "store/secrets/secret_error.h"

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quoll::commands {

// Nothing when no value is stored under the reference.
[[nodiscard]] std::expected<std::optional<std::string>, secrets::SecretError> get_secret(std::string reference);
[[nodiscard]] std::expected<void, secrets::SecretError> set_secret(std::string reference, std::string value);
[[nodiscard]] std::expected<void, secrets::SecretError> delete_secret(std::string reference);

// Nothing for an empty reference, nothing stored, or a stored text that is not a token.
[[nodiscard]] std::expected<std::optional<model::OAuthTokenState>, oauth::OAuthError> oauth_token_state(
    std::string token_ref);
// An empty reference deletes nothing.
[[nodiscard]] std::expected<void, oauth::OAuthError> oauth_clear_token(std::string token_ref);
// Runs the grant with the settings' secret and variables resolved; the
// authorization-code grant opens the browser through the application's opener.
[[nodiscard]] std::expected<model::OAuthTokenState, oauth::OAuthError> oauth_get_token(const AppHandle& app,
    model::OAuth2Config config, std::optional<std::string> token_ref,
    std::optional<std::map<std::string, std::string>> vars);
[[nodiscard]] std::expected<model::OAuthTokenState, oauth::OAuthError> oauth_refresh(model::OAuth2Config config,
    std::string token_ref, std::optional<std::map<std::string, std::string>> vars);

[[nodiscard]] std::vector<std::string> untrusted_scripts(script_trust::ScriptTrust& trust,
    std::vector<std::string> scripts);
void trust_scripts(script_trust::ScriptTrust& trust, std::vector<std::string> scripts);
[[nodiscard]] bool scripts_can_read_secrets(script_secrets::ScriptSecrets& script_secrets);
void set_scripts_can_read_secrets(script_secrets::ScriptSecrets& script_secrets, bool allowed);
[[nodiscard]] std::expected<void, std::string> cli_set_secrets(bool enabled);

// The transport's trust content while it is not trusted; nothing for an HTTP
// transport or a trusted command.
[[nodiscard]] std::optional<std::string> untrusted_mcp_command(mcp_trust::McpTrust& trust,
    model::McpTransport transport);
void trust_mcp_command(mcp_trust::McpTrust& trust, std::string content);
void mcp_set_clear_on_exit(bool enabled);

}
