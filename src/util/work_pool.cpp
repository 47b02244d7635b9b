#include "util/work_pool.h"

#include "util/large_heap_pages.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <sched.h>
#include <system_error>
#include <thread>
#include <vector>

namespace quoll::util {

namespace {

// One loop being shared out. It lives on its caller's stack; the caller takes
// it off the pool's list and waits for its helpers before it returns.
class Loop {
public:
    Loop(PieceBody body, size_t count, size_t grain, size_t pieces, size_t max_helpers)
        : body(body)
        , count(count)
        , grain(grain)
        , pieces(pieces)
        , max_helpers(max_helpers)
    {
    }

    bool has_pieces_left() const { return next.load(std::memory_order_relaxed) < pieces; }

    // Takes pieces until none is left; a failing piece stops the others.
    void run_pieces()
    {
        while (true) {
            size_t piece = next.fetch_add(1, std::memory_order_relaxed);
            if (piece >= pieces)
                return;
            size_t begin = piece * grain;
            try {
                body(begin, std::min(begin + grain, count));
            } catch (...) {
                record(std::current_exception());
            }
        }
    }

    void record(std::exception_ptr exception)
    {
        {
            std::lock_guard lock(m_failure_mutex);
            if (!m_failure)
                m_failure = std::move(exception);
        }
        next.store(pieces, std::memory_order_relaxed);
    }

    std::exception_ptr take_failure()
    {
        std::lock_guard lock(m_failure_mutex);
        return std::move(m_failure);
    }

    const PieceBody body;
    const size_t count;
    const size_t grain;
    const size_t pieces;
    const size_t max_helpers;
    std::atomic<size_t> next { 0 };
    // Pool threads working on this loop, and the signal that the last one
    // left; both under the pool's mutex.
    size_t helpers = 0;
    std::condition_variable helpers_gone;

private:
    std::mutex m_failure_mutex;
    std::exception_ptr m_failure;
};

class Pool {
public:
    std::mutex mutex;
    std::condition_variable work_ready;
    // Loops that may still have pieces to hand out, newest last; the newest
    // is usually the innermost, whose caller is waiting for it.
    std::vector<Loop*> loops;
    size_t started = 0;
    size_t sleeping = 0;
    // Pool threads running pieces now.
    size_t busy = 0;
    // 0 when no ParallelismLimit is in force.
    std::atomic<size_t> limit { 0 };
};

}

// Never destroyed: its threads sleep on it until the process ends.
static Pool& pool()
{
    static Pool* instance = new Pool;
    return *instance;
}

static size_t cpus_of_process()
{
    static const size_t cpus = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (::sched_getaffinity(0, sizeof(set), &set) == 0 && CPU_COUNT(&set) > 0)
            return static_cast<size_t>(CPU_COUNT(&set));
        return std::max<size_t>(1, std::thread::hardware_concurrency());
    }();
    return cpus;
}

size_t parallelism()
{
    size_t limit = pool().limit.load(std::memory_order_relaxed);
    return limit == 0 ? cpus_of_process() : limit;
}

ParallelismLimit::ParallelismLimit(size_t threads)
    : m_previous(pool().limit.exchange(std::max<size_t>(1, threads)))
{
}

ParallelismLimit::~ParallelismLimit()
{
    pool().limit.store(m_previous);
}

// The newest loop that has pieces left and room for another helper.
static Loop* loop_wanting_help(Pool& pool)
{
    for (auto at = pool.loops.rbegin(); at != pool.loops.rend(); ++at)
        if ((*at)->helpers < (*at)->max_helpers && (*at)->has_pieces_left())
            return *at;
    return nullptr;
}

static void serve(Pool& pool)
{
    prepare_thread_heap();
    std::unique_lock lock(pool.mutex);
    while (true) {
        // Nested loops each ask for helpers of their own; the cap holds for
        // all of them together (the threads that called them make the rest).
        Loop* loop = pool.busy + 1 < parallelism() ? loop_wanting_help(pool) : nullptr;
        if (!loop) {
            ++pool.sleeping;
            pool.work_ready.wait(lock);
            --pool.sleeping;
            continue;
        }
        ++loop->helpers;
        ++pool.busy;
        lock.unlock();
        loop->run_pieces();
        lock.lock();
        --pool.busy;
        // Notified under the lock: the caller cannot see the count reach 0,
        // return and free the loop before this thread lets go of the lock.
        if (--loop->helpers == 0)
            loop->helpers_gone.notify_one();
    }
}

// Starts up to `count` more pool threads, never more than the CPUs but one
// (the calling thread is the other); returns how many started.
static size_t start_threads(Pool& pool, size_t count)
{
    size_t started = 0;
    for (; started < count; ++started) {
        try {
            std::thread(serve, std::ref(pool)).detach();
        } catch (const std::system_error&) {
            break; // the threads already there share the work
        }
    }
    return started;
}

// Reserves room for up to `wanted` more threads under the pool's lock, held
// by the caller: loops nest (a folder's pieces scan folders of their own),
// and each asks for its own helpers, so the cap holds for the threads in all.
static size_t reserve_threads(Pool& pool, size_t wanted)
{
    size_t most = std::min(parallelism(), cpus_of_process()) - 1;
    size_t room = most - std::min(most, pool.started);
    size_t start = std::min(wanted, room);
    pool.started += start;
    return start;
}

// Starts the reserved threads with no lock held, handing back the room of
// those that could not start.
static void start_reserved(Pool& pool, size_t reserved)
{
    if (size_t started = start_threads(pool, reserved); started < reserved) {
        std::lock_guard lock(pool.mutex);
        pool.started -= reserved - started;
    }
}

void start_pool_threads()
{
    Pool& pool = ::quoll::util::pool();
    size_t reserved = 0;
    {
        std::lock_guard lock(pool.mutex);
        reserved = reserve_threads(pool, parallelism() - 1);
    }
    start_reserved(pool, reserved);
}

static void run_alone(size_t count, size_t grain, const PieceBody& body)
{
    for (size_t begin = 0; begin < count; begin += grain)
        body(begin, std::min(begin + grain, count));
}

void parallel_for_pieces(size_t count, size_t grain, PieceBody body)
{
    grain = std::max<size_t>(1, grain);
    size_t pieces = count / grain + (count % grain != 0);
    size_t threads = std::min(parallelism(), pieces);
    if (threads <= 1) {
        run_alone(count, grain, body);
        return;
    }
    Pool& pool = ::quoll::util::pool();
    Loop loop(body, count, grain, pieces, threads - 1);
    size_t wake = 0;
    size_t start = 0;
    {
        std::lock_guard lock(pool.mutex);
        pool.loops.push_back(&loop);
        size_t wanted = threads - 1;
        wake = std::min(wanted, pool.sleeping);
        start = reserve_threads(pool, wanted - wake);
    }
    for (size_t i = 0; i < wake; ++i)
        pool.work_ready.notify_one();
    start_reserved(pool, start);
    loop.run_pieces();
    {
        std::unique_lock lock(pool.mutex);
        pool.loops.erase(std::find(pool.loops.begin(), pool.loops.end(), &loop));
        loop.helpers_gone.wait(lock, [&] { return loop.helpers == 0; });
    }
    if (auto failure = loop.take_failure())
        std::rethrow_exception(failure);
}

}
