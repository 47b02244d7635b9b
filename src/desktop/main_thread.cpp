/*
 * Moves a callable to the heap and queues it as a one-shot GLib idle source, whose destroy notify
 * frees it after the run.
 */
#include "desktop/main_thread.h"

#include <glib.h>

namespace quoll::desktop {

void run_on_main(std::move_only_function<void()> work)
{
    auto* boxed = new std::move_only_function<void()>(std::move(work));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::move_only_function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::move_only_function<void()>*>(data); });
}

}
