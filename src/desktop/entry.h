#pragma once

// The desktop module's one entry point, which the program looks up by name
// after loading the module: the command line never maps the desktop's
// libraries, since only this module links them.

extern "C" {

// Runs the desktop application with the process's arguments (program name
// first) and returns its exit status; 101 when start-up fails fatally.
int quoll_desktop_main(int argc, char** argv);

// The symbol the program looks up.
#define QUOLL_DESKTOP_ENTRY "quoll_desktop_main"
}

namespace quoll::desktop {

// Exit status of a start-up that cannot go on, whether the program fails
// to load the desktop module or the module fails to start the window.
inline constexpr int FATAL_START_UP = 101;

}
