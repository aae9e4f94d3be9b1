// Change detection: snapshots of a watched file's status and the tests of its
// modification time, in whole seconds.
#include "quillet.h"
#include "internal.h"
#include "change_rules.h"
#include "change_scan.h"

#include <sys/stat.h>

using namespace quillet;

namespace {

// Compares a fresh status with the snapshot by the library's rule: true
// when it changed (then only the new time is stored).
bool store_changed_time(monitor_entry &entry, const struct stat &fresh) noexcept
{
    if (!changed_by_whole_second_mtime(entry.status, fresh))
        return false;
    entry.status.st_mtime = fresh.st_mtime;
    return true;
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
    // The path goes to stat() as stored, so a relative one is resolved
    // against the current directory of each call.
    struct stat fresh;
    if (::stat(entry->path, &fresh) != 0)
        return -1;
    return store_changed_time(*entry, fresh) ? 0 : 1;
}

int check_events(monitor *m)
{
    bool changed = false;
    scan_first_entries(*m, [&](monitor_entry &entry, const struct stat &fresh) {
        changed = store_changed_time(entry, fresh);
        return !changed;
    });
    return changed ? 0 : 1;
}

} // extern "C"
