// The files one quillet watch polls.
#ifndef QUILLET_TOOLS_WATCH_LIST_H
#define QUILLET_TOOLS_WATCH_LIST_H

#include <quillet.hpp>

#include <ctime>
#include <span>
#include <system_error>
#include <vector>

namespace quillet::cli {

// Each path once, in the order first given, as the entries of one monitor
// that hold the status snapshots monitor_file() would have taken. Starting
// and each poll cost time linear in the number of files.
class watch_list {
public:
    // Puts every path of paths under watch, a repeated one once. On failure
    // nothing is watched, *failed names the path that could not be, and the
    // error is stat()'s errno or ENOMEM.
    std::error_code start(std::span<char *const> paths, const char **failed);

    // The slots of the files whose modification time moved since the start
    // or the last poll, in watch order; their new times are stored. A file
    // that cannot be read counts as unchanged.
    std::vector<std::size_t> poll();

    const char *path(std::size_t slot) const noexcept { return files_.get()->entries[slot].path; }
    std::size_t size() const noexcept { return files_.get() ? files_.size() : 0; }

private:
    file_monitor files_;
    std::vector<std::time_t> seen_; // each slot's stored time
};

} // namespace quillet::cli

#endif
