// What "changed" means, one function per meaning, so that no part of the
// library or the command compares two statuses by a rule of its own.
#ifndef QUILLET_MONITOR_CHANGE_RULES_H
#define QUILLET_MONITOR_CHANGE_RULES_H

#include <sys/stat.h>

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

// quillet watch's rule: the modification time to the nanosecond, the size,
// the inode or the device differs, so that a file rewritten within the
// second, or replaced by another of the same time, changed too.
inline bool changed_by_time_size_or_inode(const struct stat &seen,
                                          const struct stat &fresh) noexcept
{
    return seen.st_mtim.tv_sec != fresh.st_mtim.tv_sec ||
           seen.st_mtim.tv_nsec != fresh.st_mtim.tv_nsec || seen.st_size != fresh.st_size ||
           seen.st_ino != fresh.st_ino || seen.st_dev != fresh.st_dev;
}

} // namespace quillet

#endif
