/*
 * Holds the help text as a single string literal, so the returned view stays valid for the whole
 * run and nothing is allocated.
 */
#include "cli/usage.h"

namespace quoll::cli {

std::string_view usage_text()
{
    // Adjacent pieces are joined at compile time with nothing between them, so each must end in
    // its own line feed; the last one does too, because `try_run` adds none. The version macro has
    // to be a string literal for this joining to work. `try_run` matches command words by itself,
    // so a command added there shows up here only when a line is written for it.
    return "quoll " QUOLL_CORE_VERSION " \u2014 a fast, local API client\n"
           "\n"
           "USAGE:\n"
           "    quoll <command> [options]\n"
           "\n"
           "COMMANDS:\n"
           "    run <request>   Resolve and send a saved request, print the response\n"
           "    ls              List the workspace's requests\n"
           "    mcp             Serve the workspace as an MCP server over stdio (for AI hosts);\n"
           "                    through the app when it's running, headless otherwise\n"
           "                    (add --allow-write to enable authoring tools)\n"
           "\n"
           "run OPTIONS:\n"
           "    --workspace <dir>   Workspace root (default: the workspace open in the app)\n"
           "    --env <name>        Environment to resolve variables against\n"
           "    --var <k=v>         Override a variable for this run (repeatable)\n"
           "    --no-secrets        Never use vault secrets (also the default until you allow it\n"
           "                        in Quoll: Agents \u2192 Connect \u2192 Let the command line use your secrets)\n"
           "    --json              Emit the response as a JSON object\n"
           "\n"
           "ls OPTIONS:\n"
           "    --workspace <dir>   Workspace root (default: the workspace open in the app)\n"
           "    --json              Emit the request list as JSON\n"
           "\n"
           "<request> may be a path (absolute or relative to the workspace) or a request\n"
           "name/slug resolved within the workspace (e.g. `quoll run login`).\n";
}

}
