// Watching files and testing their modification times, on files in a
// temporary directory whose times are set with utimensat().
#include <quillet.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "monitor_checks.h"
#include "test_support.h"

using qtest::MonitorPtr;
using qtest::MonitorState;
using qtest::same_bytes;
using qtest::set_mtime;

namespace {

constexpr time_t t0 = 1'600'000'000;

struct stat status_of(const std::string &path)
{
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

class ChangeDetection : public qtest::TempDir {
protected:
    void SetUp() override
    {
        TempDir::SetUp();
        m_.reset(init_monitor(0));
        ASSERT_NE(m_, nullptr);
    }

    // A file with the content given and the modification time t0 + offset.
    std::string make_file(const std::string &name, time_t offset = 0,
                          const std::string &content = "x")
    {
        std::string p = write_file(name, content);
        set_mtime(p, t0 + offset);
        return p;
    }

    std::string watch(const std::string &name)
    {
        std::string p = make_file(name);
        EXPECT_EQ(monitor_file(m(), p.c_str()), 0) << p;
        return p;
    }

    // The modification time in the snapshot of path's first entry.
    time_t stored(const std::string &path)
    {
        monitor_entry *e = find_entry(m(), path.c_str());
        return e ? e->status.st_mtime : -1;
    }

    monitor *m() { return m_.get(); }

