// quillet.hpp when memory runs out: ENOMEM as an error code, and the owners
// as the C functions left them.
#include <quillet.hpp>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "alloc_hook.h"
#include "test_support.h"

namespace {

const std::error_code enomem(ENOMEM, std::system_category());

// set() cannot learn from set_conf()'s result that it failed; errno tells.
TEST(CppOutOfMemory, SetReportsEnomemAndLeavesTheList)
{
    for (const char *key : {"a", "new"}) {
        long failures = qtest::for_each_allocation_failure([&](long n) {
            quillet::conf c;
            EXPECT_FALSE(c.set("a", "1"));
            const conf_entry *before = c.get();
            std::error_code got;
            bool failed = qtest::with_allocation_failing(n, [&] { got = c.set(key, "value"); });
            EXPECT_EQ(got, failed ? enomem : std::error_code()) << key << " " << n;
            if (failed) {
                EXPECT_EQ(c.get(), before);
                EXPECT_EQ(c.size(), 1u);
                EXPECT_EQ(c.find("a"), "1");
            }
            return failed;
        });
        EXPECT_GE(failures, 1) << key;
    }
}

class CppOutOfMemoryFiles : public qtest::TempDir {};

TEST_F(CppOutOfMemoryFiles, CopiesAndReadsReportEnomem)
{
    const std::string p = write_file("x.conf", "a = 1\n");
    quillet::result<quillet::conf> read = quillet::conf();
    EXPECT_TRUE(qtest::with_allocation_failing(0, [&] { read = quillet::conf::read(p); }));
    EXPECT_EQ(read.error(), enomem);

    quillet::result<quillet::text> copy = quillet::text();
    EXPECT_TRUE(qtest::with_allocation_failing(0, [&] { copy = quillet::preproc(" a "); }));
    EXPECT_EQ(copy.error(), enomem);

    const quillet::conf empty;
    EXPECT_TRUE(qtest::with_allocation_failing(0, [&] { copy = empty.script_path("x"); }));
    EXPECT_EQ(copy.error(), enomem);
}

} // namespace
