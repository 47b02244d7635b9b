/*
 * Resolves a saved request in one or two passes over the same opened workspace. The first pass
 * defers secret reads, and its output shows whether anything was withheld; the caller's choice and
 * then the stored switch decide what follows. A second pass runs only after the vault's path has
 * been handed over, and its output replaces the first one whole.
 */
#include "vars/headless_resolve.h"

#include "vars/cli_secrets.h"
#include "vars/secrets.h"

#include <utility>

namespace quoll::resolve {

std::string HeadlessError::message() const
{
    switch (code) {
    case Code::Store:
        return store.message();
    case Code::SwitchUnreadable:
        return "this request uses your secrets, and the command-line secrets setting couldn't be read from the "
               "system keychain ("
            + detail
            + "). Nothing was sent. Unlock the keychain and try again, or pass --no-secrets to send it without them.";
    case Code::NoVaultPath:
        return "can't locate the app data directory for the secrets vault (try --no-secrets)";
    }
    // Each Code needs a case that returns above: getting here is undefined behaviour, not an empty
    // message.
    std::unreachable();
}

static HeadlessError store_failure(store::StoreError error)
{
    return { HeadlessError::Code::Store, {}, std::move(error) };
}

// One withheld item of any of the three kinds is enough.
static bool needs_secrets(const ResolveOutput& resolved)
{
    return !resolved.withheld_vars.empty() || resolved.auth_withheld || resolved.tls_withheld;
}

// The switch lives in the keyring, so it is asked last: a request without secrets, or a caller
// that said Never, cannot fail here because the keyring is locked.
static std::expected<SecretsOutcome, HeadlessError> decide_outcome(const ResolveOutput& first, SecretsUse use)
{
    if (!needs_secrets(first))
        return SecretsOutcome::NoneNeeded;
    if (use == SecretsUse::Never)
        return SecretsOutcome::LeftOutByOption;
    auto enabled = cli_secrets::read();
    if (!enabled)
        return std::unexpected(HeadlessError { HeadlessError::Code::SwitchUnreadable, std::move(enabled.error()) });
    return *enabled == cli_secrets::Switch::On ? SecretsOutcome::Vault : SecretsOutcome::SwitchOff;
}

std::expected<HeadlessResolution, HeadlessError> resolve_headless(const std::filesystem::path& root,
    const store::Workspace& workspace, const HeadlessRequest& request, SecretsUse use,
    const vars::SendServices& services)
{
    auto first = spec_for_opened(
        root, workspace, request.request_path, request.environment_name, request.overrides, SecretReads::Deferred);
    if (!first)
        return std::unexpected(store_failure(std::move(first.error())));
    // Consumes the value in `first`, which must not be used afterwards; the decision below works
    // on the redacted output.
    HeadlessResolution out { std::move(*first).redact_inspected(services), SecretsOutcome::NoneNeeded };
    auto outcome = decide_outcome(out.output, use);
    if (!outcome)
        return std::unexpected(std::move(outcome.error()));
    out.outcome = *outcome;
    if (out.outcome != SecretsOutcome::Vault)
        return out;

    auto vault_path = secrets::headless_vault_path();
    if (!vault_path)
        return std::unexpected(HeadlessError { HeadlessError::Code::NoVaultPath });
    // Has to come before the next call, which reads secrets while it resolves instead of deferring
    // them.
    secrets::init(*vault_path);
    auto second = spec_for_opened(
        root, workspace, request.request_path, request.environment_name, request.overrides, SecretReads::Now);
    if (!second)
        return std::unexpected(store_failure(std::move(second.error())));
    out.output = std::move(*second);
    return out;
}

}
