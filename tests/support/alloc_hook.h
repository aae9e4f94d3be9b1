// A test-only allocator that fails on request, linked into the test programs
// that check behaviour when memory runs out. It replaces malloc(), calloc(),
// realloc() and free() of the whole process (the library's calls included),
// so it is left out of sanitizer builds, whose runtimes own the allocator.
#ifndef QUILLET_ALLOC_HOOK_H
#define QUILLET_ALLOC_HOOK_H

#include <cerrno>

namespace qtest {

// Makes the calling thread's allocation number n (0 is the next one) and
// every later one fail with ENOMEM, until disarm_allocation_failure().
void fail_allocation(long n);
void disarm_allocation_failure();

// Whether an armed failure has been reached since fail_allocation().
bool allocation_failed();

// Blocks allocated and not yet freed, by every thread since start-up.
long live_allocations();

// Calls fn with errno 0 and the calling thread's allocation number n (0 is
// the next) and every later one failing, and returns whether one failed.
template <class Fn>
bool with_allocation_failing(long n, Fn fn)
{
    errno = 0;
    fail_allocation(n);
    fn();
    bool failed = allocation_failed();
    disarm_allocation_failure();
    return failed;
}

// Calls attempt(n) for n = 0, 1, ... until it returns false, and returns the
// number of attempts that returned true. Each attempt makes its own fixture,
// makes the call under test through with_allocation_failing(n, ...), checks
// what it gave and cleans up, and returns whether an allocation failed.
template <class Fn>
long for_each_allocation_failure(Fn attempt)
{
    long n = 0;
    while (attempt(n))
        ++n;
    return n;
}

} // namespace qtest

#endif
