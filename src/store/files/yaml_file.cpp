#include "store/files/yaml_file.h"

#include "store/files/confined_folder.h"
#include "store/scan/scan_cache.h"
#include "util/atomic_file.h"
#include "util/utf8.h"

namespace quoll::store {

std::expected<std::string, StoreError> read_text_file(const std::filesystem::path& path)
{
    std::string text;
    // Without blocking and capped: a FIFO or a link to a device planted under
    // a workspace name must fail that file, not hang or exhaust the process.
    if (auto error = util::read_regular_file(path, WORKSPACE_FILE_MAX_BYTES, text))
        return std::unexpected(read_error(path, error, WORKSPACE_FILE_MAX_BYTES));
    if (!utf8::is_valid(text))
        return std::unexpected(io_error(path, std::make_error_code(std::errc::illegal_byte_sequence)));
    return text;
}

std::expected<void, StoreError> write_text_file(const std::filesystem::path& path, std::string_view text)
{
    forget_cached(path);
    if (path.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(path.parent_path(), error);
        if (error)
            return std::unexpected(io_error(path.parent_path(), error));
    }
    if (auto error = util::write_file_atomically(path, text))
        return std::unexpected(io_error(path, error));
    return {};
}

}
