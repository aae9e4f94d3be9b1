// quillet.hpp when memory runs out: ENOMEM as an error code, and the owners
// as the C functions left them.
#include <quillet.hpp>

#include <cerrno>
#include <string>
#include <string_view>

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
            EXPECT_TRUE(c.set("a", "1"));
            const conf_entry *before = c.get();
            quillet::result<void> got;
            bool failed = qtest::with_allocation_failing(n, [&] { got = c.set(key, "value"); });
            EXPECT_EQ(got.error(), failed ? enomem : std::error_code()) << key << " " << n;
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

// A view is copied before the C function sees it: when the copy cannot be
// made, nothing is called and each wrapper says ENOMEM its own way.
TEST_F(CppOutOfMemoryFiles, AViewThatCannotBeCopiedIsEnomem)
{
    const std::string_view key = "key";
    quillet::conf c;
    ASSERT_TRUE(c.set("a", "1"));
    quillet::result<void> set_error;
    quillet::result<quillet::text> copy = quillet::text();
    int ran = 0, read = 1;
    quillet::result<quillet::wait_status> written = std::error_code();
    EXPECT_TRUE(qtest::with_allocation_failing(0, [&] { set_error = c.set(key, "v"); }));
    EXPECT_TRUE(qtest::with_allocation_failing(0, [&] { copy = quillet::strip(key); }));
    EXPECT_TRUE(qtest::with_allocation_failing(0, [&] { ran = quillet::run(std::string_view("/bin/true")); }));
    EXPECT_TRUE(qtest::with_allocation_failing(0, [&] {
        read = quillet::read_data(std::string_view("/bin/true"), [](quillet::pipe_end) { return 1; });
    }));
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_TRUE(qtest::with_allocation_failing(0, [&] {
        written = quillet::write_data(std::string_view("/bin/true"), [](quillet::pipe_end) {});
    }));
    EXPECT_EQ(set_error.error(), enomem);
    EXPECT_EQ(c.size(), 1u);
    EXPECT_EQ(copy.error(), enomem);
    EXPECT_EQ(ran, -ENOMEM);
    EXPECT_EQ(read, 0);
    EXPECT_EQ(written.error(), enomem);
}

} // namespace
