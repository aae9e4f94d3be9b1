// quillet watch, left running while the test sets file times with
// utimensat(); every wait is bounded.
#include "run_command.h"
#include "test_support.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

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

// /proc sends no events: with it among the files, the watch polls, and
// says so once.
const std::string polled = "/proc";
const std::string polling_note = "quillet watch: /proc is on a file system that may send no "
                                 "events for its changes; polling every 1 second instead\n";

// The polls are a second apart, so both changes, made in the other order
// right after one, fall into the next: it reports both, in watch order.
TEST_F(Watch, ReportsEveryFileThatChangedInOnePollInWatchOrder)
{
    running_watch w({"--interval", "1", ready_, a_, b_, a_, polled}, path("err"));
    w.wait_until_watching(ready_);
    set_mtime(b_, 2000);
    set_mtime(a_, 2000);
    EXPECT_EQ(w.read_line_except({ready_}), a_);
    EXPECT_EQ(w.read_line(), b_);
    // a, given twice, is watched once: the next change is b's alone.
    set_mtime(b_, 3000);
    EXPECT_EQ(w.read_line(), b_);
    EXPECT_EQ(w.stop(SIGTERM), 0);
    EXPECT_EQ(qtest::read_file(path("err")), polling_note);
}

// COMMAND takes any number of arguments, and its runs are the command's
// own: no trace line on stderr.
TEST_F(Watch, TellsTheCommandWhichFileChanged)
{
    running_watch w({"--interval", "1", ready_, a_, b_, polled, "--", "sh", "-c",
                     "echo \"ran for $QUILLET_CHANGED with $*\"", "a", "b", "c", "d", "e"},
                    path("err"));
    w.wait_until_watching(ready_);
    const std::string with = " with b c d e";
    EXPECT_EQ(w.read_line(), "ran for " + ready_ + with);
    set_mtime(b_, 2000);
    set_mtime(a_, 2000);
    EXPECT_EQ(w.read_line_except({ready_, "ran for " + ready_ + with}), a_);
    EXPECT_EQ(w.read_line(), "ran for " + a_ + with);
    EXPECT_EQ(w.read_line(), b_);
    EXPECT_EQ(w.read_line(), "ran for " + b_ + with);
    EXPECT_EQ(w.stop(SIGTERM), 0);
    EXPECT_EQ(qtest::read_file(path("err")), polling_note);
}

// A COMMAND that cannot be started is told of once per run, and the watch
// goes on.
TEST_F(Watch, SaysWhenTheCommandCannotBeRunAndGoesOn)
{
    running_watch w({"--interval=0.02", ready_, a_, "--", "quillet-no-such-program"},
                    path("err"));
    w.wait_until_watching(ready_);
    set_mtime(a_, 2000);
    EXPECT_EQ(w.read_line_except({ready_}), a_);
    EXPECT_EQ(w.stop(SIGTERM), 0);
    std::string err = qtest::read_file(path("err"));
    const std::string line =
        "quillet watch: cannot run quillet-no-such-program: No such file or directory\n";
    ASSERT_FALSE(err.empty());
    for (std::size_t at = 0; at < err.size(); at += line.size())
        EXPECT_EQ(err.substr(at, line.size()), line) << err;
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
    EXPECT_EQ(qtest::read_file(path("err")), "");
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

// Paths are watched as given: two spellings of one file are two files, and
// one event of its directory wakes both.
TEST_F(Watch, TwoSpellingsOfOneFileAreReportedEach)
{
    const std::string other = path(".") + "/a";
    running_watch w({ready_, a_, other, b_}, path("err"));
    w.wait_until_watching(ready_);
    set_mtime(a_, 2000);
    EXPECT_EQ(w.read_line_except({ready_}), a_);
    EXPECT_EQ(w.read_line(), other);
    set_mtime(b_, 2000);
    EXPECT_EQ(w.read_line(), b_);
    EXPECT_EQ(w.stop(SIGTERM), 0);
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

// A year between polls: every report below comes from an event, at once.
const std::string no_polls = "31536000";

// Whatever moves the time (to the nanosecond) or the inode is a change,
// also within the second of the last one; a new mode is none.
TEST_F(Watch, SeesEveryChangeAsItHappens)
{
    set_mtime(a_, 1000, 100);
    running_watch w({"--interval", no_polls, ready_, a_, b_}, path("err"));
    w.wait_until_watching(ready_);
    set_mtime(a_, 1000, 300'000'000); // 0.3 s later, the same second
    EXPECT_EQ(w.read_line_except({ready_}), a_);
    // Replaced as an editor replaces it, by a rename over it, with the
    // same size and time: the inode tells.
    set_mtime(write_file("a.new", ""), 1000, 300'000'000);
    ASSERT_EQ(std::rename(path("a.new").c_str(), a_.c_str()), 0);
    EXPECT_EQ(w.read_line(), a_);
    ASSERT_EQ(::chmod(b_.c_str(), 0600), 0);
    set_mtime(a_, 4000);
    EXPECT_EQ(w.read_line(), a_);
    EXPECT_EQ(w.stop(SIGTERM), 0);
    EXPECT_EQ(qtest::read_file(path("err")), "");
}

// A link is seen when the file it names, in another directory, is
// replaced; a watched directory when its entries change.
TEST_F(Watch, FollowsLinksAndDirectories)
{
    ASSERT_EQ(::mkdir(path("real").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(path("dir").c_str(), 0755), 0);
    write_file("real/target", "one");
    ASSERT_EQ(::symlink("real/target", path("link").c_str()), 0);
    running_watch w({"--interval", no_polls, ready_, path("link"), path("dir")}, path("err"));
    w.wait_until_watching(ready_);
    write_file("real/target.new", "two!");
    ASSERT_EQ(std::rename(path("real/target.new").c_str(), path("real/target").c_str()), 0);
    EXPECT_EQ(w.read_line_except({ready_}), path("link"));
    write_file("real/target", "three");
    EXPECT_EQ(w.read_line(), path("link"));
    write_file("dir/new", "");
    EXPECT_EQ(w.read_line(), path("dir"));
    EXPECT_EQ(w.stop(SIGTERM), 0);
}

// Between two polls a second apart, the file gets new bytes and its old
// time back: its size alone tells.
TEST_F(Watch, ANewSizeAloneIsAChange)
{
    running_watch w({"--interval", "1", ready_, a_, polled}, path("err"));
    w.wait_until_watching(ready_);
    write_file("a", "longer");
    set_mtime(a_, 1000);
    EXPECT_EQ(w.read_line_except({ready_}), a_);
    set_mtime(a_, 2000);
    EXPECT_EQ(w.read_line(), a_);
    EXPECT_EQ(w.stop(SIGTERM), 0);
}

TEST_F(Watch, PollsWhereNoEventsComeAndSaysSoOnce)
{
    running_watch w({"--interval", "0.02", ready_, a_, polled}, path("err"));
    w.wait_until_watching(ready_);
    set_mtime(a_, 2000);
    EXPECT_EQ(w.read_line_except({ready_}), a_);
    set_mtime(a_, 3000);
    EXPECT_EQ(w.read_line(), a_);
    EXPECT_EQ(w.stop(SIGTERM), 0);
    EXPECT_EQ(qtest::read_file(path("err")),
              "quillet watch: /proc is on a file system that may send no events for its "
              "changes; polling every 0.02 seconds instead\n");
}

} // namespace
