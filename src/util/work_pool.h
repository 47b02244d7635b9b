#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

namespace quoll::util {

// The process-wide pool that the workspace scan, the scan cache's loading and
// the listing's formatting share out their loops on. Its threads are started
// on first need and only as many as a loop has pieces for; a thread with
// nothing to do sleeps until a loop wakes it, so an idle pool costs no CPU.

// What a loop body is called through: a pointer to the caller's callable and
// the function that calls it, so that handing a loop out allocates nothing.
class PieceBody {
public:
    // Not for another PieceBody: copying one copies its pointers.
    template <class Body>
        requires(!std::is_same_v<std::remove_cv_t<Body>, PieceBody>)
    explicit PieceBody(Body& body)
        : m_object(&body)
        , m_call([](void* object, size_t begin, size_t end) { (*static_cast<Body*>(object))(begin, end); })
    {
    }

    void operator()(size_t begin, size_t end) const { m_call(m_object, begin, end); }

private:
    void* m_object;
    void (*m_call)(void*, size_t, size_t);
};

// Runs `body(begin, end)` over [0, count) in pieces of `grain` indices (the
// last one shorter), on the calling thread and on pool threads, and returns
// once every piece has run. A loop of a single piece, or with a limit of one
// thread, runs on the calling thread alone. A body may itself run a loop; the
// thread that waits for the pieces others took sleeps meanwhile. The first
// exception a piece throws stops the pieces not yet started and is rethrown
// here once the others have finished.
void parallel_for_pieces(size_t count, size_t grain, PieceBody body);

template <class Body>
void parallel_for(size_t count, size_t grain, Body&& body)
{
    auto& callable = body;
    parallel_for_pieces(count, grain, PieceBody(callable));
}

// Starts the pool's threads now instead of at the first loop, as many as a
// loop may use besides the calling thread: what a new thread does first (the
// preparation of its heap above all) then overlaps the caller's own work
// before its first loop.
void start_pool_threads();

// How many threads, the calling one included, a loop may use: the CPUs the
// process may run on, or less under a `ParallelismLimit`.
[[nodiscard]] size_t parallelism();

// Caps the threads a loop may use while it lives (benchmarks compare 1, 2
// and 8 threads); nested loops together stay within it too, whatever number
// of threads the pool started before. Limits do not nest: the destructor
// restores the cap that was in force when it was made.
class ParallelismLimit {
public:
    explicit ParallelismLimit(size_t threads);
    ~ParallelismLimit();
    ParallelismLimit(const ParallelismLimit&) = delete;
    ParallelismLimit& operator=(const ParallelismLimit&) = delete;

private:
    size_t m_previous;
};

}
