#include "agent/access.h"

#include "store/pointer.h"
#include "util/atomic_file.h"
#include "util/white_space.h"

#include <system_error>

namespace quoll::agent_access {

std::optional<std::filesystem::path> access_path()
{
    return pointer::app_data_file(ACCESS_FILE_NAME);
}

bool Switch::enabled() const
{
    if (!path)
        return true;
    std::string text;
    if (util::read_file(*path, text))
        return true;
    // Invalid UTF-8 stops the trimming, which leaves something that is not
    // the literal: on.
    return white_space::trim(text) != "false";
}

bool enabled()
{
    return Switch { access_path() }.enabled();
}

std::expected<void, std::string> set_enabled(bool on)
{
    auto path = access_path();
    if (!path)
        return std::unexpected("can't locate the app data directory");
    std::error_code error;
    std::filesystem::create_directories(path->parent_path(), error);
    if (error)
        return std::unexpected("can't save Agent access: " + error.message());
    // Replaced whole, so an `mcp` process reading it meanwhile sees the old
    // value or the new one, never an empty file that would read as on.
    if (auto written = util::write_file_atomically(*path, on ? "true" : "false"))
        return std::unexpected("can't save Agent access: " + written.message());
    return {};
}

}
