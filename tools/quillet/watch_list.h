// The files one quillet watch looks at.
#ifndef QUILLET_TOOLS_WATCH_LIST_H
#define QUILLET_TOOLS_WATCH_LIST_H

#include <quillet.hpp>

#include <span>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace quillet::cli {

// Each path once, in the order first given, as the entries of one monitor
// that hold the status each file had when it was last seen. A file changed
// by changed_by_time_size_or_inode() (monitor/change_rules.h): its
// modification time to the nanosecond, its size, or its inode or device
// moved. Starting and a poll of
// every file cost time linear in the number of files.
class watch_list {
public:
    // Puts every path of paths under watch, a repeated one once, and takes
    // each file's status: add(), then snapshot(). On failure nothing is
    // watched, *failed names the path that could not be (null for ENOMEM),
    // and the error is stat()'s errno or ENOMEM.
    std::error_code start(std::span<char *const> paths, const char **failed);

    // The two steps of start(), so that what waits for changes can be set
    // up between them and miss nothing: add() gives every path its slot,
    // with no status yet (error: ENOMEM); snapshot() then takes each file's
    // status with one stat() (lstat(), and stat() for a link). On a failure
    // of either the list is empty again.
    std::error_code add(std::span<char *const> paths);
    std::error_code snapshot(const char **failed);

    // The slots of the files that changed since the start or their last
    // poll, in watch order; their new status is stored. A file that cannot
    // be read counts as unchanged.
    std::vector<std::size_t> poll();

    // The same, for the given slots alone (in increasing order).
    std::vector<std::size_t> poll(std::span<const std::size_t> slots);

    const char *path(std::size_t slot) const noexcept { return files_.get()->entries[slot].path; }
    // The status the file had when it was last seen.
    const struct stat &status(std::size_t slot) const noexcept
    {
        return files_.get()->entries[slot].status;
    }
    // Whether the path was a symbolic link when the watch started.
    bool is_link(std::size_t slot) const noexcept { return links_[slot]; }
    std::size_t size() const noexcept { return files_.get() ? files_.size() : 0; }

private:
    file_monitor files_;
    std::vector<bool> links_;
    std::string failed_path_;
};

} // namespace quillet::cli

#endif
