// quillet_monitor_files() and quillet_monitor_first_slots(): many paths
// watched at once as monitor_file() watches each, and the entries a poll
// tests.
#include <quillet_extra.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "monitor_checks.h"
#include "test_support.h"

using qtest::expect_invariants;
using qtest::MonitorPtr;
using qtest::paths_of;
using Paths = std::vector<std::string>;

namespace {

std::vector<const char *> pointers_of(const Paths &paths)
{
    std::vector<const char *> out;
    for (const std::string &p : paths)
        out.push_back(p.c_str());
    return out;
}

class MonitorFiles : public qtest::TempDir {
protected:
    void SetUp() override
    {
        TempDir::SetUp();
        old_ = write_file("old", "");
    }

    // A monitor that watches "old" already, its snapshot marked so that a
    // refresh would show.
    MonitorPtr watching_old()
    {
        MonitorPtr m(init_monitor(0));
        EXPECT_EQ(monitor_file(m.get(), old_.c_str()), 0);
        m->entries[0].status.st_size = 12345;
        return m;
    }

    std::string old_;
};

// The same entries in the same order as monitor_file() of each path makes,
// each snapshot as stat() gives it; a path watched already, by the monitor
// or earlier in the array, is passed over and not refreshed.
TEST_F(MonitorFiles, WatchesEachPathOnceAsMonitorFileWould)
{
    const Paths files{write_file("a", "1"), write_file("b", "22"), write_file("c", "333")};
    MonitorPtr batch = watching_old(), each = watching_old();
    const Paths given{files[0], old_, files[1], files[0], files[2], files[1]};
    const std::vector<const char *> paths = pointers_of(given);
    size_t failed = 99;
    ASSERT_EQ(quillet_monitor_files(batch.get(), paths.data(), paths.size(), &failed), 0);
    for (const char *p : paths)
        ASSERT_EQ(monitor_file(each.get(), p), 0);
    EXPECT_EQ(paths_of(batch.get()), (Paths{old_, files[0], files[1], files[2]}));
    ASSERT_EQ(batch->count, each->count);
    for (int i = 0; i < batch->count; ++i)
        EXPECT_TRUE(qtest::same_bytes(batch->entries[i].status, each->entries[i].status)) << i;
    EXPECT_EQ(batch->entries[0].status.st_size, 12345);
    expect_invariants(batch.get());

    // The array grows once, to room for every path given, where add_entry()
    // would grow it ten slots at a time.
    Paths many;
    for (int i = 0; i < 25; ++i)
        many.push_back(write_file("f" + std::to_string(i), ""));
    const std::vector<const char *> more = pointers_of(many);
    MonitorPtr fresh(init_monitor(0));
    ASSERT_EQ(quillet_monitor_files(fresh.get(), more.data(), more.size(), &failed), 0);
    EXPECT_EQ(paths_of(fresh.get()), many);
    EXPECT_EQ(fresh->capacity, 25);
    expect_invariants(fresh.get());
}

// A path that cannot be watched fails the call, which names it; the
// monitor keeps what it held, and nothing more. Failures come in the order
// of the paths.
TEST_F(MonitorFiles, FailsAtTheFirstPathThatCannotBeWatchedAndAddsNothing)
{
    const std::string a = write_file("a", ""), missing = path("missing");
    struct failing_case {
        const char *name;
        std::vector<const char *> paths;
        int error;
        size_t failed;
    };
    const failing_case cases[] = {
        {"missing", {a.c_str(), missing.c_str(), a.c_str()}, ENOENT, 1},
        {"null", {a.c_str(), a.c_str(), nullptr}, EINVAL, 2},
        {"missing_before_null", {missing.c_str(), nullptr}, ENOENT, 0},
        {"null_before_missing", {a.c_str(), nullptr, missing.c_str()}, EINVAL, 1},
    };
    for (const failing_case &c : cases) {
        SCOPED_TRACE(c.name);
        MonitorPtr m = watching_old();
        size_t failed = 99;
        errno = 0;
        EXPECT_EQ(quillet_monitor_files(m.get(), c.paths.data(), c.paths.size(), &failed), -1);
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(failed, c.failed);
        EXPECT_EQ(paths_of(m.get()), Paths{old_});
        EXPECT_EQ(m->entries[0].status.st_size, 12345);
        expect_invariants(m.get());
    }
}

TEST_F(MonitorFiles, NoPathsAddNothing)
{
    MonitorPtr m = watching_old();
    size_t failed = 99;
    EXPECT_EQ(quillet_monitor_files(m.get(), nullptr, 0, &failed), 0);
    EXPECT_EQ(failed, 0u);
    EXPECT_EQ(paths_of(m.get()), Paths{old_});
}

// The slots of the first entry of each path, in slot order: the one
// find_entry() finds.
TEST(MonitorFirstSlots, NamesTheFirstEntryOfEachPath)
{
    struct slots_case {
        const char *name;
        Paths entries;
    };
    Paths many;
    for (int i = 0; i < 1000; ++i)
        many.push_back("/watched/" + std::to_string(i % 300));
    const slots_case cases[] = {
        {"distinct", {"a", "b", "ab"}},
        {"repeats", {"b", "a", "b", "c", "a", "a"}},
        {"one_path", {"p", "p", "p"}},
        {"empty_path", {"", "x", ""}},
        {"thousand", many},
    };
    for (const slots_case &c : cases) {
        SCOPED_TRACE(c.name);
        MonitorPtr m(init_monitor(0));
        for (const std::string &p : c.entries)
            ASSERT_NE(add_entry(m.get(), p.c_str()), nullptr);
        std::vector<int> want;
        for (int slot = 0; slot < m->count; ++slot)
            if (find_entry(m.get(), m->entries[slot].path) == &m->entries[slot])
                want.push_back(slot);
        std::vector<int> slots(c.entries.size(), -1);
        errno = 1234;
        const int found = quillet_monitor_first_slots(m.get(), slots.data());
        EXPECT_EQ(errno, 1234);
        ASSERT_EQ(found, static_cast<int>(want.size()));
        slots.resize(want.size());
        EXPECT_EQ(slots, want);
    }
    MonitorPtr empty(init_monitor(0));
    EXPECT_EQ(quillet_monitor_first_slots(empty.get(), nullptr), 0);
}

} // namespace
