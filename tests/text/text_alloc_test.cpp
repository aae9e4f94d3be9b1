// The copying text functions when memory runs out.
#include <quillet.h>

#include <cerrno>
#include <cstdlib>

#include <gtest/gtest.h>

#include "alloc_hook.h"

TEST(TextOutOfMemory, CopyingFunctionsReturnNullWithEnomem)
{
    // nonl is not in this list: it cuts in place and returns its own argument, so it has no copy
    // that could fail for want of memory.
    for (auto fn : {noquotes, rstrip, lstrip, strip, preproc}) {
        long before = qtest::live_allocations();
        char *got = nullptr;
        EXPECT_TRUE(qtest::with_allocation_failing(0, [&] { got = fn(" \"x\" \n"); }));
        EXPECT_EQ(got, nullptr);
        EXPECT_EQ(errno, ENOMEM);
        EXPECT_EQ(qtest::live_allocations(), before);
    }
}