    MonitorPtr m_;
};

TEST_F(ChangeDetection, MonitorFileStoresTheWholeStatus)
{
    std::string p = watch("f");
    ASSERT_EQ(m()->count, 1);
    EXPECT_STREQ(m()->entries[0].path, p.c_str());
    EXPECT_TRUE(same_bytes(m()->entries[0].status, status_of(p)));
    EXPECT_EQ(has_changes(m(), p.c_str()), 1);
}

TEST_F(ChangeDetection, MonitorFileOfAMissingPathAddsNothing)
{
    std::string p = path("missing");
    errno = 0;
    EXPECT_EQ(monitor_file(m(), p.c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(m()->count, 0);
    EXPECT_EQ(find_entry(m(), p.c_str()), nullptr);
    qtest::expect_invariants(m());
}

TEST_F(ChangeDetection, MonitorFilePassesOnAFailedAdd)
{
    std::string p = make_file("f");
    // A full table whose next step would pass INT_MAX: add_entry fails
    // before it touches the array, which holds only the end marker.
    m()->count = m()->capacity = INT_MAX - 5;
    errno = 0;
    EXPECT_EQ(monitor_file(m(), p.c_str()), -1);
    EXPECT_EQ(errno, EOVERFLOW);
    EXPECT_EQ(m()->count, INT_MAX - 5);
    m()->count = m()->capacity = 0;
    EXPECT_EQ(find_entry(m(), p.c_str()), nullptr);
    qtest::expect_invariants(m());
}

TEST_F(ChangeDetection, MonitorFileTwiceKeepsTheFirstSnapshot)
{
    std::string p = watch("f");
    set_mtime(p, t0 + 5);
    EXPECT_EQ(monitor_file(m(), p.c_str()), 0);
    EXPECT_EQ(m()->count, 1);
    EXPECT_EQ(stored(p), t0);
    EXPECT_EQ(has_changes(m(), p.c_str()), 0);
}

// Every result of has_changes, from a file watched at t0 (100 ns into the
// second) and then treated as the row says.
TEST_F(ChangeDetection, HasChangesResults)
{
    const struct {
        const char *name;
        std::function<void(const std::string &)> treat;
        int result;
        time_t stored_after;
    } rows[] = {
        {"untouched", [](const std::string &) {}, 1, t0},
        {"later", [](const std::string &p) { set_mtime(p, t0 + 1); }, 0, t0 + 1},
        {"set back", [](const std::string &p) { set_mtime(p, t0 - 3600); }, 0, t0 - 3600},
        {"rewritten within the second",
         [this](const std::string &p) {
             write_file(p.substr(dir_.size() + 1), "longer content");
             set_mtime(p, t0, 900'000'000);
         },
         1, t0},
        {"removed", [](const std::string &p) { std::remove(p.c_str()); }, -1, t0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        std::string p = make_file(row.name);
        set_mtime(p, t0, 100);
        ASSERT_EQ(monitor_file(m(), p.c_str()), 0);
        struct stat before = find_entry(m(), p.c_str())->status;
        row.treat(p);
        errno = 0;
        EXPECT_EQ(has_changes(m(), p.c_str()), row.result);
        if (row.result == -1) {
            EXPECT_EQ(errno, ENOENT);
        }
        if (row.result != 0) {
            EXPECT_TRUE(same_bytes(find_entry(m(), p.c_str())->status, before));
        }
        EXPECT_EQ(stored(p), row.stored_after);
    }
    EXPECT_EQ(has_changes(m(), path("not watched").c_str()), -2);
    EXPECT_EQ(has_changes(m(), "untouched"), -2);
}

TEST_F(ChangeDetection, AChangeIsReportedOnceAndOnlyItsTimeIsStored)
{
    std::string p = watch("f");
    struct stat before = find_entry(m(), p.c_str())->status;
    write_file("f", "much longer content");
    set_mtime(p, t0 + 1, 500);
    EXPECT_EQ(has_changes(m(), p.c_str()), 0);
    struct stat after = find_entry(m(), p.c_str())->status;
    EXPECT_EQ(after.st_mtime, t0 + 1);
    // Every other field, the nanoseconds included, is the old record's.
    after.st_mtime = before.st_mtime;
    EXPECT_TRUE(same_bytes(after, before));

    EXPECT_EQ(has_changes(m(), p.c_str()), 1);
    EXPECT_EQ(has_changes(m(), p.c_str()), 1);
    set_mtime(p, t0 + 2);
    EXPECT_EQ(has_changes(m(), p.c_str()), 0);
    EXPECT_EQ(has_changes(m(), p.c_str()), 1);
}

TEST_F(ChangeDetection, ARemovedFileStaysWatched)
{
    std::string p = watch("f");
    std::remove(p.c_str());
    EXPECT_EQ(has_changes(m(), p.c_str()), -1);
    EXPECT_EQ(m()->count, 1);
    make_file("f", 0);
    EXPECT_EQ(has_changes(m(), p.c_str()), 1);
    std::remove(p.c_str());
    make_file("f", 7);
    EXPECT_EQ(has_changes(m(), p.c_str()), 0);
    EXPECT_EQ(stored(p), t0 + 7);
}

TEST_F(ChangeDetection, TouchEntryRefreshesTheWholeSnapshot)
{
    std::string p = watch("f");
    std::string other = watch("other");
    make_file("f", 9, "new and longer content");
    ASSERT_EQ(touch_entry(m(), p.c_str()), 0);
    EXPECT_TRUE(same_bytes(find_entry(m(), p.c_str())->status, status_of(p)));
    EXPECT_EQ(has_changes(m(), p.c_str()), 1);

    MonitorState before(m());
    EXPECT_EQ(touch_entry(m(), path("not watched").c_str()), 0);
    EXPECT_TRUE(MonitorState(m()) == before);

    std::remove(other.c_str());
    errno = 0;
    EXPECT_EQ(touch_entry(m(), other.c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(MonitorState(m()) == before);
}

TEST_F(ChangeDetection, UnmonitorFileStopsTheTests)
{
    std::string a = watch("a");
    std::string b = watch("b");
    MonitorState before(m());
    EXPECT_EQ(unmonitor_file(m(), path("not watched").c_str()), 0);
    EXPECT_TRUE(MonitorState(m()) == before);

    EXPECT_EQ(unmonitor_file(m(), a.c_str()), 0);
    EXPECT_EQ(qtest::paths_of(m()), std::vector<std::string>{b});
    qtest::expect_invariants(m());
    EXPECT_EQ(has_changes(m(), a.c_str()), -2);
    set_mtime(a, t0 + 1);
    EXPECT_EQ(check_events(m()), 1);
}

TEST_F(ChangeDetection, AnEntryMadeWithAddEntryAloneStartsAtTimeZero)
{
    std::string p = make_file("f");
    std::string q = make_file("g");
    ASSERT_NE(add_entry(m(), p.c_str()), nullptr);
    ASSERT_NE(add_entry(m(), q.c_str()), nullptr);
    EXPECT_EQ(stored(p), 0);
    EXPECT_EQ(has_changes(m(), p.c_str()), 0);
    EXPECT_EQ(stored(p), t0);
    EXPECT_EQ(has_changes(m(), p.c_str()), 1);
    // check_events sees the same: the first test is a change.
    EXPECT_EQ(check_events(m()), 0);
    EXPECT_EQ(stored(q), t0);
    EXPECT_EQ(check_events(m()), 1);
}

TEST_F(ChangeDetection, CheckEventsOfAnEmptyMonitorIsUnchanged)
{
    EXPECT_EQ(check_events(m()), 1);
}

TEST_F(ChangeDetection, CheckEventsReportsOneChangePerCallInSlotOrder)
{
    std::string a = watch("a");
    std::string b = watch("b");
    std::string c = watch("c");
    EXPECT_EQ(check_events(m()), 1);
    set_mtime(c, t0 + 2);
    set_mtime(b, t0 + 1);
    EXPECT_EQ(check_events(m()), 0);
    EXPECT_EQ(stored(b), t0 + 1);
    EXPECT_EQ(stored(c), t0);
    EXPECT_EQ(check_events(m()), 0);
    EXPECT_EQ(stored(c), t0 + 2);
    EXPECT_EQ(check_events(m()), 1);
    EXPECT_EQ(stored(a), t0);
}

TEST_F(ChangeDetection, CheckEventsGoesOnPastARemovedFile)
{
    std::string a = watch("a");
    std::string b = watch("b");
    std::remove(a.c_str());
    EXPECT_EQ(check_events(m()), 1);
    set_mtime(b, t0 + 1);
    EXPECT_EQ(check_events(m()), 0);
    EXPECT_EQ(stored(b), t0 + 1);
    EXPECT_EQ(check_events(m()), 1);
}

TEST_F(ChangeDetection, CheckEventsComparesOnlyTheFirstOfEqualPaths)
{
    std::string a = watch("a");
    std::string b = watch("b");
    // A second entry for a, with the zero snapshot of add_entry: it is never
    // compared, so its stale time reports nothing.
    ASSERT_NE(add_entry(m(), a.c_str()), nullptr);
    EXPECT_EQ(check_events(m()), 1);
    set_mtime(a, t0 + 1);
    EXPECT_EQ(check_events(m()), 0);
    EXPECT_EQ(m()->entries[0].status.st_mtime, t0 + 1);
    EXPECT_EQ(check_events(m()), 1);
    EXPECT_EQ(m()->entries[2].status.st_mtime, 0);
    // Once the first is gone, the second is compared.
    EXPECT_EQ(unmonitor_file(m(), a.c_str()), 0);
    EXPECT_EQ(check_events(m()), 0);
    EXPECT_EQ(m()->entries[1].status.st_mtime, t0 + 1);
    EXPECT_EQ(check_events(m()), 1);
}

// The index of the paths seen comes in three sizes: on the stack, from the
// heap, and a mapping of its own from a megabyte (some 44,000 entries) on;
// each passes over the later entries of a path, whose zero snapshots would
// read as changes.
TEST_F(ChangeDetection, CheckEventsComparesOnlyTheFirstOfEqualPathsAtEverySize)
{
    constexpr int most = 50000;
    MonitorPtr big(init_monitor(most)); // no growth on the way
    ASSERT_NE(big, nullptr);
    const std::string paths[] = {make_file("a"), make_file("b"), make_file("c")};
    for (const std::string &p : paths)
        ASSERT_EQ(monitor_file(big.get(), p.c_str()), 0);
    for (int entries : {30, 3000, most}) {
        while (big->count < entries)
            ASSERT_NE(add_entry(big.get(), paths[big->count % 3].c_str()), nullptr);
        EXPECT_EQ(check_events(big.get()), 1) << entries;
        set_mtime(paths[2], t0 + entries);
        EXPECT_EQ(check_events(big.get()), 0) << entries;
        EXPECT_EQ(big->entries[2].status.st_mtime, t0 + entries) << entries;
        EXPECT_EQ(check_events(big.get()), 1) << entries;
        EXPECT_EQ(big->entries[entries - 1].status.st_mtime, 0) << entries;
    }
}

TEST_F(ChangeDetection, TwoSpellingsOfAFileAreTwoEntries)
{
    std::string full = watch("f");
    char *cwd = getcwd(nullptr, 0);
    ASSERT_NE(cwd, nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    EXPECT_EQ(monitor_file(m(), "f"), 0);
    EXPECT_EQ(m()->count, 2);
    set_mtime(full, t0 + 1);
    EXPECT_EQ(check_events(m()), 0);
    EXPECT_EQ(stored(full), t0 + 1);
    EXPECT_EQ(stored("f"), t0);
    EXPECT_EQ(has_changes(m(), "f"), 0);
    EXPECT_EQ(check_events(m()), 1);
    EXPECT_EQ(chdir(cwd), 0);
    free(cwd);
}

// check_events must give what testing every slot through has_changes() of
// its path gives, on a monitor mixing duplicates, entries of add_entry alone,
// missing files and changes at many places.
int check_by_path(monitor *m)
{
    for (int i = 0; i < m->count; ++i) {
        if (has_changes(m, m->entries[i].path) == 0)
            return 0;
    }
    return 1;
}

TEST_F(ChangeDetection, CheckEventsMatchesTestingEachPath)
{
    constexpr int files = 120;
    std::vector<std::string> paths;
    for (int i = 0; i < files; ++i)
        paths.push_back(make_file("f" + std::to_string(i)));
    auto file = [&](int i) { return paths[static_cast<std::size_t>(i)].c_str(); };
    MonitorPtr by_index(init_monitor(5));
    MonitorPtr by_path(init_monitor(5));
    for (monitor *mon : {by_index.get(), by_path.get()}) {
        for (int i = 0; i < files; ++i) {
            ASSERT_EQ(monitor_file(mon, file(i)), 0);
            // Taken up by monitor_file() in the next round, without a status.
            if (i % 5 == 0 && i + 1 < files) {
                ASSERT_NE(add_entry(mon, file(i + 1)), nullptr);
            }
            if (i % 7 == 3) {
                ASSERT_NE(add_entry(mon, file(i / 2)), nullptr);
            }
            if (i % 11 == 5) {
                ASSERT_NE(add_entry(mon, file(i)), nullptr);
            }
            if (i % 13 == 0) {
                ASSERT_NE(add_entry(mon, path("missing" + std::to_string(i)).c_str()), nullptr);
            }
        }
    }

    auto compare_until_quiet = [&](const char *round) {
        SCOPED_TRACE(round);
        int calls = 0;
        for (;; ++calls) {
            ASSERT_LE(calls, by_path->count + 1);
            int expected = check_by_path(by_path.get());
            ASSERT_EQ(check_events(by_index.get()), expected) << "call " << calls;
            for (int i = 0; i < by_path->count; ++i)
                ASSERT_EQ(by_index->entries[i].status.st_mtime,
                          by_path->entries[i].status.st_mtime) << "slot " << i;
            if (expected == 1)
                break;
        }
        EXPECT_GT(calls, 0);
    };

    // The entries of add_entry alone report first; then scattered changes,
    // removals and the return of one removed file.
    compare_until_quiet("zero snapshots");
    for (int i = 0; i < files; i += 9)
        set_mtime(file(i), t0 + i);
    for (int i = 4; i < files; i += 17)
        std::remove(file(i));
    compare_until_quiet("changes and removals");
    make_file("f4", 50);
    set_mtime(file(files - 1), t0 - 1);
    compare_until_quiet("a file back, a time set back");
}

} // namespace
