#pragma once

// The one asynchronous runtime of the process. It has two pools:
//
// - workers: a fixed pool of threads for tasks that never block (asynchronous
//   sockets, coroutines, short computations); code that needs their executor
//   includes "util/runtime_asio.h";
// - blocking threads: a pool that grows on demand for work that waits on
//   something (scripts, file I/O, git, an exchange through the engine, an
//   OAuth redirect), so that no such wait can hold up a worker.
//
// Both are created on first use and never torn down: whatever is in flight
// when the process ends ends with it. Neither reports failures to the caller:
// work that throws has its exception printed as one line on standard error,
// and work that cannot be started is destroyed without running (callers that
// must answer someone hold a guard that answers on destruction).

#include <cstddef>
#include <functional>

namespace quoll::runtime {

// Blocking threads beyond this many are not started; further work waits in
// line for a thread to come free. Every blocking job holds a thread, so the cap
// bounds the memory that many slow sends or long script runs can pin down.
constexpr size_t MAX_BLOCKING_THREADS = 512;

// Runs `task` on a worker. The task must not block.
void spawn(std::move_only_function<void()> task);

// Runs `work` on a blocking thread: an idle one, else a new one while there
// are fewer than MAX_BLOCKING_THREADS, else the first to come free. The
// threads have stacks of BLOCKING_STACK_BYTES (runtime_internal.h), enough for
// the script sandbox, which reserves a mebibyte below its caller.
void spawn_blocking(std::move_only_function<void()> work);

// How many workers the runtime has (or will have once created).
[[nodiscard]] size_t worker_count();

}
