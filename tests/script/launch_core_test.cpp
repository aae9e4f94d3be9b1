// The launch core's start itself: the child runs in the caller's memory
// (CLONE_VM) while the caller sleeps (CLONE_VFORK), so the errno of a failed
// start is in the caller's started_child when start_child() returns, before
// any wait. Where the child is a copy instead (qemu-user, valgrind) that
// write is lost: this is the test that tells the two apart.
#include "script/launch.h"

#include <cerrno>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "launch_fixtures.h"
#include "test_support.h"

namespace {

TEST(LaunchCore, FailedStartIsInTheCallersMemoryWhenStartReturns)
{
    if (qtest::under_valgrind())
        GTEST_SKIP() << "under valgrind the child is a copy of the process";
    const char *texts[] = {"/nonexistent-dir/program"};
    quillet::launch_plan plan;
    ASSERT_TRUE(quillet::fill_command_line(plan, texts));
    // Each round: a child that could have written too late, or into a copy,
    // leaves 0 there.
    for (int round = 0; round < 20; ++round) {
        quillet::started_child child;
        std::string err = qtest::capture_stderr([&] { child = quillet::start_child(plan); });
        ASSERT_GT(child.pid, 0);
        EXPECT_EQ(child.start_error, ENOENT) << "round " << round;
        const std::optional<int> status = quillet::wait_for_child(child.pid);
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == ENOENT);
        const quillet::launch_outcome outcome = quillet::outcome_of(child, status);
        EXPECT_EQ(outcome.ended, quillet::launch_outcome::how::not_started);
        EXPECT_EQ(outcome.value, ENOENT);
        EXPECT_EQ(err, qtest::enoent_line);
    }
}

} // namespace
