/*
 * Turns the process's arguments into either a running window or a message to the instance that
 * already runs. The single-instance claim is settled first, so a later launch hands over its
 * arguments and working folder and leaves before GTK is initialised. The first instance goes on to
 * build the context and gives the shell the lock, which the shell keeps until its main loop has
 * ended.
 */
#include "desktop/entry.h"

#include "commands/launch_path.h"
#include "context/app_context.h"
#include "desktop/shell.h"
#include "desktop/single_instance.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

static bool wants_automation(const std::vector<std::string>& arguments)
{
    // Starts at 1 because argument 0 is the program name.
    for (size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--automation")
            return true;
    }
    return false;
}

extern "C" __attribute__((visibility("default"))) int quoll_desktop_main(int argc, char** argv)
{
    using namespace quoll;
    // Copied before gtk_init_check, which removes the options GTK knows from argv; a restart
    // passes this full list on.
    std::vector<std::string> arguments(argv, argv + argc);
    desktop::ShellOptions options;
    options.arguments = arguments;
    options.automation = wants_automation(arguments);
    options.launch_path = launch::choose_launch_path(arguments);

    std::unique_ptr<desktop::InstanceLock> instance;
    {
        auto folder = desktop::SingleInstance::default_folder();
        auto claim = desktop::SingleInstance::claim(folder);
        if (!claim) {
            std::fprintf(stderr, "quoll: %s\n", claim.error().message().c_str());
            return desktop::FATAL_START_UP;
        }
        if (claim->role == desktop::SingleInstance::Role::Later) {
            // With an error code, a working folder that no longer exists gives an empty path
            // instead of an exception.
            std::error_code ignored;
            desktop::SecondLaunch launch { arguments, std::filesystem::current_path(ignored).string() };
            if (auto handed = desktop::SingleInstance::hand_over(folder, launch); !handed) {
                std::fprintf(stderr, "quoll: %s\n", handed.error().message().c_str());
                return 1;
            }
            return 0;
        }
        instance = std::move(claim->lock);
    }

    if (!gtk_init_check(&argc, &argv)) {
        std::fputs("quoll: cannot open the display; the command line works without one (quoll --help)\n", stderr);
        return desktop::FATAL_START_UP;
    }

    auto context = context::build_on_context_thread(context::embedded_assets());
    if (!context) {
        std::fprintf(stderr, "quoll: %s\n", context.error().message().c_str());
        return desktop::FATAL_START_UP;
    }
    desktop::Shell shell(std::move(*context), std::move(options), std::move(instance));
    return shell.run();
}
