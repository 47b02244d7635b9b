/*
 * Reads a state file whole and replaces it under a lock. The lock is held from before the read
 * until the write has ended, so `change` edits the very text its result replaces.
 */
#include "agent/state_file_internal.h"

#include "util/atomic_file.h"
#include "util/clock.h"
#include "util/file_lock.h"
#include "util/move_aside.h"

#include <chrono>

namespace quoll::agent {

namespace fs = std::filesystem;

StateFileText read_state_file(const fs::path& path)
{
    StateFileText file;
    std::error_code error = util::read_regular_file(path, STATE_FILE_MAX_BYTES, file.text);
    // A missing file is no error: the default result has the status Missing.
    if (error == std::errc::no_such_file_or_directory)
        return {};
    if (error)
        return { StateFileText::Status::Unusable, {}, error };
    file.status = StateFileText::Status::Read;
    return file;
}

std::error_code rewrite_state_file(const fs::path& path, const std::function<Rewrite(const StateFileText&)>& change)
{
    auto lock = util::FileLock::acquire(path);
    if (!lock)
        return lock.error();
    Rewrite rewrite = change(read_state_file(path));
    if (!rewrite.contents)
        return {};
    if (rewrite.keep_old_aside) {
        // The move must come before the write, which would replace the old file. If it fails,
        // nothing is written.
        if (auto aside = util::move_aside(path, util::system_clock().unix_ms()); !aside)
            return aside.error();
    }
    return util::write_file_atomically(path, *rewrite.contents);
}

}
