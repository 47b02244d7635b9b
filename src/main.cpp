#include "cli/cli.h"
#include "store/migrate.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    // The former identity's data moves first, so both faces see it.
    quoll::migrate::run();

    std::vector<std::string> arguments(argv, argv + argc);
    if (auto status = quoll::cli::try_run(arguments))
        return *status;

    // FIXME: the desktop window arrives with its own module.
    std::fputs("quoll: the desktop application is not built yet; use `quoll --help` for the command line\n", stderr);
    return 2;
}
