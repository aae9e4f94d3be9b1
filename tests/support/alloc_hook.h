// A test-only allocator that fails on request, linked into the test programs
// that check behaviour when memory runs out. It replaces malloc(), calloc(),
// realloc() and free() of the whole process (the library's calls included),
// so it is left out of sanitizer builds, whose runtimes own the allocator.
#ifndef QUILLET_ALLOC_HOOK_H
#define QUILLET_ALLOC_HOOK_H

namespace qtest {

// Makes the calling thread's allocation number n (0 is the next one) and
// every later one fail with ENOMEM, until disarm_allocation_failure().
void fail_allocation(long n);
void disarm_allocation_failure();

// Whether an armed failure has been reached since fail_allocation().
bool allocation_failed();

// Blocks allocated and not yet freed, by every thread since start-up.
long live_allocations();

// Calls fn with the Nth allocation failing, for N = 0, 1, ... until a call
// made no allocation fail, and returns the number of failing calls. fn
// checks its own results and cleans up; it is also called once more with
// nothing failing, to finish.
template <class Fn>
long for_each_allocation_failure(Fn fn)
{
    for (long n = 0;; ++n) {
        fail_allocation(n);
        fn(n);
        bool failed = allocation_failed();
        disarm_allocation_failure();
        if (!failed)
            return n;
    }
}

} // namespace qtest

#endif
