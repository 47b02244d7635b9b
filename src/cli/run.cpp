/*
 * Sends one saved request and turns what comes back into an exit status. The first positional is
 * looked up in the workspace, its variables and secrets are resolved, its scripts are dropped,
 * notes about what was held back go to the error stream, and then the request is sent. A step that
 * fails returns its message at once, so the output stream stays empty until a response has
 * arrived.
 */
#include "cli/command.h"
#include "cli/run_output.h"
#include "engine/execute.h"
#include "engine/send_services.h"
#include "store/scan/find_request.h"
#include "store/scan/open_workspace.h"
#include "util/white_space.h"
#include "vars/headless_resolve.h"

#include <ostream>

namespace quoll::cli {

using resolve::SecretsOutcome;

// Notes go to `err`, which keeps `out` parseable. With --json the withheld items are not repeated
// here, since the printed object carries them.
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
    // Stands outside the JSON check, so the hint appears in both forms.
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
    auto workspace = store::open_workspace(*root);
    if (!workspace)
        return std::unexpected(CommandError { workspace.error().message() });
    const std::string& argument = args.positionals.front();
    // The file lookup wins over the tree; when both fail, the user sees the tree lookup's message.
    auto request_path = store::find_request_file(*root, argument);
    if (!request_path) {
        auto in_tree = store::find_request_in(*workspace, argument);
        if (!in_tree)
            return std::unexpected(CommandError { in_tree.error().message() });
        request_path = std::move(*in_tree);
    }

    // Overrides from the command line are the user's own, so they may replace secrets too.
    auto overrides = resolve::Overrides::trusted_set();
    // Assignment lets the last of a repeated key win: `--var a=1 --var a=2` leaves a=2.
    for (const auto& [key, value] : args.vars)
        overrides.values[key] = value;

    auto use = args.no_secrets ? resolve::SecretsUse::Never : resolve::SecretsUse::IfAllowed;
    auto resolution = resolve::resolve_headless(*root, *workspace,
        resolve::HeadlessRequest { *request_path, args.environment, std::move(overrides) }, use, engine::send_services());
    if (!resolution)
        return std::unexpected(CommandError { resolution.error().message() });
    resolve::ResolveOutput resolved = std::move(resolution->output);
    SecretsOutcome outcome = resolution->outcome;

    // Scripts never run headless: nobody is there to have trusted them.
    bool had_scripts = !white_space::is_blank(resolved.spec.pre_script) || !white_space::is_blank(resolved.spec.post_script);
    // `had_scripts` must be taken before this clearing, or the note about scripts would never
    // appear.
    resolved.spec.pre_script.clear();
    resolved.spec.post_script.clear();
    write_notes(err, args, had_scripts, outcome, resolved);
    // Shows the notes before the send, which may take a while.
    err.flush();

    // Copied for the JSON form, the only one that prints it.
    Withheld withheld { resolved.withheld_vars, resolved.auth_withheld, resolved.tls_withheld };
    auto response = engine::execute_redacting(std::move(resolved.spec), vars::ScriptSecrets::Hidden);
    if (!response)
        return std::unexpected(CommandError { response.error().message() });
    if (args.json)
        print_run_json(out, *response, withheld);
    else
        print_run_human(out, *response);
    // A 404 is still printed in full and gives 1; a send that yields no response has already
    // returned an error above, which ends as 2.
    return response->status >= 200 && response->status <= 299 ? EXIT_OK : EXIT_NOT_SUCCESS;
}

}
