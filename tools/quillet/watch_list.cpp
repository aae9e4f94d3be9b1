// Starting a watch and polling it, each in one pass over the files.
#include "watch_list.h"

#include "monitor/change_scan.h"

#include <cerrno>
#include <climits>
#include <string_view>
#include <unordered_set>

namespace quillet::cli {

namespace {

// Whether the file moved from the status seen to the one fresh. The
// monitor's own check compares whole seconds alone; a file rewritten within
// the second, or replaced by another of the same time, shows here.
bool moved(const struct stat &seen, const struct stat &fresh) noexcept
{
    return seen.st_mtim.tv_sec != fresh.st_mtim.tv_sec ||
           seen.st_mtim.tv_nsec != fresh.st_mtim.tv_nsec || seen.st_size != fresh.st_size ||
           seen.st_ino != fresh.st_ino || seen.st_dev != fresh.st_dev;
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
    std::vector<bool> links;
    links.reserve(paths.size());
    // monitor_file() looks for the path among the entries before it adds
    // one, a cost that grows with their number; the set answers at once, and
    // the entry gets the snapshot monitor_file() would give it. lstat()
    // costs what stat() does and tells the links apart, for which alone the
    // file they name is looked at again.
    std::unordered_set<std::string_view> watched(paths.size());
    for (const char *path : paths) {
        if (!watched.insert(path).second)
            continue;
        struct stat status;
        bool link = false;
        monitor_entry *entry = nullptr;
        if (::lstat(path, &status) != 0 ||
            ((link = S_ISLNK(status.st_mode)) && ::stat(path, &status) != 0) ||
            !(entry = ::add_entry(files.get(), path))) {
            *failed = path;
            return std::error_code(errno, std::system_category());
        }
        entry->status = status;
        links.push_back(link);
    }
    files_ = std::move(files);
    links_ = std::move(links);
    return {};
}

std::vector<std::size_t> watch_list::poll()
{
    monitor &m = *files_.get();
    std::vector<std::size_t> changed;
    scan_first_entries(m, [&](monitor_entry &entry, const struct stat &fresh) {
        if (moved(entry.status, fresh)) {
            entry.status = fresh;
            changed.push_back(static_cast<std::size_t>(&entry - m.entries));
        }
        return true;
    });
    return changed;
}

std::vector<std::size_t> watch_list::poll(std::span<const std::size_t> slots)
{
    monitor &m = *files_.get();
    std::vector<std::size_t> changed;
    for (std::size_t slot : slots) {
        monitor_entry &entry = m.entries[slot];
        struct stat fresh;
        if (::stat(entry.path, &fresh) == 0 && moved(entry.status, fresh)) {
            entry.status = fresh;
            changed.push_back(slot);
        }
    }
    return changed;
}

} // namespace quillet::cli
