// Waiting for a change of a watched file: inotify, or a poll per interval.
#include "change_waiter.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/statfs.h>

namespace quillet::cli {

namespace {

// What changes a file's time, size or inode, or replaces it, as its
// directory's watch sees it. IN_MODIFY is left out: a writer would wake the
// watch at every write; its close (IN_CLOSE_WRITE) tells once.
constexpr std::uint32_t directory_events = IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                           IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR |
                                           IN_MASK_ADD;
// A watched directory changes its own time when its entries change.
constexpr std::uint32_t self_events = IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                      IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_MASK_ADD;

// File systems whose files may change with no event here: network and
// cluster file systems (changes made on another machine), FUSE, and the
// kernel's own (/proc, /sys).
constexpr std::array<unsigned long, 14> silent_file_systems{
    0x6969,     // NFS
    0x517B,     // SMB
    0xFF534D42, // CIFS
    0xFE534D42, // SMB2
    0x73757245, // Coda
    0x5346414F, // AFS
    0x6B414653, // kAFS
    0x01021997, // 9P
    0x00C36400, // Ceph
    0x01161970, // GFS2
    0x7461636F, // OCFS2
    0x65735546, // FUSE
    0x9FA0,     // proc
    0x62656572, // sysfs
};

// A path's directory and its last name: "dir/name" gives "dir" and "name",
// "name" gives "." and "name", "/name" gives "/" and "name"; slashes at the
// end are not part of the name.
struct split_path {
    std::string directory;
    std::string_view name;
};

split_path split(std::string_view path)
{
    const std::size_t end = path.find_last_not_of('/') + 1; // 0: slashes alone
    const std::size_t slash = path.rfind('/', end == 0 ? 0 : end - 1);
    if (end == 0)
        return {"/", {}};
    if (slash == std::string_view::npos)
        return {".", path.substr(0, end)};
    return {std::string(path.substr(0, std::max<std::size_t>(slash, 1))),
            path.substr(slash + 1, end - slash - 1)};
}

} // namespace

change_waiter::change_waiter(const watch_list &files) : files_(files)
{
    inotify_.reset(above_stdio(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)));
    if (!inotify_) {
        give_up(std::string("cannot start inotify: ") + std::strerror(errno));
        return;
    }
    for (std::size_t slot = 0; slot < files.size() && inotify_; ++slot)
        watch_name(files.path(slot), slot);
}

std::vector<std::size_t> change_waiter::watch_found()
{
    std::vector<std::size_t> found;
    for (std::size_t slot = 0; slot < files_.size() && inotify_; ++slot) {
        const bool directory = S_ISDIR(files_.status(slot).st_mode);
        if (directory)
            watch_self(slot);
        follow_link(slot);
        if (directory || files_.is_link(slot))
            found.push_back(slot);
    }
    return found;
}

void change_waiter::give_up(std::string why)
{
    if (why_polling_.empty())
        why_polling_ = std::move(why);
    inotify_.reset();
}

int change_waiter::watch(const std::string &path, std::uint32_t mask)
{
    struct statfs fs;
    if (::statfs(path.c_str(), &fs) == 0 &&
        std::ranges::count(silent_file_systems, static_cast<unsigned long>(fs.f_type)) != 0) {
        give_up(path + " is on a file system that may send no events for its changes");
        return -1;
    }
    const int wd = ::inotify_add_watch(inotify_.get(), path.c_str(), mask);
    if (wd < 0) {
        const int error = errno;
        give_up("cannot watch " + path + " with inotify: " +
                (error == ENOSPC ? "no inotify watch left" : std::strerror(error)));
    }
    return wd;
}

void change_waiter::watch_name(std::string_view file, std::size_t slot)
{
    if (!inotify_)
        return;
    split_path where = split(file);
    auto known = descriptor_of_.find(where.directory);
    int wd = known != descriptor_of_.end() ? known->second : -1;
    if (known == descriptor_of_.end()) {
        wd = watch(where.directory, directory_events);
        if (wd < 0)
            return;
        descriptor_of_.emplace(where.directory, wd);
    }
    by_descriptor_[wd].add(where.name, slot);
}

void change_waiter::watched_directory::add(std::string_view name, std::size_t slot)
{
    const std::size_t entry = slots.size();
    slots.push_back(slot);
    next.push_back(text_index::none);
    const std::size_t first = names.find_or_add(name, entry);
    if (first != text_index::none) {
        next[entry] = next[first];
        next[first] = entry;
    }
}

void change_waiter::watch_self(std::size_t slot)
{
    if (!inotify_)
        return;
    const int wd = watch(files_.path(slot), self_events);
    if (wd >= 0)
        by_descriptor_[wd].selves.push_back(slot);
}

void change_waiter::follow_link(std::size_t slot)
{
    if (!inotify_ || !files_.is_link(slot))
        return;
    // The link's own directory is watched already; the file it names may be
    // replaced in its own directory.
    const malloc_ptr<char> target(::realpath(files_.path(slot), nullptr));
    const std::string *&current = link_target_of_[slot];
    if (!target || (current && *current == target.get()))
        return;
    current = &link_targets_.emplace_back(target.get());
    watch_name(*current, slot);
}

void change_waiter::follow_links(std::span<const std::size_t> slots)
{
    for (std::size_t slot : slots)
        follow_link(slot);
}

void change_waiter::take_events(wake &found)
{
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(inotify_.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        for (ssize_t at = 0; at < got;) {
            const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            if (event->mask & IN_Q_OVERFLOW) {
                found.all = true;
                continue;
            }
            auto watched = by_descriptor_.find(event->wd);
            if (watched == by_descriptor_.end())
                continue;
            if (event->len != 0) {
                watched->second.each_slot_of(
                    event->name, [&](std::size_t slot) { found.slots.push_back(slot); });
            }
            found.slots.insert(found.slots.end(), watched->second.selves.begin(),
                               watched->second.selves.end());
            // The directory is gone, or its file system unmounted: no event
            // will tell of its files again.
            if (event->mask & IN_IGNORED) {
                give_up("a watched directory is gone");
                found.all = true;
                return;
            }
        }
    }
}

change_waiter::wake change_waiter::wait(const timespec &interval, const sigset_t &mask)
{
    wake found;
    if (!inotify_) {
        if (::ppoll(nullptr, 0, &interval, &mask) == 0)
            found.all = true;
        return found;
    }
    pollfd ready{inotify_.get(), POLLIN, 0};
    if (::ppoll(&ready, 1, nullptr, &mask) != 1)
        return found;
    take_events(found);
    std::ranges::sort(found.slots);
    const auto [first, last] = std::ranges::unique(found.slots);
    found.slots.erase(first, last);
    return found;
}

} // namespace quillet::cli
