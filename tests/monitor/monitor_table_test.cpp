// The monitor table: creation, growth, lookup and removal. No file is touched.
#include <quillet.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "monitor_checks.h"

using qtest::expect_invariants;
using qtest::MonitorPtr;
using qtest::paths_of;
using Paths = std::vector<std::string>;

namespace {

// Marks an entry's snapshot so that a test can follow the entry as it moves.
void tag(monitor_entry *e, off_t tag) { e->status.st_size = tag; }

TEST(InitMonitor, CapacityZeroGivesOneZeroSlot)
{
    MonitorPtr m(init_monitor(0));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->count, 0);
    EXPECT_EQ(m->capacity, 0);
    // With count and capacity both 0 the walk still covers slot 0, the end marker, so even an
    // empty table must own one zeroed slot.
    expect_invariants(m.get());
    // The end marker's path is null, and an empty string must not match it.
    EXPECT_EQ(find_entry(m.get(), ""), nullptr);
    EXPECT_EQ(find_entry(m.get(), "a"), nullptr);
}

TEST(InitMonitor, NegativeCapacityIsEinval)
{
    for (int capacity : {-1, INT_MIN}) {
        // Cleared on each pass, so that the EINVAL left by -1 can't pass for the one INT_MIN has
        // to set.
        errno = 0;
        EXPECT_EQ(init_monitor(capacity), nullptr);
        EXPECT_EQ(errno, EINVAL);
    }
}

// Called directly because a MonitorPtr holding null never runs its deleter. There is nothing to
// assert: returning is the result.
TEST(DestroyMonitor, AcceptsNullAsFreeDoes) { destroy_monitor(nullptr); }

// The capacity after each add, from two initial capacities: the array grows
// by 10 exactly when count equals capacity.
struct Growth {
    int initial;
    // Pairs of the total number of adds so far and the capacity expected then. From 0, {11, 20}
    // holds because the eleventh add finds count 10 equal to capacity 10.
    std::vector<std::pair<int, int>> adds_to_capacity;
};

TEST(AddEntry, GrowsByTenWhenFull)
{
    const Growth cases[] = {
        {0, {{1, 10}, {10, 10}, {11, 20}, {20, 20}, {21, 30}}},
        {2, {{1, 2}, {2, 2}, {3, 12}, {12, 12}, {13, 22}}},
    };
    for (const Growth &c : cases) {
        SCOPED_TRACE(c.initial);
        MonitorPtr m(init_monitor(c.initial));
        ASSERT_NE(m, nullptr);
        // Carries over from one pair to the next, so going from {1, 10} to {10, 10} makes nine
        // more adds, not ten.
        int added = 0;
        for (auto [adds, capacity] : c.adds_to_capacity) {
            for (; added < adds; ++added) {
                monitor_entry *e = add_entry(m.get(), ("f" + std::to_string(added)).c_str());
                ASSERT_NE(e, nullptr);
                // A new entry is the last one in use, with a zero snapshot.
                EXPECT_EQ(e, &m->entries[added]);
                EXPECT_EQ(e->status.st_mtime, 0);
                // One more than the slot number, so that slot 0 gets a mark that differs from a
                // zero snapshot.
                tag(e, added + 1);
            }
            EXPECT_EQ(m->count, adds);
            EXPECT_EQ(m->capacity, capacity);
            expect_invariants(m.get());
        }
        // The moves kept every entry's path and snapshot, in order.
        for (int i = 0; i < m->count; ++i) {
            EXPECT_EQ(m->entries[i].path, "f" + std::to_string(i));
            EXPECT_EQ(m->entries[i].status.st_size, i + 1);
        }
        EXPECT_EQ(find_entry(m.get(), "absent"), nullptr);
    }
}

TEST(AddEntry, CopiesThePath)
{
    MonitorPtr m(init_monitor(1));
    std::string path = "watched";
    monitor_entry *e = add_entry(m.get(), path.c_str());
    ASSERT_NE(e, nullptr);
    // Compares the two addresses, not the text; the text is compared below, after the caller's
    // buffer has changed.
    EXPECT_NE(e->path, path.c_str());
    path[0] = 'X';
    EXPECT_STREQ(e->path, "watched");
}

TEST(AddEntry, OverflowingCapacityIsEoverflowAndChangesNothing)
{
    MonitorPtr m(init_monitor(0));
    monitor_entry *entries = m->entries;
    // A full table whose next step would pass INT_MAX; add_entry gives up
    // before it touches the (much smaller) array.
    for (int capacity : {INT_MAX - 9, INT_MAX}) {
        // Only the numbers are forged; the array still has its single slot. INT_MAX - 9 is the
        // smallest capacity that overflows: adding 10 gives INT_MAX + 1, while INT_MAX - 10 would
        // still fit.
        m->count = m->capacity = capacity;
        errno = 0;
        EXPECT_EQ(add_entry(m.get(), "a"), nullptr);
        EXPECT_EQ(errno, EOVERFLOW);
        EXPECT_EQ(m->entries, entries);
        EXPECT_EQ(m->count, capacity);
        EXPECT_EQ(m->capacity, capacity);
    }
    // The true values must be back before the table is walked again, as expect_invariants reads
    // every slot up to capacity.
    m->count = m->capacity = 0;
    expect_invariants(m.get());
}

