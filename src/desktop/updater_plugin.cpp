#include "desktop/shell.h"

namespace quoll::desktop {

bool Shell::handle_updater(const std::string&, const nlohmann::json&, PluginReply&)
{
    // FIXME: the update service answers here once it is built.
    return false;
}

}
