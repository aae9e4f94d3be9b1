// A monitor in tests: its owner, checks of its invariants and of its whole
// visible state, and the file times the change tests compare.
#ifndef QUILLET_MONITOR_CHECKS_H
#define QUILLET_MONITOR_CHECKS_H

#include <quillet.h>

#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

namespace qtest {

struct MonitorFree {
    void operator()(monitor *m) const { destroy_monitor(m); }
};
using MonitorPtr = std::unique_ptr<monitor, MonitorFree>;

// The paths of the entries in use, in slot order.
inline std::vector<std::string> paths_of(const monitor *m)
{
    std::vector<std::string> out;
    for (int i = 0; i < m->count; ++i)
        out.emplace_back(m->entries[i].path ? m->entries[i].path : "<null>");
    return out;
}

inline bool is_zero(const monitor_entry &e)
{
    static const monitor_entry zero{};
    return std::memcmp(&e, &zero, sizeof e) == 0;
}

// The table's invariants: entries in use have a path, every slot from count
// to capacity (the end marker included) is all zero.
inline void expect_invariants(const monitor *m)
{
    ASSERT_NE(m->entries, nullptr);
    EXPECT_GE(m->count, 0);
    EXPECT_LE(m->count, m->capacity);
    for (int i = 0; i < m->count; ++i)
        EXPECT_NE(m->entries[i].path, nullptr) << "slot " << i;
    for (int i = m->count; i <= m->capacity; ++i)
        EXPECT_TRUE(is_zero(m->entries[i])) << "slot " << i;
}

// Everything a caller can see of a monitor: the array's address, count,
// capacity, the bytes of every slot and the text of every path.
struct MonitorState {
    explicit MonitorState(const monitor *m)
        : entries(m->entries), count(m->count), capacity(m->capacity),
          slots(m->entries, m->entries + m->capacity + 1), paths(paths_of(m))
    {
    }

    bool operator==(const MonitorState &o) const
    {
        return entries == o.entries && count == o.count && capacity == o.capacity &&
               slots.size() == o.slots.size() &&
               std::memcmp(slots.data(), o.slots.data(), slots.size() * sizeof(monitor_entry)) == 0 &&
               paths == o.paths;
    }

    const monitor_entry *entries;
    int count;
    int capacity;
    std::vector<monitor_entry> slots;
    std::vector<std::string> paths;
};

inline bool same_bytes(const struct stat &a, const struct stat &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Sets the file's modification time (and its access time, to the same).
inline void set_mtime(const std::string &path, time_t seconds, long nanoseconds = 0)
{
    struct timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

} // namespace qtest

#endif
