#include "alloc_hook.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include <gtest/gtest.h>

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

std::atomic<long> calls{0};

// Under valgrind, whose allocator replaces this one as well, nothing can be
// made to fail: every case of the program is skipped then. The skip is made
// as each case starts, not in a global environment's SetUp(), after which
// GoogleTest would run no case and print the bare reason instead of each
// case's "skipped:" line.
class RequireHook : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo &) override
    {
        if (!in_use())
            GTEST_SKIP() << "needs the failing allocator, which valgrind's replaces";
    }

private:
    static bool in_use()
    {
        static const bool hooked = [] {
            long before = calls.load();
            void *(*volatile alloc)(std::size_t) = std::malloc;
            std::free(alloc(1));
            return calls.load() != before;
        }();
        return hooked;
    }
};

[[maybe_unused]] const bool require_hook = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new RequireHook);
    return true;
}();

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
    ++calls;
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
