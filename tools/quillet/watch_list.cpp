// Starting a watch and polling it, each in one pass over the files.
#include "watch_list.h"

#include "monitor/change_rules.h"
#include "monitor/change_scan.h"

#include <cerrno>
#include <climits>
#include <string_view>

namespace quillet::cli {

std::error_code watch_list::start(std::span<char *const> paths, const char **failed)
{
    *failed = nullptr;
    if (std::error_code error = add(paths))
        return error;
    return snapshot(failed);
}

std::error_code watch_list::add(std::span<char *const> paths)
{
    if (paths.size() > INT_MAX)
        return std::error_code(EOVERFLOW, std::system_category());
    result<file_monitor> created = file_monitor::create(static_cast<int>(paths.size()));
    if (!created)
        return created.error();
    file_monitor files = std::move(*created);
    // monitor_file() looks for the path among the entries before it adds
    // one, a cost that grows with their number; the index answers at once.
    detail::text_index watched;
    watched.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const char *path = paths[i];
        if (watched.find_or_add(path, i) != detail::text_index::none)
            continue;
        if (!::add_entry(files.get(), path))
            return std::error_code(errno, std::system_category());
    }
    files_ = std::move(files);
    links_.assign(files_.size(), false);
    return {};
}

std::error_code watch_list::snapshot(const char **failed)
{
    monitor &m = *files_.get();
    // lstat() costs what stat() does and tells the links apart, for which
    // alone the file they name is looked at again.
    for (int slot = 0; slot < m.count; ++slot) {
        monitor_entry &entry = m.entries[slot];
        struct stat status;
        bool link = false;
        if (::lstat(entry.path, &status) != 0 ||
            ((link = S_ISLNK(status.st_mode)) && ::stat(entry.path, &status) != 0)) {
            const int error = errno;
            // The entry goes with the list: the caller's message needs the
            // path after that.
            failed_path_ = entry.path;
            *failed = failed_path_.c_str();
            files_ = file_monitor();
            links_.clear();
            return std::error_code(error, std::system_category());
        }
        entry.status = status;
        links_[static_cast<std::size_t>(slot)] = link;
    }
    return {};
}

std::vector<std::size_t> watch_list::poll()
{
    monitor &m = *files_.get();
    std::vector<std::size_t> changed;
    scan_first_entries(m, [&](monitor_entry &entry, const struct stat &fresh) {
        if (changed_by_time_size_or_inode(entry.status, fresh)) {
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
        if (::stat(entry.path, &fresh) == 0 && changed_by_time_size_or_inode(entry.status, fresh)) {
            entry.status = fresh;
            changed.push_back(slot);
        }
    }
    return changed;
}

} // namespace quillet::cli
