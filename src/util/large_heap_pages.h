#pragma once

namespace quoll::util {

// For a short-lived process that builds one large structure and exits (the
// listing of a big workspace). Touching fresh memory a 4 KiB page at a time
// costs a page fault per page, and on virtual machines each fault is several
// microseconds: for a listing of 10,000 requests that was a third of its
// time. From here on the heap grows in large steps and asks the kernel to
// back them with 2 MiB pages, which fault once per 512 small ones. Call it on
// the main thread before the work starts; threads of the work pool started
// afterwards prepare their own heaps the same way. Memory is never handed
// back to the system before the process ends.
void grow_heap_in_large_pages();

// Called by each work-pool thread as it starts: the same for the heap the
// thread allocates from, once the process asked for it.
void prepare_thread_heap();

}
