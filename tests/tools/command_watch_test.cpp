// quillet watch, left running while the test sets file times with
// utimensat(); every wait is bounded.
#include "run_command.h"
#include "test_support.h"

#include <csignal>
#include <gtest/gtest.h>

using qtest::running_watch;
using qtest::run_quillet;
using qtest::set_mtime;

namespace {

class Watch : public qtest::TempDir {
protected:
    void SetUp() override
    {
        TempDir::SetUp();
        for (const char *name : {"ready", "a", "b"})
            set_mtime(write_file(name, ""), 1000);
        ready_ = path("ready");
        a_ = path("a");
        b_ = path("b");
    }

    std::string ready_, a_, b_;
};

TEST_F(Watch, PrintsEachChangedPathAsItIsSeenUntilSigterm)
{
    running_watch w({"--interval", "0.02", ready_, a_, b_}, path("err"));
    w.wait_until_watching(ready_);
    set_mtime(b_, 2000);
    EXPECT_EQ(w.read_line_except({ready_}), b_);
    set_mtime(a_, 500); // a time set back is a change too
    EXPECT_EQ(w.read_line(), a_);
    EXPECT_EQ(w.stop(SIGTERM), 0);
    EXPECT_EQ(qtest::read_file(path("err")), "");
}

// The polls are a second apart, so both changes, made in the other order
// right after one, fall into the next: it reports both, in watch order.
TEST_F(Watch, ReportsEveryFileThatChangedInOnePollInWatchOrder)
{
    running_watch w({"--interval", "1", ready_, a_, b_, a_}, path("err"));
    w.wait_until_watching(ready_);
    set_mtime(b_, 2000);
    set_mtime(a_, 2000);
    EXPECT_EQ(w.read_line_except({ready_}), a_);
    EXPECT_EQ(w.read_line(), b_);
    // a, given twice, is watched once: the next change is b's alone.
    set_mtime(b_, 3000);
    EXPECT_EQ(w.read_line(), b_);
    EXPECT_EQ(w.stop(SIGTERM), 0);
}

TEST_F(Watch, TellsTheCommandWhichFileChanged)
{
    running_watch w({"--interval", "1", ready_, a_, b_, "--", "sh", "-c",
                     "echo \"ran for $QUILLET_CHANGED\""},
                    path("err"));
    w.wait_until_watching(ready_);
    EXPECT_EQ(w.read_line(), "ran for " + ready_);
    set_mtime(b_, 2000);
    set_mtime(a_, 2000);
    EXPECT_EQ(w.read_line_except({ready_, "ran for " + ready_}), a_);
    EXPECT_EQ(w.read_line(), "ran for " + a_);
    EXPECT_EQ(w.read_line(), b_);
    EXPECT_EQ(w.read_line(), "ran for " + b_);
    EXPECT_EQ(w.stop(SIGTERM), 0);
}

TEST_F(Watch, RunsTheCommandAfterEachChangeAndEndsWith0OnSigint)
{
    running_watch w({"--interval=0.02", ready_, a_, "--", "echo", "ran", a_}, path("err"));
    w.wait_until_watching(ready_);
    EXPECT_EQ(w.read_line(), "ran " + a_);
    set_mtime(a_, 2000);
    EXPECT_EQ(w.read_line_except({ready_, "ran " + a_}), a_);
    EXPECT_EQ(w.read_line(), "ran " + a_);
    EXPECT_EQ(w.stop(SIGINT), 0);
    // The trace line of execScript2, from each start.
    std::string err = qtest::read_file(path("err"));
    EXPECT_EQ(err.rfind("exed echo ran " + a_ + "\n", 0), 0u) << err;
}

// Each decimal interval is taken: the start goes on to the missing file.
TEST_F(Watch, IntervalsAreDecimalSeconds)
{
    for (const char *interval : {"2", "0.5", ".25", "3.", "0.001", "31536000", "1.0000000001"}) {
        auto r = run_quillet({"watch", "--interval", interval, path("missing")});
        EXPECT_EQ(r.status, 1) << interval;
        EXPECT_EQ(r.err, "quillet watch: cannot watch " + path("missing") +
                             ": No such file or directory\n");
    }
}

TEST_F(Watch, AFileThatCannotBeWatchedIsAnErrorAtStart)
{
    auto r = run_quillet({"watch", a_, path("missing"), b_});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "quillet watch: cannot watch " + path("missing") +
                         ": No such file or directory\n");
}

TEST_F(Watch, AWatchedFileThatIsRemovedIsReportedWhenItComesBack)
{
    running_watch w({"--interval", "0.02", ready_, a_, b_}, path("err"));
    w.wait_until_watching(ready_);
    ASSERT_EQ(std::remove(a_.c_str()), 0);
    set_mtime(b_, 2000);
    EXPECT_EQ(w.read_line_except({ready_}), b_);
    set_mtime(write_file("a", "again"), 4000);
    EXPECT_EQ(w.read_line(), a_);
    EXPECT_EQ(w.stop(SIGTERM), 0);
}

} // namespace
