#pragma once

// The runtime's sizing, shared with its tests.

#include <chrono>
#include <cstddef>

namespace quoll::runtime {

// The script sandbox reserves a mebibyte of its caller's stack, and resolution
// evaluates value scripts on the blocking thread that resolves; 8 MiB is the
// usual main-thread stack, so nothing that runs on a blocking thread needs
// less than the program's own main thread would give it.
constexpr size_t BLOCKING_STACK_BYTES = 8 * 1024 * 1024;

// An idle blocking thread ends after this long without work, so a burst of
// sends does not leave hundreds of threads behind.
constexpr std::chrono::seconds BLOCKING_KEEP_ALIVE { 10 };

// At least two workers even on one core, so a task that is slow to give its
// thread back cannot stall every other task.
constexpr size_t MIN_WORKERS = 2;

}
