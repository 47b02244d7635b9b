#include "cli/cli.h"
#include "desktop/entry.h"
#include "store/migrate.h"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

// The desktop module lives beside the program; /proc/self/exe names the
// program itself wherever it was started from.
static std::filesystem::path desktop_module_path()
{
    std::error_code error;
    auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return "quoll-desktop.so";
    return program.parent_path() / "quoll-desktop.so";
}

static int run_desktop(int argc, char** argv)
{
    auto module_path = desktop_module_path();
    // Lazy binding: the module's libraries are large, and resolving every one
    // of their symbols up front would delay the window. The window's tests
    // load it with LD_BIND_NOW, so a call into the program that finds no
    // symbol fails there rather than in a user's hands.
    void* module = dlopen(module_path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!module) {
        std::fprintf(stderr, "quoll: the desktop application could not be loaded: %s\n", dlerror());
        return quoll::desktop::FATAL_START_UP;
    }
    using Entry = int (*)(int, char**);
    auto entry = reinterpret_cast<Entry>(dlsym(module, QUOLL_DESKTOP_ENTRY));
    if (!entry) {
        std::fprintf(stderr, "quoll: %s has no entry point\n", module_path.c_str());
        return quoll::desktop::FATAL_START_UP;
    }
    return entry(argc, argv);
}

int main(int argc, char** argv)
{
    // The former identity's data moves first, so both faces see it.
    quoll::migrate::run();

    std::vector<std::string> arguments(argv, argv + argc);
    if (auto status = quoll::cli::try_run(arguments))
        return *status;

    // Only now, and only here, do GTK and WebKit enter the process.
    return run_desktop(argc, argv);
}
