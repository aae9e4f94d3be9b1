// Starting a watch and polling it, each in one pass over the files.
#include "watch_list.h"

#include <cerrno>
#include <climits>
#include <string_view>
#include <sys/stat.h>
#include <unordered_set>

namespace quillet::cli {

namespace {

// The slots of m from slot from on, as a monitor of their own: its entries
// end at m's own end marker and it is never grown, so check_events() may
// poll it. Paths are never repeated in a watch, so each slot is tested as
// check_events() would test it in m.
monitor window_from(const monitor &m, std::size_t from) noexcept
{
    const int left = m.count - static_cast<int>(from);
    return monitor{m.entries + from, left, left};
}

} // namespace

std::error_code watch_list::start(std::span<char *const> paths, const char **failed)
{
    if (paths.size() > INT_MAX)
        return std::error_code(EOVERFLOW, std::system_category());
    result<file_monitor> created = file_monitor::create(static_cast<int>(paths.size()));
    if (!created)
        return created.error();
    file_monitor files = std::move(*created);
    std::vector<std::time_t> seen;
    seen.reserve(paths.size());
    // monitor_file() looks for the path among the entries before it adds
    // one, a cost that grows with their number; the set answers at once, and
    // the entry gets the snapshot monitor_file() would give it.
    std::unordered_set<std::string_view> watched(paths.size());
    for (const char *path : paths) {
        if (!watched.insert(path).second)
            continue;
        struct stat status;
        monitor_entry *entry = nullptr;
        if (::stat(path, &status) != 0 || !(entry = ::add_entry(files.get(), path))) {
            *failed = path;
            return std::error_code(errno, std::system_category());
        }
        entry->status = status;
        seen.push_back(status.st_mtime);
    }
    files_ = std::move(files);
    seen_ = std::move(seen);
    return {};
}

std::vector<std::size_t> watch_list::poll()
{
    // check_events() stops at the first file that changed and stores its
    // time alone. Going on from the slot after it, rather than from slot 0
    // again, tests every file once per poll however many changed.
    const monitor &m = *files_.get();
    const std::size_t count = size();
    std::vector<std::size_t> changed;
    for (std::size_t from = 0; from < count;) {
        monitor rest = window_from(m, from);
        if (::check_events(&rest) != 0)
            break;
        std::size_t slot = from;
        while (slot < count && m.entries[slot].status.st_mtime == seen_[slot])
            ++slot;
        if (slot == count)
            break;
        seen_[slot] = m.entries[slot].status.st_mtime;
        changed.push_back(slot);
        from = slot + 1;
    }
    return changed;
}

} // namespace quillet::cli
