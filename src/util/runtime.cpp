#include "util/runtime.h"

#include "util/runtime_asio.h"
#include "util/runtime_internal.h"

#include <boost/asio/thread_pool.hpp>

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace quoll::runtime {

// One line on standard error for work that threw: nobody else would hear of it.
static void run_guarded(std::move_only_function<void()>& work, const char* where)
{
    try {
        work();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s ended with an exception: %s\n", where, error.what());
    } catch (...) {
        std::fprintf(stderr, "%s ended with an exception\n", where);
    }
}

namespace {

// A pool whose threads are started when work arrives and no thread is idle,
// and end after BLOCKING_KEEP_ALIVE without work.
class BlockingPool {
public:
    void submit(std::move_only_function<void()> work)
    {
        std::unique_lock lock(m_mutex);
        m_queue.push_back(std::move(work));
        // More jobs waiting than idle threads to take them: one more thread,
        // so that a job never waits behind another that may be waiting on it.
        if (m_queue.size() > m_idle && m_threads < MAX_BLOCKING_THREADS && start_thread())
            ++m_threads;
        if (m_threads == 0) {
            // No thread could be started and none is running to take the job:
            // drop it, so that whatever it holds answers its caller now.
            auto dropped = std::move(m_queue.back());
            m_queue.pop_back();
            lock.unlock();
            std::fprintf(stderr, "blocking work dropped: no thread could be started\n");
            return;
        }
        m_wake.notify_one();
    }

private:
    bool start_thread()
    {
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0)
            return false;
        pthread_attr_setstacksize(&attributes, BLOCKING_STACK_BYTES);
        pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        int error = pthread_create(&thread, &attributes, &BlockingPool::thread_main, this);
        pthread_attr_destroy(&attributes);
        if (error != 0)
            std::fprintf(stderr, "could not start a blocking thread: %s\n", std::strerror(error));
        return error == 0;
    }

    static void* thread_main(void* self)
    {
        static_cast<BlockingPool*>(self)->serve();
        return nullptr;
    }

    void serve()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            ++m_idle;
            bool has_work = m_wake.wait_for(lock, BLOCKING_KEEP_ALIVE, [&] { return !m_queue.empty(); });
            --m_idle;
            if (!has_work) {
                --m_threads;
                return;
            }
            auto work = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            run_guarded(work, "blocking work");
            work = nullptr; // whatever the job held goes before the thread waits again
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::move_only_function<void()>> m_queue;
    size_t m_threads = 0;
    size_t m_idle = 0;
};

}

size_t worker_count()
{
    return std::max<size_t>(MIN_WORKERS, std::thread::hardware_concurrency());
}

// Never destroyed: joining at exit would wait for every task in flight.
static boost::asio::thread_pool& workers()
{
    static auto* pool = new boost::asio::thread_pool(worker_count());
    return *pool;
}

static BlockingPool& blocking_pool()
{
    static auto* pool = new BlockingPool();
    return *pool;
}

boost::asio::any_io_executor executor()
{
    return workers().get_executor();
}

void spawn(std::move_only_function<void()> task)
{
    try {
        boost::asio::post(workers(), [task = std::move(task)]() mutable { run_guarded(task, "task"); });
    } catch (const std::exception& error) {
        std::fprintf(stderr, "task dropped: %s\n", error.what());
    }
}

void spawn_blocking(std::move_only_function<void()> work)
{
    try {
        blocking_pool().submit(std::move(work));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "blocking work dropped: %s\n", error.what());
    }
}

}
