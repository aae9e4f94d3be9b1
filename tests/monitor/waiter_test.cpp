// The waiter of quillet_extra.h, on files in a temporary directory: what
// counts as a change, that none is missed or reported twice, and the ways a
// wait ends.
#include <algorithm>
#include <quillet_extra.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "monitor_checks.h"
#include "test_support.h"

using qtest::set_mtime;
using namespace std::chrono_literals;

namespace {

struct waiter_free {
    void operator()(quillet_waiter *w) const noexcept { quillet_waiter_free(w); }
};
using waiter_ptr = std::unique_ptr<quillet_waiter, waiter_free>;

struct seen {
    std::string path;
    quillet_change_kind kind;
    int error;
    bool operator==(const seen &) const = default;
};

void PrintTo(const seen &s, std::ostream *os)
{
    *os << s.path << " kind " << s.kind << " error " << s.error;
}

struct waited {
    int result;
    std::vector<seen> changes;
};

waited wait_on(quillet_waiter *w, long timeout_ms)
{
    quillet_change *changes = nullptr;
    size_t count = 99;
    waited got{quillet_waiter_wait(w, timeout_ms, &changes, &count), {}};
    if (got.result >= 0) {
        for (size_t i = 0; i < count; ++i)
            got.changes.push_back({changes[i].path, changes[i].kind, changes[i].error});
        if (count == 0) {
            EXPECT_EQ(changes, nullptr);
        }
    }
    std::free(changes);
    return got;
}

class Waiter : public qtest::TempDir {
protected:
    void SetUp() override
    {
        TempDir::SetUp();
        w_.reset(quillet_waiter_new(3'600'000));
        ASSERT_NE(w_, nullptr);
        ASSERT_EQ(quillet_waiter_why_polling(w_.get()), nullptr);
    }

    // A file of content with the modification time 1000 s, watched.
    std::string watched(const std::string &name, const std::string &content = "x")
    {
        const std::string p = write_file(name, content);
        set_mtime(p, 1000);
        EXPECT_EQ(quillet_waiter_add(w_.get(), p.c_str()), 0) << p;
        return p;
    }

    // Replaces the file at name as an editor does: a new file renamed over it.
    void replace(const std::string &name, const std::string &content)
    {
        write_file(name + ".new", content);
        ASSERT_EQ(std::rename(path(name + ".new").c_str(), path(name).c_str()), 0);
    }

