#pragma once

// Work handed to the GUI thread: GTK and WebKit objects may only be touched
// there, while commands answer and events arrive on any thread.

#include <functional>

namespace quoll::desktop {

// Runs `work` on the GUI thread's main loop, after whatever it is doing now.
void run_on_main(std::move_only_function<void()> work);

}
