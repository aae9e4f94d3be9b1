// What "changed" means, one function per meaning, so that no part of the
// library or the command compares two statuses by a rule of its own.
#ifndef QUILLET_MONITOR_CHANGE_RULES_H
#define QUILLET_MONITOR_CHANGE_RULES_H

#include <ctime>
#include <sys/stat.h>
#include <sys/types.h>

namespace quillet {

// The library's rule (has_changes(), check_events()): the modification time
// in whole seconds differs, later or earlier. A file rewritten within the
// second of its stored time reads as unchanged; nothing else of the status
// counts.
inline bool changed_by_whole_second_mtime(const struct stat &seen,
                                          const struct stat &fresh) noexcept
{
    return seen.st_mtime != fresh.st_mtime;
}

// What quillet watch's rule compares of a status, for a holder of many
// that keeps no more of each.
struct fine_status {
    timespec mtime;
    off_t size;
    ino_t ino;
    dev_t dev;
};

inline fine_status fine_status_of(const struct stat &s) noexcept
{
    return {s.st_mtim, s.st_size, s.st_ino, s.st_dev};
}

// quillet watch's rule: the modification time to the nanosecond, the size,
// the inode or the device differs, so that a file rewritten within the
// second, or replaced by another of the same time, changed too.
inline bool changed_by_time_size_or_inode(const fine_status &seen,
                                          const fine_status &fresh) noexcept
{
    return seen.mtime.tv_sec != fresh.mtime.tv_sec || seen.mtime.tv_nsec != fresh.mtime.tv_nsec ||
           seen.size != fresh.size || seen.ino != fresh.ino || seen.dev != fresh.dev;
}

} // namespace quillet

#endif
