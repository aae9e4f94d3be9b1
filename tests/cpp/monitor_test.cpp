// quillet.hpp's file monitor: the owner, the results of the single-file
// calls, changes() against check_events() called by hand, and the wait for
// a change.
#include <quillet.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <sys/syscall.h>
#include <thread>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "monitor_checks.h"
#include "syscall_answers.h"
#include "test_support.h"

using qtest::set_mtime;

namespace {

std::vector<quillet::change> modified(std::initializer_list<std::string_view> paths)
{
    std::vector<quillet::change> changes;
    for (std::string_view p : paths)
        changes.push_back({std::string(p), quillet::change_kind::modified, {}});
    return changes;
}

constexpr time_t t0 = 1'600'000'000;

using namespace std::chrono_literals;

// Runs change on a thread of its own once the thread that made this object
// waits in ppoll(), so that only what ends that wait can find the change;
// joined on destruction (without the change when no wait came).
class change_during_wait {
public:
    explicit change_during_wait(std::function<void()> change)
        : waiter_(::syscall(SYS_gettid)), thread_([this, change = std::move(change)] {
              while (!qtest::in_syscall(waiter_, SYS_ppoll))
                  if (done_)
                      return;
              change();
          })
    {
    }
    change_during_wait(const change_during_wait &) = delete;
    change_during_wait &operator=(const change_during_wait &) = delete;
    ~change_during_wait()
    {
        done_ = true;
        thread_.join();
    }

private:
    long waiter_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

class CppMonitor : public qtest::TempDir {
protected:
    void SetUp() override
    {
        TempDir::SetUp();
        auto made = quillet::file_monitor::create();
        ASSERT_TRUE(made) << made.error().message();
        m_ = std::move(*made);
    }

    // A file with the modification time t0.
    std::string make_file(const std::string &name)
    {
        std::string p = write_file(name, "x");
        set_mtime(p, t0);
        return p;
    }

