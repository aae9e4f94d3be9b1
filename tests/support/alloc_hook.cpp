#include "alloc_hook.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

// glibc's own entry points, which every replaced function forwards to.
extern "C" {
void *__libc_malloc(std::size_t);
void *__libc_calloc(std::size_t, std::size_t);
void *__libc_realloc(void *, std::size_t);
void __libc_free(void *);
}

namespace {

thread_local long countdown = -1;
thread_local bool reached = false;
std::atomic<long> live{0};

bool should_fail()
{
    if (countdown < 0)
        return false;
    if (countdown == 0) {
        reached = true;
        errno = ENOMEM;
        return true;
    }
    --countdown;
    return false;
}

} // namespace

namespace qtest {

void fail_allocation(long n)
{
    countdown = n;
    reached = false;
}

void disarm_allocation_failure()
{
    countdown = -1;
}

bool allocation_failed() { return reached; }

long live_allocations() { return live.load(); }

} // namespace qtest

extern "C" {

void *malloc(std::size_t size)
{
    if (should_fail())
        return nullptr;
    void *p = __libc_malloc(size);
    if (p)
        ++live;
    return p;
}

void *calloc(std::size_t n, std::size_t size)
{
    if (should_fail())
        return nullptr;
    void *p = __libc_calloc(n, size);
    if (p)
        ++live;
    return p;
}

void *realloc(void *old, std::size_t size)
{
    if (should_fail())
        return nullptr;
    void *p = __libc_realloc(old, size);
    if (p && !old)
        ++live;
    return p;
}

void free(void *p)
{
    if (p)
        --live;
    __libc_free(p);
}

}
