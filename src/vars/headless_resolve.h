#pragma once

// Resolving a saved request where nobody can be asked: first without the
// vault, and with it only when the request needs secrets and the user has let
// the command line use them. The command line's `run` is built on it, and so
// is every other headless front door that sends as the user.

#include "store/scan/open_workspace.h"
#include "store/store_error.h"
#include "vars/resolve.h"
#include "vars/substitute.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace quoll::resolve {

// Whether the caller will have the vault's secrets at all (`--no-secrets`
// says Never).
enum class SecretsUse {
    IfAllowed,
    Never,
};

// What became of the secrets a request needs, decided once per resolution.
enum class SecretsOutcome {
    NoneNeeded,      // nothing secret in it: the first resolution is sent
    LeftOutByOption, // needed, but the caller said Never
    SwitchOff,       // needed, and the command-line secrets switch is off
    Vault,           // needed and allowed: resolved again with the vault
};

struct HeadlessRequest {
    std::filesystem::path request_path;
    std::optional<std::string> environment_name;
    Overrides overrides;
};

struct HeadlessResolution {
    ResolveOutput output;
    SecretsOutcome outcome = SecretsOutcome::NoneNeeded;
};

struct HeadlessError {
    enum class Code {
        Store,            // a resolution failed: `store`, whole
        SwitchUnreadable, // the keyring could not say whether the switch is on (`detail`)
        NoVaultPath,      // no application data folder to find the vault in
    };

    Code code;
    std::string detail;
    store::StoreError store { store::StoreError::Code::Message, {}, {} };

    [[nodiscard]] std::string message() const;
};

// The first resolution passes through `redact_inspected`, so a request sent
// without the vault names what it left out; a second one (outcome Vault)
// withholds nothing. The switch is read only when secrets are needed and
// `use` allows them; the vault is opened only for outcome Vault.
[[nodiscard]] std::expected<HeadlessResolution, HeadlessError> resolve_headless(const std::filesystem::path& root,
    const store::Workspace& workspace, const HeadlessRequest& request, SecretsUse use,
    const vars::SendServices& services);

}