    waited wait(long timeout_ms = 10'000) { return wait_on(w_.get(), timeout_ms); }

    waiter_ptr w_;
};

seen modified(const std::string &p)
{
    return {p, QUILLET_CHANGE_MODIFIED, 0};
}

// Each edit is reported by the next wait, once, and the wait after finds
// nothing: the time to the nanosecond, the size, the inode count; a new
// mode does not. A failing stat() is a change once, and so is its end.
TEST_F(Waiter, ReportsEachKindOfChangeOnce)
{
    const std::string a = watched("a");
    const struct {
        const char *what;
        std::function<void()> edit;
        std::vector<seen> want;
    } cases[] = {
        {"a time within the second", [&] { set_mtime(a, 1000, 300'000'000); }, {modified(a)}},
        {"a new size, the time put back",
         [&] {
             write_file("a", "longer");
             set_mtime(a, 1000, 300'000'000);
         },
         {modified(a)}},
        {"a rename over it, same size and time",
         [&] {
             replace("a", "longer");
             set_mtime(a, 1000, 300'000'000);
         },
         {modified(a)}},
        {"a new mode alone", [&] { ASSERT_EQ(::chmod(a.c_str(), 0600), 0); }, {}},
        {"removed", [&] { ASSERT_EQ(std::remove(a.c_str()), 0); },
         {{a, QUILLET_CHANGE_REMOVED, ENOENT}}},
        {"a link to itself in its place",
         [&] { ASSERT_EQ(::symlink("a", a.c_str()), 0); },
         {{a, QUILLET_CHANGE_UNREADABLE, ELOOP}}},
        {"readable again",
         [&] {
             ASSERT_EQ(std::remove(a.c_str()), 0);
             write_file("a", "back");
         },
         {modified(a)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        c.edit();
        const waited got = wait(c.want.empty() ? 100 : 10'000);
        EXPECT_EQ(got.result, 0);
        EXPECT_EQ(got.changes, c.want);
        EXPECT_EQ(wait(0).changes, std::vector<seen>{});
    }
}

// Ten replacements within one second, each seen by the wait that follows
// it, and the last state stored: no wait reports it again.
TEST_F(Waiter, SeesTenEditsInOneSecondAndMissesNoneOfTheLast)
{
    const std::string a = watched("a");
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        replace("a", "edit " + std::to_string(i));
        set_mtime(a, 1000, 100'000'000L * i);
        EXPECT_EQ(wait().changes, std::vector<seen>{modified(a)});
    }
    EXPECT_EQ(wait(50).changes, std::vector<seen>{});
}

// Paths in the order they were added, each once, however often and in
// whichever order they changed; a path added twice is one path; a removed
// path is reported no more.
TEST_F(Waiter, ReportsEachChangedPathOnceInTheOrderAdded)
{
    const std::string a = watched("a"), b = watched("b"), c = watched("c"), d = watched("d");
    ASSERT_EQ(quillet_waiter_add(w_.get(), b.c_str()), 0);
    quillet_waiter_remove(w_.get(), d.c_str());
    quillet_waiter_remove(w_.get(), d.c_str());
    for (const char *name : {"d", "c", "a", "c", "b"})
        set_mtime(path(name), 2000 + name[0]);
    EXPECT_EQ(wait().changes, (std::vector<seen>{modified(a), modified(b), modified(c)}));
    // d's slot taken again: the new path stands in its place.
    const std::string e = watched("e");
    set_mtime(e, 3000);
    set_mtime(a, 3000);
    EXPECT_EQ(wait().changes, (std::vector<seen>{modified(a), modified(e)}));
}

// A list is added as one add() after another: in its order, a repeat kept
// once, up to the first path that fails, which added names; the tables
// that grew once for it all hold every path, in one directory after
// another or from two by turns.
TEST_F(Waiter, AddsAListUpToTheFirstPathThatFails)
{
    ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);
    std::vector<std::string> files;
    for (int i = 0; i < 600; ++i)
        files.push_back(write_file((i % 3 == 0 ? "sub/f" : "f") + std::to_string(i), "x"));
    const std::string missing = path("missing"), after = write_file("after", "x");
    std::vector<const char *> list;
    for (const std::string &f : files)
        list.push_back(f.c_str());
    list.push_back(files[1].c_str());
    list.push_back(missing.c_str());
    list.push_back(after.c_str());
    size_t added = 99;
    errno = 0;
    EXPECT_EQ(quillet_waiter_add_all(w_.get(), list.data(), list.size(), &added), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(added, files.size() + 1);
    EXPECT_EQ(quillet_waiter_add_all(w_.get(), nullptr, 0, &added), 0);
    EXPECT_EQ(added, 0u);

    set_mtime(after, 5000);
    std::vector<seen> want, got;
    for (const std::string &f : files) {
        set_mtime(f, 5000);
        want.push_back(modified(f));
    }
    while (got.size() < want.size()) {
        const waited more = wait();
        ASSERT_EQ(more.result, 0);
        ASSERT_FALSE(more.changes.empty());
        got.insert(got.end(), more.changes.begin(), more.changes.end());
    }
    const auto by_path = [](const seen &x, const seen &y) { return x.path < y.path; };
    std::sort(got.begin(), got.end(), by_path);
    std::sort(want.begin(), want.end(), by_path);
    EXPECT_EQ(got, want);
    EXPECT_EQ(wait(50).changes, std::vector<seen>{});
}

TEST_F(Waiter, AddsNoPathWhoseStatusCannotBeRead)
{
    errno = 0;
    EXPECT_EQ(quillet_waiter_add(w_.get(), path("missing").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    write_file("missing", "now");
    EXPECT_EQ(wait(50).changes, std::vector<seen>{});
    errno = 0;
    quillet_waiter *bad = quillet_waiter_new(0);
    EXPECT_EQ(bad, nullptr);
    EXPECT_EQ(errno, EINVAL);
}

// A path added from a status of the caller's is looked at by the next wait
// at once: reported where it differs now or cannot be read, and watched
// from then on like any other.
// A monitor's entries are watched from the snapshots it holds: a path
// that moved or went since is reported by the next wait at once, one that
// is watched already is kept, and the entries before a failure stay.
TEST_F(Waiter, AMonitorsEntriesAreWatchedFromTheirSnapshots)
{
    const std::string same = write_file("same", "x"), moved = write_file("moved", "x"),
                      gone = write_file("gone", "x");
    const std::unique_ptr<monitor, void (*)(monitor *)> m(init_monitor(0), destroy_monitor);
    ASSERT_NE(m, nullptr);
    for (const std::string &p : {same, moved, gone})
        ASSERT_EQ(monitor_file(m.get(), p.c_str()), 0) << p;
    ASSERT_EQ(quillet_waiter_add(w_.get(), moved.c_str()), 0);
    set_mtime(moved, 2000);
    EXPECT_EQ(wait().changes, std::vector<seen>{modified(moved)});
    ASSERT_EQ(std::remove(gone.c_str()), 0);
    size_t added = 99;
    ASSERT_EQ(quillet_waiter_add_monitor(w_.get(), m.get(), &added), 0);
    EXPECT_EQ(added, 3u);
    EXPECT_EQ(wait(0).changes, (std::vector<seen>{{gone, QUILLET_CHANGE_REMOVED, ENOENT}}));
    set_mtime(same, 3000);
    EXPECT_EQ(wait().changes, std::vector<seen>{modified(same)});
}

TEST_F(Waiter, APathAddedFromAnEarlierStatusIsLookedAtAtOnce)
{
    const std::string same = write_file("same", "x"), moved = write_file("moved", "x");
    struct stat status {};
    ASSERT_EQ(::stat(same.c_str(), &status), 0);
    ASSERT_EQ(quillet_waiter_add_since(w_.get(), same.c_str(), &status), 0);
    ASSERT_EQ(::stat(moved.c_str(), &status), 0);
    set_mtime(moved, 2000);
    ASSERT_EQ(quillet_waiter_add_since(w_.get(), moved.c_str(), &status), 0);
    const std::string gone = path("gone");
    ASSERT_EQ(quillet_waiter_add_since(w_.get(), gone.c_str(), &status), 0);
    EXPECT_EQ(wait(0).changes, (std::vector<seen>{modified(moved), {gone, QUILLET_CHANGE_REMOVED, ENOENT}}));
    write_file("gone", "here");
    EXPECT_EQ(wait().changes, std::vector<seen>{modified(gone)});
    EXPECT_EQ(quillet_waiter_set_poll_interval(w_.get(), 0), -1);
    EXPECT_EQ(quillet_waiter_set_poll_interval(w_.get(), 5), 0);
}

// A link is reported when the file it leads to, in another directory,
// changes, and goes on being so after that file was replaced; a watched
// directory when its entries change.
TEST_F(Waiter, FollowsLinksAndWatchesDirectories)
{
    ASSERT_EQ(::mkdir(path("real").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(path("dir").c_str(), 0755), 0);
    write_file("real/target", "one");
    ASSERT_EQ(::symlink("real/target", path("link").c_str()), 0);
    ASSERT_EQ(quillet_waiter_add(w_.get(), path("link").c_str()), 0);
    ASSERT_EQ(quillet_waiter_add(w_.get(), path("dir").c_str()), 0);
    replace("real/target", "two!");
    EXPECT_EQ(wait().changes, std::vector<seen>{modified(path("link"))});
    write_file("real/target", "three");
    EXPECT_EQ(wait().changes, std::vector<seen>{modified(path("link"))});
    write_file("dir/new", "");
    EXPECT_EQ(wait().changes, std::vector<seen>{modified(path("dir"))});
}

// Where a path is on a file system that sends no events, the waiter says
// why and polls every path from then on.
TEST_F(Waiter, PollsWhereNoEventsCome)
{
    w_.reset(quillet_waiter_new(20));
    const std::string a = watched("a");
    ASSERT_EQ(quillet_waiter_add(w_.get(), "/proc/uptime"), 0);
    ASSERT_NE(quillet_waiter_why_polling(w_.get()), nullptr);
    EXPECT_STREQ(quillet_waiter_why_polling(w_.get()),
                 "/proc is on a file system that may send no events for its changes");
    set_mtime(a, 2000);
    std::vector<seen> got;
    // /proc/uptime's own time may move too: a is what counts.
    for (int polls = 0; polls < 100 && got.empty(); ++polls)
        for (const seen &s : wait(1000).changes)
            if (s.path == a)
                got.push_back(s);
    EXPECT_EQ(got, std::vector<seen>{modified(a)});
}

// A stop from another thread ends a wait at once (the bound is generous,
// no timing measure), and a wait that nothing ends runs to its time.
TEST_F(Waiter, AStopFromAnotherThreadEndsTheWait)
{
    watched("a");
    std::atomic<bool> waiting{false};
    std::chrono::steady_clock::time_point stopped;
    std::thread stopper([&] {
        while (!waiting)
            std::this_thread::yield();
        std::this_thread::sleep_for(50ms);
        stopped = std::chrono::steady_clock::now();
        quillet_waiter_stop(w_.get());
    });
    waiting = true;
    const waited got = wait(-1);
    const auto ended = std::chrono::steady_clock::now();
    stopper.join();
    EXPECT_EQ(got.result, 1);
    EXPECT_EQ(got.changes, std::vector<seen>{});
    EXPECT_LT(ended - stopped, 1s);
}

// A stop made while no wait runs ends the next one; several end one.
TEST_F(Waiter, AStopBeforeTheWaitEndsTheNextOne)
{
    const std::string a = watched("a");
    quillet_waiter_stop(w_.get());
    quillet_waiter_stop(w_.get());
    EXPECT_EQ(wait().result, 1);
    set_mtime(a, 2000);
    EXPECT_EQ(wait().changes, std::vector<seen>{modified(a)});
}

quillet_waiter *signalled_waiter;
std::atomic<int> errno_after_stop{0};

// Sets errno to a value of its own around the stop, to see it kept, and
// gives the interrupted code its own back.
extern "C" void stop_from_handler(int)
{
    const int interrupted = errno;
    errno = EILSEQ;
    quillet_waiter_stop(signalled_waiter);
    errno_after_stop = errno;
    errno = interrupted;
}

extern "C" void do_nothing(int) {}

// A signal handler may stop the wait, and errno is kept for it; a handler
// that does not stop it leaves the wait running.
TEST_F(Waiter, ASignalHandlerMayStopTheWaitAndNoOtherSignalEndsIt)
{
    watched("a");
    signalled_waiter = w_.get();
    const pthread_t waiting = ::pthread_self();
    struct sigaction sa {}, old_usr1 {}, old_usr2 {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = do_nothing;
    ASSERT_EQ(::sigaction(SIGUSR2, &sa, &old_usr2), 0);
    sa.sa_handler = stop_from_handler;
    ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old_usr1), 0);
    std::thread signaller([&] {
        std::this_thread::sleep_for(50ms);
        ::pthread_kill(waiting, SIGUSR2);
        std::this_thread::sleep_for(50ms);
        ::pthread_kill(waiting, SIGUSR1);
    });
    const auto started = std::chrono::steady_clock::now();
    const waited got = wait(60'000);
    const auto took = std::chrono::steady_clock::now() - started;
    signaller.join();
    ::sigaction(SIGUSR1, &old_usr1, nullptr);
    ::sigaction(SIGUSR2, &old_usr2, nullptr);
    EXPECT_EQ(got.result, 1);
    EXPECT_GE(took, 100ms);
    EXPECT_LT(took, 30s);
    EXPECT_EQ(errno_after_stop, EILSEQ);
}

} // namespace
