// The monitor when memory runs out: the settled results, nothing leaked, and
// the monitor exactly as before and still usable.
#include <quillet.h>
#include <quillet_extra.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alloc_hook.h"
#include "monitor_checks.h"
#include "test_support.h"

using qtest::MonitorPtr;
using qtest::MonitorState;

namespace {

TEST(MonitorOutOfMemory, InitMonitorLeavesNothingAllocated)
{
    long failures = qtest::for_each_allocation_failure([](long n) {
        long live = qtest::live_allocations();
        monitor *m = nullptr;
        bool failed = qtest::with_allocation_failing(n, [&] { m = init_monitor(4); });
        if (failed) {
            EXPECT_EQ(m, nullptr);
            EXPECT_EQ(errno, ENOMEM);
            EXPECT_EQ(qtest::live_allocations(), live);
        } else if (m) {
            qtest::expect_invariants(m);
            destroy_monitor(m);
        } else {
            ADD_FAILURE() << "init_monitor failed with nothing failing";
        }
        return failed;
    });
    EXPECT_EQ(failures, 2); // the record, then the slots
}

TEST(MonitorOutOfMemory, NegativeCapacityAllocatesNothing)
{
    monitor *m = nullptr;
    EXPECT_FALSE(qtest::with_allocation_failing(0, [&] { m = init_monitor(-1); }));
    EXPECT_EQ(m, nullptr);
}

TEST(MonitorOutOfMemory, DestroyMonitorReleasesEverything)
{
    long live = qtest::live_allocations();
    monitor *m = init_monitor(1);
    for (int i = 0; i < 25; ++i)
        ASSERT_NE(add_entry(m, ("p" + std::to_string(i % 4)).c_str()), nullptr);
    del_entry(m, &m->entries[0]);
    del_entry(m, find_entry(m, "p3"));
    destroy_monitor(m);
    EXPECT_EQ(qtest::live_allocations(), live);
}

// A monitor with entries and free slots; full ones have count == capacity,
// so that the next entry needs a larger array.
monitor *sample_monitor(bool full)
{
    monitor *m = init_monitor(full ? 3 : 5);
    for (const char *p : {"a", "b", "a"}) {
        monitor_entry *e = add_entry(m, p);
        e->status.st_mtime = 100;
        e->status.st_size = 7;
    }
    return m;
}

TEST(MonitorOutOfMemory, AddEntryLeavesTheMonitorAsItWas)
{
    for (bool full : {false, true}) {
        SCOPED_TRACE(full ? "full" : "with room");
        long failures = qtest::for_each_allocation_failure([&](long n) {
            MonitorPtr m(sample_monitor(full));
            MonitorState before(m.get());
            long live = qtest::live_allocations();
            monitor_entry *e = nullptr;
            bool failed = qtest::with_allocation_failing(n, [&] { e = add_entry(m.get(), "new"); });
            if (failed) {
                EXPECT_EQ(e, nullptr);
                EXPECT_EQ(errno, ENOMEM);
                EXPECT_EQ(qtest::live_allocations(), live);
                EXPECT_TRUE(MonitorState(m.get()) == before);
                e = add_entry(m.get(), "new");
            }
            EXPECT_NE(e, nullptr);
            EXPECT_EQ(find_entry(m.get(), "new"), e);
            EXPECT_EQ(m->count, 4);
            qtest::expect_invariants(m.get());
            return failed;
        });
        // The path copy, and for a full monitor the larger array.
        EXPECT_EQ(failures, full ? 2 : 1);
    }
}

class MonitorFileOutOfMemory : public qtest::TempDir {};

TEST_F(MonitorFileOutOfMemory, AddsNothingAndReportsEnomem)
{
    std::string p = write_file("f", "x");
    for (bool full : {false, true}) {
        SCOPED_TRACE(full ? "full" : "with room");
        long failures = qtest::for_each_allocation_failure([&](long n) {
            MonitorPtr m(sample_monitor(full));
            MonitorState before(m.get());
            long live = qtest::live_allocations();
            int result = 0;
            bool failed = qtest::with_allocation_failing(
                n, [&] { result = monitor_file(m.get(), p.c_str()); });
            if (failed) {
                EXPECT_EQ(result, -1);
                EXPECT_EQ(errno, ENOMEM);
                EXPECT_EQ(qtest::live_allocations(), live);
                EXPECT_TRUE(MonitorState(m.get()) == before);
                EXPECT_EQ(find_entry(m.get(), p.c_str()), nullptr);
                result = monitor_file(m.get(), p.c_str());
            }
            EXPECT_EQ(result, 0);
            EXPECT_EQ(m->count, 4);
            EXPECT_EQ(has_changes(m.get(), p.c_str()), 1);
            return failed;
        });
        EXPECT_EQ(failures, full ? 2 : 1);
    }
}

class CheckEventsOutOfMemory : public qtest::TempDir {};

// check_events needs memory only for speed: without it, the results, the
// stored times and errno are the same. Enough files that the index of paths
// needs more than its table on the stack.
TEST_F(CheckEventsOutOfMemory, GivesTheSameResults)
{
    constexpr int files = 60;
    MonitorPtr m(init_monitor(0));
    std::vector<std::string> paths;
    for (int i = 0; i < files; ++i) {
        paths.push_back(write_file("f" + std::to_string(i), "x"));
        qtest::set_mtime(paths.back(), 1000);
        ASSERT_EQ(monitor_file(m.get(), paths.back().c_str()), 0);
    }
    // A duplicate of the first with a zero snapshot, never compared.
    ASSERT_NE(add_entry(m.get(), paths[0].c_str()), nullptr);
    qtest::set_mtime(paths[files - 10], 2000);
    qtest::set_mtime(paths[files - 1], 3000);

    auto check = [&] {
        int result = 0;
        EXPECT_TRUE(qtest::with_allocation_failing(0, [&] { result = check_events(m.get()); }));
        EXPECT_EQ(errno, 0);
        return result;
    };
    EXPECT_EQ(check(), 0);
    EXPECT_EQ(m->entries[files - 10].status.st_mtime, 2000);
    EXPECT_EQ(m->entries[files - 1].status.st_mtime, 1000);
    EXPECT_EQ(check(), 0);
    EXPECT_EQ(m->entries[files - 1].status.st_mtime, 3000);
    EXPECT_EQ(check(), 1);
    EXPECT_EQ(m->entries[files].status.st_mtime, 0);
}

class MonitorFilesOutOfMemory : public qtest::TempDir {};

// Many paths at once: a copy or the array's growth that fails leaves the
// monitor with the entries it had, nothing leaked; the array's growth at
// the start, which the call only tries, is no failure.
TEST_F(MonitorFilesOutOfMemory, AddsNothingAndReportsEnomem)
{
    std::vector<std::string> given;
    for (int i = 0; i < 12; ++i)
        given.push_back(write_file("f" + std::to_string(i % 8), "x"));
    std::vector<const char *> paths;
    for (const std::string &p : given)
        paths.push_back(p.c_str());
    long failures = qtest::for_each_allocation_failure([&](long n) {
        MonitorPtr m(init_monitor(0));
        EXPECT_EQ(monitor_file(m.get(), paths[3]), 0);
        long live = qtest::live_allocations();
        int result = 0;
        size_t failed = 99;
        bool failing = qtest::with_allocation_failing(
            n, [&] { result = quillet_monitor_files(m.get(), paths.data(), paths.size(), &failed); });
        if (result != 0) {
            EXPECT_EQ(errno, ENOMEM);
            EXPECT_LT(failed, 8u);
            EXPECT_EQ(qtest::paths_of(m.get()), std::vector<std::string>{given[3]});
            qtest::expect_invariants(m.get());
            EXPECT_EQ(qtest::live_allocations(), live);
        } else {
            EXPECT_EQ(m->count, 8);
        }
        return failing;
    });
    EXPECT_GE(failures, 2);
}

// quillet_monitor_first_slots() needs memory only for speed, as
// check_events() does: without it, the same slots.
TEST(MonitorFirstSlotsOutOfMemory, GivesTheSameSlots)
{
    MonitorPtr m(init_monitor(0));
    for (int i = 0; i < 100; ++i)
        ASSERT_NE(add_entry(m.get(), ("p" + std::to_string(i % 70)).c_str()), nullptr);
    std::vector<int> slots(100, -1);
    int found = 0;
    EXPECT_TRUE(qtest::with_allocation_failing(0, [&] { found = quillet_monitor_first_slots(m.get(), slots.data()); }));
    EXPECT_EQ(errno, 0);
    ASSERT_EQ(found, 70);
    for (int i = 0; i < 70; ++i)
        EXPECT_EQ(slots[static_cast<std::size_t>(i)], i);
}

} // namespace
