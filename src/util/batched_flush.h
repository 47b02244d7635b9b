#pragma once

// Flushing many new files at once. An atomic write normally flushes its file
// before the rename, one disk round trip per file; an import that writes
// thousands of new request files into a folder it has just created would
// spend nearly all its time there. Inside a batch, writes of files below the
// batch's folder still go through a temporary file and a rename (a reader
// never sees half a file) but skip their own flush, and `finish` makes them
// all durable with one flush of the file system. Only for a folder whose
// files are all new: there is no earlier content that a crash could cost.

#include <filesystem>
#include <system_error>

namespace quoll::util {

class BatchedFlush {
public:
    // Covers writes made on this thread below `folder` until the batch ends.
    explicit BatchedFlush(std::filesystem::path folder);
    ~BatchedFlush();
    BatchedFlush(const BatchedFlush&) = delete;
    BatchedFlush& operator=(const BatchedFlush&) = delete;

    // Ends the batch and flushes the file system that holds the folder; the
    // error says why it could not. The destructor does the same, unchecked,
    // for a batch left early.
    [[nodiscard]] std::error_code finish();

    [[nodiscard]] const std::filesystem::path& folder() const { return m_folder; }

private:
    std::filesystem::path m_folder;
    BatchedFlush* m_outer = nullptr;
    bool m_finished = false;
};

// Whether an atomic write of `path` on this thread may leave its flush to a batch.
[[nodiscard]] bool flush_is_batched(const std::filesystem::path& path);

}
