// Change detection: snapshots of a watched file's status and the tests of its
// modification time, in whole seconds.
#include "quillet.h"
#include "internal.h"
#include "first_slot_index.h"

#include <sys/stat.h>

using namespace quillet;

namespace {

// Compares the file's modification time with the snapshot: 1 when equal, 0
// when not (then only the new time is stored), -1 when stat() fails (errno
// as it set it; the snapshot is kept). The path goes to stat() as stored, so
// a relative one is resolved against the current directory of each call.
int test_entry(monitor_entry &entry) noexcept
{
    struct stat fresh;
    if (::stat(entry.path, &fresh) != 0)
        return -1;
    if (fresh.st_mtime == entry.status.st_mtime)
        return 1;
    entry.status.st_mtime = fresh.st_mtime;
    return 0;
}

// check_events() when its index cannot be allocated: every slot is looked up
// again by its path, at a cost that grows with the square of count.
int check_events_by_lookup(monitor &m) noexcept
{
    for (int i = 0; i < m.count; ++i) {
        if (has_changes(&m, m.entries[i].path) == 0)
            return 0;
    }
    return 1;
}

} // namespace

extern "C" {

int monitor_file(monitor *m, const char *path)
{
    if (find_entry(m, path))
        return 0;
    struct stat fresh;
    if (::stat(path, &fresh) != 0)
        return -1;
    monitor_entry *entry = add_entry(m, path);
    if (!entry)
        return -1;
    entry->status = fresh;
    return 0;
}

int unmonitor_file(monitor *m, const char *path)
{
    if (monitor_entry *entry = find_entry(m, path))
        del_entry(m, entry);
    return 0;
}

int touch_entry(monitor *m, const char *path)
{
    monitor_entry *entry = find_entry(m, path);
    if (!entry)
        return 0;
    struct stat fresh;
    if (::stat(path, &fresh) != 0)
        return -1;
    entry->status = fresh;
    return 0;
}

int has_changes(monitor *m, const char *path)
{
    monitor_entry *entry = find_entry(m, path);
    if (!entry)
        return -2;
    return test_entry(*entry);
}

int check_events(monitor *m)
{
    // Each slot is tested as has_changes() of its path would test it: where
    // two entries hold equal paths, the first one's snapshot is compared,
    // once for each of them. The index finds that first slot without a
    // search from slot 0 each time.
    first_slot_index index;
    if (!index.reserve(m->entries, m->count))
        return check_events_by_lookup(*m);
    for (int slot = 0; slot < m->count; ++slot) {
        int first = index.first_slot_with_path(slot);
        if (test_entry(m->entries[first]) == 0)
            return 0;
    }
    return 1;
}

} // extern "C"