TEST(DelEntry, KeepsOrderAndMovesTheEndMarker)
{
    const struct {
        const char *removed;
        Paths left;
    } cases[] = {
        {"X", {"Y", "Z"}},
        {"Y", {"X", "Z"}},
        {"Z", {"X", "Y"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.removed);
        MonitorPtr m(init_monitor(3));
        // Each snapshot is tagged with the first byte of its path, so a path that moved without
        // its snapshot shows up below.
        for (const char *p : {"X", "Y", "Z"})
            tag(add_entry(m.get(), p), p[0]);
        del_entry(m.get(), find_entry(m.get(), c.removed));
        EXPECT_EQ(paths_of(m.get()), c.left);
        EXPECT_EQ(m->capacity, 3);
        // Two entries are left, so slots 2 and 3 must be zero; a stale copy of the last entry in
        // slot 2 would fail here.
        expect_invariants(m.get());
        EXPECT_EQ(find_entry(m.get(), c.removed), nullptr);
        for (int i = 0; i < 2; ++i) {
            const std::string &left = c.left[static_cast<std::size_t>(i)];
            // Entries behind the removed one close up: with "X" gone, "Y" is found in slot 0 and
            // "Z" in slot 1.
            EXPECT_EQ(find_entry(m.get(), left.c_str()), &m->entries[i]);
            EXPECT_EQ(m->entries[i].status.st_size, left[0]);
        }
    }
}

TEST(DelEntry, RemovingTheOnlyEntryEmptiesTheTable)
{
    MonitorPtr m(init_monitor(0));
    del_entry(m.get(), add_entry(m.get(), "only"));
    EXPECT_EQ(m->count, 0);
    // The add grew the array from 0 to 10, and removal doesn't shrink it.
    EXPECT_EQ(m->capacity, 10);
    EXPECT_EQ(m->entries[0].path, nullptr);
    expect_invariants(m.get());
    EXPECT_EQ(find_entry(m.get(), "only"), nullptr);
}

TEST(DelEntry, FreedSlotsAreReusedBeforeTheArrayGrows)
{
    MonitorPtr m(init_monitor(2));
    add_entry(m.get(), "a");
    add_entry(m.get(), "b");
    // Kept to show that the next add stays in the same array: count goes from 2 to 1 and back to
    // 2, never past capacity.
    monitor_entry *entries = m->entries;
    del_entry(m.get(), &m->entries[0]);
    ASSERT_NE(add_entry(m.get(), "c"), nullptr);
    EXPECT_EQ(m->capacity, 2);
    EXPECT_EQ(m->entries, entries);
    EXPECT_EQ(paths_of(m.get()), (Paths{"b", "c"}));
    // The table is full again, so this add grows it from 2 to 12.
    ASSERT_NE(add_entry(m.get(), "d"), nullptr);
    EXPECT_EQ(m->capacity, 12);
    EXPECT_EQ(paths_of(m.get()), (Paths{"b", "c", "d"}));
    expect_invariants(m.get());
}

TEST(FindEntry, DuplicatesAreFoundLowestSlotFirst)
{
    MonitorPtr m(init_monitor(4));
    // The tags tell the two "same" entries apart, since their paths are equal.
    tag(add_entry(m.get(), "other"), 1);
    tag(add_entry(m.get(), "same"), 2);
    tag(add_entry(m.get(), "same"), 3);
    EXPECT_EQ(m->count, 3);
    monitor_entry *first = find_entry(m.get(), "same");
    ASSERT_EQ(first, &m->entries[1]);
    del_entry(m.get(), first);
    monitor_entry *second = find_entry(m.get(), "same");
    ASSERT_EQ(second, &m->entries[1]);
    // The second duplicate moved from slot 2 into slot 1, the address the first one had, so only
    // its tag 3 proves which entry this is.
    EXPECT_EQ(second->status.st_size, 3);
    expect_invariants(m.get());
}

TEST(FindEntry, ComparesBytesExactly)
{
    MonitorPtr m(init_monitor(0));
    add_entry(m.get(), "dir/File");
    EXPECT_NE(find_entry(m.get(), "dir/File"), nullptr);
    // No path is normalised and no case folded, and neither a prefix of the stored path nor a
    // longer string that starts with it matches.
    for (const char *other : {"./dir/File", "dir/file", "dir//File", "dir/File ", "dir/Fil", ""})
        EXPECT_EQ(find_entry(m.get(), other), nullptr) << other;
}

} // namespace
