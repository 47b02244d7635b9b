#include "cli/cli.h"

#include "cli/command.h"
#include "cli/usage.h"
#include "store/pointer.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <new>
#include <vector>

namespace quoll::cli {

std::expected<std::filesystem::path, CommandError> find_workspace_root(const ParsedArgs& args)
{
    if (args.workspace)
        return std::filesystem::path(*args.workspace);
    if (auto root = pointer::read_root())
        return *root;
    return std::unexpected(CommandError { "no workspace \u2014 open one in Quoll, or pass --workspace <dir>" });
}

static int report(const CommandError& error)
{
    std::cerr << "error: " << error.message << '\n';
    if (error.usage)
        std::cerr << "\nrun `quoll --help` for usage\n";
    std::cerr.flush();
    return EXIT_ERROR;
}

std::optional<int> try_run(std::span<const std::string> arguments)
{
    if (arguments.size() < 2)
        return std::nullopt;
    const std::string& word = arguments[1];
    if (word == "help" || word == "-h" || word == "--help") {
        std::cout << usage_text() << std::flush;
        return EXIT_OK;
    }
    if (word == "-V" || word == "--version") {
        std::cout << VERSION_LINE << std::flush;
        return EXIT_OK;
    }
    bool is_command = word == "run" || word == "ls" || word == "list" || word == "mcp";
    if (!is_command)
        return std::nullopt;

    auto parsed = parse(arguments.subspan(2));
    if (!parsed)
        return report({ parsed.error(), true });

    std::expected<int, CommandError> status = std::unexpected(CommandError { "unknown command" });
    // Running out of memory, in a send or while printing its response, ends
    // the command with an error line like any other failure.
    try {
        if (word == "run")
            status = cmd_run(*parsed, std::cout, std::cerr);
        else if (word == "ls" || word == "list")
            status = cmd_ls(*parsed, std::cout);
        else
            status = cmd_mcp(*parsed);
    } catch (const std::bad_alloc&) {
        status = std::unexpected(CommandError { "out of memory" });
    }
    std::cout.flush();
    int exit_status = status ? *status : report(status.error());
    // Everything a command keeps is written and synced before it returns, so
    // the process ends here without the teardown of the TLS library, the
    // scan cache and the rest, which cost a short command a tenth of its
    // time; a served agent may also leave tool calls running on blocking
    // threads, which must not be torn down under them.
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(exit_status);
}

}
