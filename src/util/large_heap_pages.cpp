#include "util/large_heap_pages.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_COLLAPSE
#define MADV_COLLAPSE 25 // Linux 6.1; older C libraries do not name it
#endif
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23 // Linux 5.14
#endif

namespace quoll::util {

static constexpr size_t LARGE_PAGE_BYTES = 2 * 1024 * 1024;
// How far each heap grows at a time, and how much the main thread's heap
// grows right away: a listing of 10,000 requests takes about this much.
static constexpr size_t HEAP_STEP_BYTES = 16 * 1024 * 1024;
static constexpr size_t MAIN_HEAP_START_BYTES = 32 * 1024 * 1024;
// Blocks of this size or more still come from their own mappings: below it
// they come from the heap, so the start above grows the heap itself.
static constexpr size_t SEPARATE_MAPPING_BYTES = 64 * 1024 * 1024;
// The allocator's heaps for threads other than the main one are reserved at
// addresses that are multiples of their largest size, 64 MiB on 64-bit
// systems, so the heap an allocation lies in is found from its address.
static constexpr uintptr_t THREAD_HEAP_BYTES = 64 * 1024 * 1024;

static std::atomic<bool> wanted { false };

// Marks the whole large pages within [begin, end); the kernel backs them
// with large pages when it has them, else with small ones as before.
static void advise_large_pages(uintptr_t begin, uintptr_t end)
{
    begin = (begin + LARGE_PAGE_BYTES - 1) & ~(LARGE_PAGE_BYTES - 1);
    end &= ~(LARGE_PAGE_BYTES - 1);
    if (end > begin)
        (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// The heap's start is rarely on a large page's boundary, and the part below
// the first boundary can only have small pages; the first allocations land
// there (a warm listing's cache file, read whole, filled all of it), and on a
// virtual machine each first touch of a small page costs ~13 µs. They are all
// made present in one call instead: no more memory than those allocations
// touched anyway, and one system call for what was hundreds of faults.
static void populate_below_large_pages(uintptr_t begin)
{
    uintptr_t first_page = begin & ~(static_cast<uintptr_t>(::getpagesize()) - 1);
    uintptr_t boundary = (begin + LARGE_PAGE_BYTES - 1) & ~(LARGE_PAGE_BYTES - 1);
    if (boundary > first_page)
        (void)::madvise(reinterpret_cast<void*>(first_page), boundary - first_page, MADV_POPULATE_WRITE);
}

// Under the address sanitizer the heap is the sanitizer's own, laid out
// otherwise: it is left as it is.
#if defined(__SANITIZE_ADDRESS__)
static constexpr bool OWN_HEAP = false;
#else
static constexpr bool OWN_HEAP = true;
#endif

void grow_heap_in_large_pages()
{
    if (!OWN_HEAP || wanted.exchange(true))
        return;
    ::mallopt(M_TOP_PAD, static_cast<int>(HEAP_STEP_BYTES));
    ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(SEPARATE_MAPPING_BYTES * 2));
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(SEPARATE_MAPPING_BYTES));
    // Grows the main heap now, in one step; freed, the room stays at its top
    // for the allocations to come.
    void* start = std::malloc(MAIN_HEAP_START_BYTES);
    if (!start)
        return;
    auto begin = reinterpret_cast<uintptr_t>(start);
    auto end = reinterpret_cast<uintptr_t>(::sbrk(0));
    std::free(start);
    if (end > begin && end - begin < 2 * MAIN_HEAP_START_BYTES + HEAP_STEP_BYTES) {
        advise_large_pages(begin, end); // the block came from the heap's top, as it should
        populate_below_large_pages(begin);
    }
}

void prepare_thread_heap()
{
    if (!wanted.load(std::memory_order_relaxed))
        return;
    // The first allocation attaches the thread to a heap of its own; a new
    // heap starts with the step above already writable.
    void* probe = std::malloc(1);
    if (!probe)
        return;
    auto at = reinterpret_cast<uintptr_t>(probe);
    std::free(probe);
    auto main_heap_end = reinterpret_cast<uintptr_t>(::sbrk(0));
    if (at < main_heap_end && main_heap_end - at < SEPARATE_MAPPING_BYTES * 2)
        return; // it shares the main heap, already prepared
    uintptr_t heap = at & ~(THREAD_HEAP_BYTES - 1);
    advise_large_pages(heap, heap + THREAD_HEAP_BYTES);
    // The heap's first large page already has small pages where the
    // allocator wrote its bookkeeping, and a thread's share of the work often
    // fits in it: it becomes one large page now.
    (void)::madvise(reinterpret_cast<void*>(heap), LARGE_PAGE_BYTES, MADV_COLLAPSE);
}

}
