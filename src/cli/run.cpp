#include "cli/command.h"
#include "cli/run_output.h"
#include "engine/execute.h"
#include "engine/send_services.h"
#include "store/ops/names.h"
#include "store/scan/open_workspace.h"
#include "vars/cli_secrets.h"
#include "vars/resolve.h"
#include "vars/secrets.h"
#include "util/utf8.h"
#include "util/white_space.h"

#include <ostream>

namespace quoll::cli {

namespace fs = std::filesystem;

static constexpr std::string_view REQUEST_FILE_SUFFIX = ".request.yaml";

static bool names_regular_file(const fs::path& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error);
}

static bool equals_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i]))
            return false;
    return true;
}

struct NamedRequest {
    std::string name;
    std::string path;
};

static void collect_requests(const std::vector<store::Node>& nodes, std::vector<NamedRequest>& out)
{
    for (const auto& node : nodes) {
        if (const auto* folder = std::get_if<store::FolderNode>(&node)) {
            collect_requests(folder->nodes, out);
            continue;
        }
        const auto& request = std::get<store::RequestNode>(node);
        out.push_back({ request.name, request.path });
    }
}

static std::string file_stem_of(const std::string& path)
{
    std::string last = fs::path(path).filename().string();
    if (!utf8::is_valid(last))
        return {}; // never matches
    if (last.ends_with(REQUEST_FILE_SUFFIX))
        last.resize(last.size() - REQUEST_FILE_SUFFIX.size());
    return last;
}

// A path as typed, under the root, or with the request suffix added; else a
// request of the workspace matched by name (ASCII case ignored), by slug, or
// by its file name.
static std::expected<fs::path, CommandError> resolve_request_path(const fs::path& root, const std::string& argument)
{
    if (names_regular_file(argument))
        return fs::path(argument);
    if (names_regular_file(root / argument))
        return root / argument;
    if (names_regular_file(root / (argument + std::string(REQUEST_FILE_SUFFIX))))
        return root / (argument + std::string(REQUEST_FILE_SUFFIX));

    auto workspace = store::open_workspace(root);
    if (!workspace)
        return std::unexpected(CommandError { workspace.error().message() });
    std::vector<NamedRequest> requests;
    collect_requests(workspace->nodes, requests);
    std::string wanted_slug = store::slug(argument);
    std::vector<const NamedRequest*> matches;
    for (const auto& request : requests) {
        if (equals_ignoring_ascii_case(request.name, argument) || store::slug(request.name) == wanted_slug
            || file_stem_of(request.path) == wanted_slug)
            matches.push_back(&request);
    }
    if (matches.empty())
        return std::unexpected(CommandError { "no request matching `" + argument + "` in " + utf8::to_valid(root.native()) });
    if (matches.size() > 1) {
        std::string names;
        for (const auto* match : matches)
            names += (names.empty() ? "" : ", ") + match->name;
        return std::unexpected(CommandError { "`" + argument + "` is ambiguous \u2014 matches: " + names });
    }
    return fs::path(matches.front()->path);
}

enum class SecretsOutcome { NoneNeeded, LeftOutByOption, SwitchOff, Vault };

static void write_notes(std::ostream& err, const ParsedArgs& args, bool had_scripts, SecretsOutcome outcome,
    const resolve::ResolveOutput& resolved)
{
    std::string reason = outcome == SecretsOutcome::LeftOutByOption ? "--no-secrets" : "command-line secrets are off";
    if (!args.json) {
        if (had_scripts)
            err << "note: pre/post request scripts are not run headless\n";
        if (!resolved.withheld_vars.empty()) {
            std::string names;
            for (const auto& name : resolved.withheld_vars)
                names += (names.empty() ? "" : ", ") + name;
            err << "note: secret vars blanked (" << reason << "): " << names << '\n';
        }
        if (resolved.auth_withheld)
            err << "note: vault-stored auth credential not sent (" << reason << ")\n";
        if (resolved.tls_withheld)
            err << "note: vault-stored mTLS key or passphrase not used (" << reason << ")\n";
    }
    if (outcome == SecretsOutcome::SwitchOff)
        err << "note: to let `quoll run` use your vault secrets, turn on \"Let the command line use your secrets\" in "
               "Quoll (Agents \u2192 Connect). Any program that can run `quoll`, an AI agent's shell included, can "
               "then use them.\n";
}

std::expected<int, CommandError> cmd_run(const ParsedArgs& args, std::ostream& out, std::ostream& err)
{
    if (args.positionals.empty())
        return std::unexpected(CommandError { "run needs a <request> (path or name)", true });
    auto root = find_workspace_root(args);
    if (!root)
        return std::unexpected(root.error());
    auto request_path = resolve_request_path(*root, args.positionals.front());
    if (!request_path)
        return std::unexpected(request_path.error());

    // Overrides from the command line are the user's own, so they may replace secrets too.
    auto overrides = resolve::Overrides::trusted_set();
    for (const auto& [key, value] : args.vars)
        overrides.values[key] = value;

    auto services = engine::send_services();
    auto first = resolve::spec_for_saved(*root, *request_path, args.environment, overrides, resolve::SecretReads::Deferred);
    if (!first)
        return std::unexpected(CommandError { first.error().message() });
    resolve::ResolveOutput resolved = std::move(*first).redact_inspected(services);

    bool needs_secrets = !resolved.withheld_vars.empty() || resolved.auth_withheld || resolved.tls_withheld;
    SecretsOutcome outcome = SecretsOutcome::NoneNeeded;
    if (needs_secrets && args.no_secrets) {
        outcome = SecretsOutcome::LeftOutByOption;
    } else if (needs_secrets) {
        auto enabled = cli_secrets::read();
        if (!enabled)
            return std::unexpected(CommandError { "this request uses your secrets, and the command-line secrets setting "
                                                  "couldn't be read from the system keychain ("
                + enabled.error()
                + "). Nothing was sent. Unlock the keychain and try again, or pass --no-secrets to send it without "
                  "them." });
        outcome = *enabled == cli_secrets::Switch::On ? SecretsOutcome::Vault : SecretsOutcome::SwitchOff;
    }
    if (outcome == SecretsOutcome::Vault) {
        auto vault_path = secrets::headless_vault_path();
        if (!vault_path)
            return std::unexpected(CommandError { "can't locate the app data directory for the secrets vault (try --no-secrets)" });
        secrets::init(*vault_path);
        auto second = resolve::spec_for_saved(*root, *request_path, args.environment, overrides, resolve::SecretReads::Now);
        if (!second)
            return std::unexpected(CommandError { second.error().message() });
        resolved = std::move(*second);
    }

    // Scripts never run headless: nobody is there to have trusted them.
    bool had_scripts = !white_space::is_blank(resolved.spec.pre_script) || !white_space::is_blank(resolved.spec.post_script);
    resolved.spec.pre_script.clear();
    resolved.spec.post_script.clear();
    write_notes(err, args, had_scripts, outcome, resolved);
    err.flush();

    Withheld withheld { resolved.withheld_vars, resolved.auth_withheld, resolved.tls_withheld };
    auto response = engine::execute_redacting(std::move(resolved.spec), true);
    if (!response)
        return std::unexpected(CommandError { response.error().message() });
    if (args.json)
        print_run_json(out, *response, withheld);
    else
        print_run_human(out, *response);
    return response->status >= 200 && response->status <= 299 ? EXIT_OK : EXIT_NOT_SUCCESS;
}

}