    quillet::file_monitor m_;
};

TEST_F(CppMonitor, SingleFileCallsGiveTheCResultsAsErrorCodes)
{
    const std::string p = make_file("f");
    EXPECT_EQ(m_.watch(path("missing")).error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(m_.size(), 0u);
    ASSERT_TRUE(m_.watch(p));
    ASSERT_TRUE(m_.watch(p));
    EXPECT_EQ(m_.size(), 1u);

    auto same = m_.changed(p);
    ASSERT_TRUE(same.has_value());
    EXPECT_FALSE(*same);
    set_mtime(p, t0 + 1);
    auto moved = m_.changed(p);
    ASSERT_TRUE(moved.has_value());
    EXPECT_TRUE(*moved);
    EXPECT_FALSE(*m_.changed(p));
    EXPECT_EQ(m_.changed(path("other")).error(), std::errc::invalid_argument);

    EXPECT_TRUE(m_.touch(p));
    EXPECT_TRUE(m_.touch(path("other")));
    ASSERT_EQ(std::remove(p.c_str()), 0);
    EXPECT_EQ(m_.changed(p).error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(m_.touch(p).error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(m_.size(), 1u);
    m_.unwatch(p);
    m_.unwatch(p);
    EXPECT_EQ(m_.size(), 0u);
}

// Two monitors of the same files, one asked through changes(), the other
// through check_events() until it returns 1: the same paths modified, and
// every slot left byte for byte the same. Second entries of a path, which
// only add_entry() makes, stand between the changed files and at the end,
// with stored time 0: check_events() compares only the first entry of a
// path, so neither is reported nor given a time.
TEST_F(CppMonitor, ChangesListsEveryMovedFileWithTheTimesTheCFunctionLeaves)
{
    std::vector<std::string> files;
    for (const char *name : {"a", "b", "c", "d", "e"})
        files.push_back(make_file(name));
    qtest::MonitorPtr by_hand(init_monitor(0));
    ASSERT_NE(by_hand, nullptr);
    auto watch = [&](const std::string &f) {
        ASSERT_TRUE(m_.watch(f));
        ASSERT_EQ(monitor_file(by_hand.get(), f.c_str()), 0);
    };
    auto add_again = [&](const std::string &f) {
        ASSERT_NE(add_entry(m_.get(), f.c_str()), nullptr);
        ASSERT_NE(add_entry(by_hand.get(), f.c_str()), nullptr);
    };
    watch(files[0]);
    watch(files[1]);
    watch(files[2]);
    add_again(files[0]);
    watch(files[3]);
    watch(files[4]);
    add_again(files[1]);
    EXPECT_TRUE(m_.changes().empty());

    // Several at once, the last of them first, and one set back in time.
    set_mtime(files[4], t0 + 5);
    set_mtime(files[1], t0 + 2);
    set_mtime(files[3], t0 - 7);
    EXPECT_EQ(m_.changes(), modified({files[1], files[3], files[4]}));
    int calls = 0;
    while (check_events(by_hand.get()) == 0)
        ++calls;
    EXPECT_EQ(calls, 3);
    ASSERT_EQ(m_.get()->count, by_hand->count);
    for (int i = 0; i < by_hand->count; ++i)
        EXPECT_TRUE(qtest::same_bytes(m_.get()->entries[i].status, by_hand->entries[i].status)) << i;
    EXPECT_TRUE(m_.changes().empty());

    set_mtime(files[0], t0 + 1);
    EXPECT_EQ(m_.changes(), modified({files[0]}));
}

// What stat() says of a path that fails: nothing there (removed, also where
// a directory on the way became a file) or another error (unreadable). The
// snapshot stays, so it is listed again on the next pass, and a file back
// at the path with its old time is no change.
TEST_F(CppMonitor, ChangesSayWhatHappened)
{
    const std::string kept = make_file("kept"), gone = make_file("gone"), target = make_file("target");
    ASSERT_EQ(::mkdir(path("dir").c_str(), 0755), 0);
    const std::string inside = make_file("dir/inside");
    const std::string link = path("link");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    for (const std::string &f : {kept, gone, inside, link})
        ASSERT_TRUE(m_.watch(f));

    ASSERT_EQ(std::remove(gone.c_str()), 0);
    ASSERT_EQ(std::remove(inside.c_str()), 0);
    ASSERT_EQ(::rmdir(path("dir").c_str()), 0);
    write_file("dir", "now a file");
    ASSERT_EQ(std::remove(link.c_str()), 0);
    ASSERT_EQ(::symlink(link.c_str(), link.c_str()), 0);
    set_mtime(kept, t0 + 1);
    const std::vector<quillet::change> want{
        {kept, quillet::change_kind::modified, {}},
        {gone, quillet::change_kind::removed, std::error_code(ENOENT, std::system_category())},
        {inside, quillet::change_kind::removed, std::error_code(ENOTDIR, std::system_category())},
        {link, quillet::change_kind::unreadable, std::error_code(ELOOP, std::system_category())},
    };
    EXPECT_EQ(m_.changes(), want);
    EXPECT_EQ(m_.changes(), std::vector<quillet::change>(want.begin() + 1, want.end()));

    make_file("gone");
    EXPECT_EQ(m_.changes(), std::vector<quillet::change>(want.begin() + 2, want.end()));
}

// watching() makes the monitor that monitor_file() of each path in turn
// makes: the same entries in the same order, each snapshot as stat() gave
// it, a repeated path once.
TEST_F(CppMonitor, WatchingARangeIsMonitorFileOfEach)
{
    const std::vector<std::string> paths{make_file("a"), make_file("b"), make_file("a"), make_file("c")};
    set_mtime(paths[1], t0 + 3);
    auto built = quillet::file_monitor::watching(paths);
    ASSERT_TRUE(built) << built.error().message();
    for (const std::string &p : paths)
        ASSERT_TRUE(m_.watch(p));
    ASSERT_EQ(built->size(), 3u);
    ASSERT_EQ(built->get()->count, m_.get()->count);
    for (int i = 0; i < m_.get()->count; ++i) {
        EXPECT_STREQ(built->get()->entries[i].path, m_.get()->entries[i].path);
        EXPECT_TRUE(qtest::same_bytes(built->get()->entries[i].status, m_.get()->entries[i].status)) << i;
    }
    EXPECT_EQ(built->get()->entries[3].path, nullptr);

    const std::vector<std::string> missing{paths[0], path("missing"), paths[1]};
    auto failed = quillet::file_monitor::watching(missing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, std::errc::no_such_file_or_directory);
    EXPECT_EQ(failed.error().item, 1u);
    const std::vector<const char *> null_path{paths[0].c_str(), nullptr};
    EXPECT_EQ(quillet::file_monitor::watching(null_path).error().item, 1u);
    auto none = quillet::file_monitor::watching(std::vector<std::string>());
    ASSERT_TRUE(none);
    EXPECT_EQ(none->size(), 0u);
}

// A change made while the monitor waits wakes it through inotify, long
// before the hour of a poll: a file's time, its removal, a file renamed
// over it, the file a link leads to in another directory, and an entry
// added to a watched directory (which moves the directory's time).
TEST_F(CppMonitor, WaitWakesOnAnInotifyEventOfTheChange)
{
    ASSERT_EQ(::mkdir(path("elsewhere").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(path("dir").c_str(), 0755), 0);
    set_mtime(path("dir"), t0);
    const std::string file = make_file("file"), gone = make_file("gone"), replaced = make_file("replaced");
    const std::string target = make_file("elsewhere/target"), link = path("link");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    const struct {
        std::string watched;
        std::function<void()> change;
        quillet::change_kind kind;
    } cases[] = {
        {file, [&] { set_mtime(file, t0 + 1); }, quillet::change_kind::modified},
        {gone, [&] { std::remove(gone.c_str()); }, quillet::change_kind::removed},
        {replaced,
         [&] {
             const std::string other = make_file("other");
             set_mtime(other, t0 + 2);
             std::rename(other.c_str(), replaced.c_str());
         },
         quillet::change_kind::modified},
        {link, [&] { set_mtime(target, t0 + 1); }, quillet::change_kind::modified},
        {path("dir"), [&] { write_file("dir/new", ""); }, quillet::change_kind::modified},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.watched);
        auto made = quillet::file_monitor::watching(std::vector<std::string>{make_file("idle"), c.watched});
        ASSERT_TRUE(made) << made.error().message();
        quillet::result<std::vector<quillet::change>> got = std::vector<quillet::change>();
        {
            change_during_wait during(c.change);
            got = made->wait_for_changes(60s, 1h);
        }
        ASSERT_TRUE(got) << got.error().message();
        ASSERT_EQ(got->size(), 1u);
        EXPECT_EQ((*got)[0].path, c.watched);
        EXPECT_EQ((*got)[0].kind, c.kind);
    }
}

// With nothing changed the wait returns at its limit, with no change: also
// after an event that the monitor's rule does not count (the time set to
// the second it had). A change made before the wait is found at once.
TEST_F(CppMonitor, WaitReturnsAtTheLimitWithNothingChanged)
{
    const std::string p = make_file("f");
    ASSERT_TRUE(m_.watch(p));
    auto quiet = m_.wait_for_changes(20ms);
    ASSERT_TRUE(quiet) << quiet.error().message();
    EXPECT_TRUE(quiet->empty());
    {
        change_during_wait during([&] { set_mtime(p, t0); });
        auto same_second = m_.wait_for_changes(1s);
        ASSERT_TRUE(same_second) << same_second.error().message();
        EXPECT_TRUE(same_second->empty());
    }
    set_mtime(p, t0 + 1);
    auto before = m_.wait_for_changes(0ms, 1h);
    ASSERT_TRUE(before);
    EXPECT_EQ(*before, modified({p}));
    EXPECT_EQ(m_.wait_for_changes(1s, 0ms).error(), std::errc::invalid_argument);
}

// Where inotify cannot be had, as when the user's instances or watches are
// all taken, the wait polls: a change is found at the next poll, and a
// limit below the interval ends the wait unpolled.
TEST_F(CppMonitor, WaitPollsWhereInotifyCannotBeHad)
{
    const std::string p = make_file("f");
    for (const qtest::syscall_answer &answer : {qtest::no_inotify_instance(), qtest::no_inotify_watch()}) {
        set_mtime(p, t0);
        const int status = qtest::run_answered({answer}, [&] {
            auto m = quillet::file_monitor::create();
            if (!m || !m->watch(p))
                return 1;
            auto unpolled = m->wait_for_changes(20ms, 1h);
            if (!unpolled || !unpolled->empty())
                return 2;
            change_during_wait during([&] { set_mtime(p, t0 + 1); });
            auto polled = m->wait_for_changes(60s, 10ms);
            return polled && *polled == modified({p}) ? 0 : 3;
        });
        ASSERT_NE(status, 125) << "the kernel refused the seccomp filter";
        EXPECT_EQ(status, 0);
    }
}

// Ten replacements within one second, each reported by the wait after it,
// where whole seconds would see one of them; the last state is stored, in
// the monitor too, so neither a wait nor changes() reports it again.
TEST_F(CppMonitor, WaitSeesTenEditsInOneSecond)
{
    const std::string p = make_file("f");
    ASSERT_TRUE(m_.watch(p));
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        write_file("f.new", "edit " + std::to_string(i));
        set_mtime(path("f.new"), t0, 100'000'000L * i + 1);
        ASSERT_EQ(std::rename(path("f.new").c_str(), p.c_str()), 0);
        auto got = m_.wait_for_changes(10s);
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(*got, modified({p}));
    }
    auto after = m_.wait_for_changes(50ms);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after->empty());
    EXPECT_TRUE(m_.changes().empty());
}

// A removal is reported once, and its path is the change's own: unwatching
// it inside the loop leaves the path to print (under ASan, a view of the
// entry's text would be a use after free).
TEST_F(CppMonitor, WaitReportsARemovalOnceWithAPathOfItsOwn)
{
    const std::string gone = make_file("gone"), kept = make_file("kept");
    ASSERT_TRUE(m_.watch(gone));
    ASSERT_TRUE(m_.watch(kept));
    ASSERT_EQ(std::remove(gone.c_str()), 0);
    auto got = m_.wait_for_changes(10s);
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_EQ(got->size(), 1u);
    m_.unwatch((*got)[0].path);
    EXPECT_EQ((*got)[0], (quillet::change{gone, quillet::change_kind::removed,
                                          std::error_code(ENOENT, std::system_category())}));
    EXPECT_EQ(m_.size(), 1u);
    make_file("gone");
    auto none = m_.wait_for_changes(50ms);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

// stop() from another thread ends the wait at once, with ECANCELED (the
// bound is generous: no timing measure); one made before a wait ends it.
TEST_F(CppMonitor, StopEndsTheWait)
{
    ASSERT_TRUE(m_.watch(make_file("f")));
    std::chrono::steady_clock::time_point stopped;
    quillet::result<std::vector<quillet::change>> got = std::vector<quillet::change>();
    {
        change_during_wait during([&] {
            stopped = std::chrono::steady_clock::now();
            m_.stop();
        });
        got = m_.wait_for_changes(60s);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1s);
    EXPECT_EQ(got.error(), std::errc::operation_canceled);
    m_.stop();
    EXPECT_EQ(m_.wait_for_changes(60s).error(), std::errc::operation_canceled);
}

TEST(CppMonitorOwner, CreateMoveAndRelease)
{
    auto negative = quillet::file_monitor::create(-1);
    ASSERT_FALSE(negative);
    EXPECT_EQ(negative.error(), std::errc::invalid_argument);

    auto made = quillet::file_monitor::create(2);
    ASSERT_TRUE(made);
    ASSERT_TRUE(made->watch("/"));
    monitor *raw = made->get();
    quillet::file_monitor a = std::move(*made);
    EXPECT_EQ(made->get(), nullptr);
    EXPECT_EQ(a.get(), raw);

    auto other = quillet::file_monitor::create();
    ASSERT_TRUE(other);
    *other = std::move(a); // destroys the monitor it held
    EXPECT_EQ(other->size(), 1u);
    monitor *released = other->release();
    EXPECT_EQ(released, raw);
    EXPECT_EQ(other->get(), nullptr);
    quillet::file_monitor adopted(released);
    EXPECT_EQ(adopted.size(), 1u);
}

// An empty monitor, moved from or never made, is no crash: each member
// gives EINVAL or does nothing.
TEST(CppMonitorOwner, AnEmptyMonitorRefusesOrDoesNothing)
{
    auto made = quillet::file_monitor::create();
    ASSERT_TRUE(made);
    quillet::file_monitor taken = std::move(*made);
    quillet::file_monitor never_made;
    for (quillet::file_monitor *m : {&*made, &never_made}) {
        EXPECT_EQ(m->watch("/").error(), std::errc::invalid_argument);
        EXPECT_EQ(m->touch("/").error(), std::errc::invalid_argument);
        EXPECT_EQ(m->changed("/").error(), std::errc::invalid_argument);
        m->unwatch("/");
        EXPECT_TRUE(m->changes().empty());
        EXPECT_EQ(m->wait_for_changes(std::chrono::seconds(0)).error(), std::errc::invalid_argument);
        EXPECT_EQ(m->size(), 0u);
        EXPECT_EQ(m->get(), nullptr);
        EXPECT_EQ(m->release(), nullptr);
    }
    EXPECT_TRUE(taken.watch(std::filesystem::path("/")));
    EXPECT_EQ(taken.watch(static_cast<const char *>(nullptr)).error(), std::errc::invalid_argument);
    EXPECT_EQ(taken.size(), 1u);
}

} // namespace
