/*
 * These bodies turn front-end calls about secrets, tokens and trust into calls on the modules that
 * own the state, so nothing is kept here between calls. Errors pass back as values, and the shared
 * trust objects arrive by reference from the dispatcher. The OAuth pair first resolves the
 * settings against the caller's variables, then runs the grant or the refresh. The MCP pair works
 * on one text: what the check returns is what a later trust call records.
 */
#include "commands/secret_commands.h"

#include "engine/oauth/oauth_flows.h"
#include "engine/oauth/oauth_tokens.h"
#include "store/pointer.h"
#include "vars/cli_secrets.h"
#include "vars/secrets.h"
#include "vars/substitute.h"

namespace quoll::commands {

std::expected<std::optional<std::string>, secrets::SecretError> get_secret(std::string reference)
{
    return secrets::get(reference);
}

std::expected<void, secrets::SecretError> set_secret(std::string reference, std::string value)
{
    return secrets::set(reference, std::move(value));
}

std::expected<void, secrets::SecretError> delete_secret(std::string reference)
{
    return secrets::remove(reference);
}

std::expected<std::optional<model::OAuthTokenState>, oauth::OAuthError> oauth_token_state(std::string token_ref)
{
    // The result has two layers: the outer one says whether the load worked, the inner one whether
    // a token was there. The outer must be tested first, since reading the inner one of a failed
    // load is undefined.
    auto token = oauth::load_token(token_ref);
    if (!token)
        return std::unexpected(token.error());
    if (!*token)
        return std::nullopt;
    return oauth::state_of(token_ref, **token);
}

std::expected<void, oauth::OAuthError> oauth_clear_token(std::string token_ref)
{
    return oauth::clear_token(token_ref);
}

std::expected<model::OAuthTokenState, oauth::OAuthError> oauth_get_token(const AppHandle& app,
    model::OAuth2Config config, std::optional<std::string> token_ref,
    std::optional<std::map<std::string, std::string>> vars)
{
    // Absent variables count as an empty map, so the settings are still resolved.
    auto resolved = vars::resolve_oauth_config(std::move(config), vars.value_or(vars::VarMap {}));
    // Holds the handle by reference, so it must not be called once the handle is gone. The
    // opener's typed error is flattened to its text, the error type this callback declares.
    auto open_url = [&app](const std::string& url) -> std::expected<void, std::string> {
        if (auto opened = app.opener.open_url(url); !opened)
            return std::unexpected(opened.error().message());
        return {};
    };
    return oauth::get_token(resolved, token_ref, open_url);
}

std::expected<model::OAuthTokenState, oauth::OAuthError> oauth_refresh(model::OAuth2Config config,
    std::string token_ref, std::optional<std::map<std::string, std::string>> vars)
{
    auto resolved = vars::resolve_oauth_config(std::move(config), vars.value_or(vars::VarMap {}));
    return oauth::refresh_stored(resolved, token_ref);
}

std::vector<std::string> untrusted_scripts(script_trust::ScriptTrust& trust, std::vector<std::string> scripts)
{
    return trust.untrusted(scripts);
}

void trust_scripts(script_trust::ScriptTrust& trust, std::vector<std::string> scripts)
{
    trust.trust(scripts);
}

bool scripts_can_read_secrets(script_secrets::ScriptSecrets& script_secrets)
{
    return script_secrets.is_allowed();
}

void set_scripts_can_read_secrets(script_secrets::ScriptSecrets& script_secrets, bool allowed)
{
    script_secrets.set_allowed(allowed);
}

std::expected<void, std::string> cli_set_secrets(bool enabled)
{
    return cli_secrets::set_enabled(enabled ? cli_secrets::Switch::On : cli_secrets::Switch::Off);
}

std::optional<std::string> untrusted_mcp_command(mcp_trust::McpTrust& trust, model::McpTransport transport)
{
    // Content is tested before it is dereferenced; a transport without any yields nothing, the
    // same answer as a trusted one.
    auto content = model::trust_content(transport);
    if (!content || trust.is_trusted(*content))
        return std::nullopt;
    return content;
}

void trust_mcp_command(mcp_trust::McpTrust& trust, std::string content)
{
    trust.trust(content);
}

void mcp_set_clear_on_exit(bool enabled)
{
    pointer::set_clear_on_exit(enabled);
}

}
