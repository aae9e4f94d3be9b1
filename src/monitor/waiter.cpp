// The waiter of quillet_extra.h: watches kept between waits, inotify on the
// directories where it can be had and polling where not, the rule of
// change_rules.h that sees a file rewritten within the second, and an
// eventfd that ends a wait from another thread or a signal handler.
#include "quillet_extra.h"

#include "internal.h"
#include "monitor/change_rules.h"
#include "first_texts.h"
#include "grown_tables.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <new>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>

namespace quillet {

namespace {

// What changes a file's time, size or inode, or replaces it, as its
// directory's watch sees it. IN_MODIFY is left out: a writer would wake the
// wait at every write; its close (IN_CLOSE_WRITE) tells once.
constexpr std::uint32_t name_events = IN_ATTRIB | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE |
                                      IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_MASK_ADD;
// A watched directory changes its own time when its entries change.
constexpr std::uint32_t self_events = IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                      IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_MASK_ADD;

// Whether the file system of type f_type may change its files with no event
// here: network and cluster file systems (changes made on another machine),
// FUSE, and the kernel's own (/proc, /sys).
bool silent_file_system(unsigned long f_type) noexcept
{
    constexpr std::array<unsigned long, 14> silent{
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
    return std::find(silent.begin(), silent.end(), f_type) != silent.end();
}

// The keys of the tables: what a key stands for is mixed into its hash, so
// that a path, a directory and a watched name of equal bytes differ.
enum class key_of : std::uint64_t { path = 1, directory, name, self };

std::uint64_t key(key_of what, std::string_view bytes, int wd = 0) noexcept
{
    std::uint64_t h = hash_bytes(bytes.data(), bytes.size());
    h ^= (static_cast<std::uint64_t>(static_cast<std::uint32_t>(wd)) << 8 |
          static_cast<std::uint64_t>(what)) *
         0x9e3779b97f4a7c15u;
    return h == 0 ? 1 : h;
}

// A path's directory and its last name: "dir/name" gives "dir" and "name",
// "name" gives "." and "name", "/name" gives "/" and "name"; slashes at the
// end are not part of the name.
struct split_path {
    std::string_view directory;
    std::string_view name;
};

split_path split(std::string_view path) noexcept
{
    const std::size_t end = path.find_last_not_of('/') + 1; // 0: slashes alone
    if (end == 0)
        return {"/", {}};
    const std::size_t slash = path.rfind('/', end - 1);
    if (slash == std::string_view::npos)
        return {".", {path.data(), end}};
    // Not substr(), which may throw: the library links no C++ runtime.
    return {{path.data(), std::max<std::size_t>(slash, 1)},
            {path.data() + slash + 1, end - slash - 1}};
}

bool is_removal(int error) noexcept
{
    return error == ENOENT || error == ENOTDIR;
}

std::int64_t now_ms() noexcept
{
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

timespec timespec_of_ms(std::int64_t ms) noexcept
{
    return {static_cast<std::time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
}

constexpr std::uint32_t no_slot = UINT32_MAX;

} // namespace

// What a quillet_waiter pointer points to. The public type stays
// incomplete, so the library's debug information, from which the ABI
// baseline is made, shows nothing of what a change here would move.
struct waiter {
    // One watched path.
    struct entry {
        char *path;       // the waiter's copy; null in a free slot
        fine_status seen; // the status when last seen to be readable
        int error;        // stat()'s errno when last looked at; 0: readable
        bool link;        // a symbolic link when added
        // The keys that wake it (0: none) and the hash of where its link
        // leads now.
        std::uint64_t name_key, self_key, target_key, target_hash;
        std::uint32_t next_free;
    };
    // An inotify watch of a directory, by its path as the paths give it.
    struct directory {
        char *path;
        int wd;
        bool self; // watched for its own events, not its names'
    };
    // A change found by a wait and not yet handed out.
    struct found {
        std::uint32_t slot;
        int error;
        struct stat fresh;
    };

    unique_fd inotify;
    unique_fd stops; // an eventfd: readable once stopped
    long interval_ms = 1000;
    malloc_ptr<char> why_polling;
    grown_array<entry> entries;
    std::uint32_t first_free = no_slot;
    key_table paths;   // the path's key: its slot
    key_table wakes;   // a name's or a directory's key: the slots it wakes
    key_table by_path; // a directory's key: its index in directories
    grown_array<directory> directories;
    grown_array<std::uint32_t> woken;
    grown_array<found> changes;
    malloc_ptr<char> events; // the buffer that inotify events are read into
    bool look_at_all = false;        // the next wait starts with every path
    std::uint32_t last_directory = no_slot; // the index of the directory watched last

    static constexpr std::size_t events_size = 64 * 1024;

    ~waiter()
    {
        for (entry &e : entries)
            std::free(e.path);
        for (directory &d : directories)
            std::free(d.path);
    }

    // Polls from now on, for the reason why, the parts of its text (the
    // first reason given is kept).
    void give_up(std::initializer_list<std::string_view> why) noexcept
    {
        inotify.reset();
        if (why_polling)
            return;
        std::size_t size = 1;
        for (std::string_view part : why)
            size += part.size();
        char *text = static_cast<char *>(allocate(size));
        if (!text)
            return;
        why_polling.reset(text);
        for (std::string_view part : why)
            text = static_cast<char *>(std::memcpy(text, part.data(), part.size())) + part.size();
        *text = '\0';
    }

    // The slot of path, or no_slot.
    std::uint32_t slot_of(std::string_view path) const noexcept
    {
        return slot_of(path, key(key_of::path, path));
    }

    std::uint32_t slot_of(std::string_view path, std::uint64_t path_key) const noexcept
    {
        std::uint32_t at = no_slot;
        paths.each(path_key, [&](std::uint32_t slot) {
            if (path != entries[slot].path)
                return true;
            at = slot;
            return false;
        });
        return at;
    }

    // The watch descriptor of the directory dir, watched for the events of
    // the names in it or, where self, for its own; -1 where the waiter polls
    // (then or from now on). False with ENOMEM.
    bool watch(std::string_view dir, bool self, int &wd) noexcept
    {
        wd = -1;
        if (!inotify)
            return true;
        if (last_directory < directories.size() && is_directory(last_directory, dir, self)) {
            wd = directories[last_directory].wd;
            return true;
        }
        const std::uint64_t k = key(key_of::directory, dir, self);
        by_path.each(k, [&](std::uint32_t i) {
            if (!is_directory(i, dir, self))
                return true;
            wd = directories[i].wd;
            last_directory = i;
            return false;
        });
        if (wd >= 0)
            return true;
        malloc_ptr<char> copy(copy_text(dir));
        if (!copy)
            return false;
        struct statfs fs;
        if (::statfs(copy.get(), &fs) == 0 &&
            silent_file_system(static_cast<unsigned long>(fs.f_type))) {
            give_up({dir, " is on a file system that may send no events for its changes"});
            return true;
        }
        wd = ::inotify_add_watch(inotify.get(), copy.get(), self ? self_events : name_events);
        if (wd < 0) {
            const int error = errno;
            give_up({"cannot watch ", dir, " with inotify: ",
                     error == ENOSPC ? "no inotify watch left" : std::strerror(error)});
            return true;
        }
        // Where memory runs out, a directory left out of the index is
        // watched again by the next path in it: inotify gives it the same
        // descriptor.
        const auto index = static_cast<std::uint32_t>(directories.size());
        if (!directories.push_back({copy.get(), wd, self}))
            return false;
        (void)copy.release();
        last_directory = index;
        return by_path.add(k, index);
    }

    bool is_directory(std::uint32_t i, std::string_view dir, bool self) const noexcept
    {
        return directories[i].self == self && dir == directories[i].path;
    }

    // Starts loading the bucket of path's name in the wakes into the cache,
    // where its directory is the one watched last (as the paths of one
    // directory, given one after another, have it).
    void prefetch_wake(std::string_view path) const noexcept
    {
        if (!inotify || last_directory >= directories.size())
            return;
        const split_path where = split(path);
        if (is_directory(last_directory, where.directory, false))
            wakes.prefetch(key(key_of::name, where.name, directories[last_directory].wd));
    }

    // Makes the name of path in its directory wake slot, by the key it
    // stores in woken_by. False with ENOMEM.
    bool wake_by_name(std::string_view path, std::uint32_t slot, std::uint64_t &woken_by) noexcept
    {
        const split_path where = split(path);
        int wd;
        if (!watch(where.directory, false, wd))
            return false;
        if (wd < 0)
            return true;
        const std::uint64_t k = key(key_of::name, where.name, wd);
        if (!wakes.add(k, slot))
            return false;
        woken_by = k;
        return true;
    }

    bool wake_by_self(std::uint32_t slot) noexcept
    {
        int wd;
        if (!watch(entries[slot].path, true, wd))
            return false;
        if (wd < 0)
            return true;
        const std::uint64_t k = key(key_of::self, {}, wd);
        if (!wakes.add(k, slot))
            return false;
        entries[slot].self_key = k;
        return true;
    }

    // Watches, for the slot of a link, the name of the file it leads to now,
    // unless it is the one watched already. A link that leads nowhere keeps
    // what it had. False with ENOMEM.
    bool follow_link(std::uint32_t slot) noexcept
    {
        const malloc_ptr<char> target(::realpath(entries[slot].path, nullptr));
        if (!target)
            return errno != ENOMEM;
        const std::uint64_t h = hash_bytes(target.get(), std::strlen(target.get()));
        entry &e = entries[slot];
        if (e.target_key != 0 && e.target_hash == h)
            return true;
        std::uint64_t k = 0;
        if (!wake_by_name(target.get(), slot, k))
            return false;
        if (e.target_key != 0 && e.target_key != e.name_key)
            wakes.remove(e.target_key, slot);
        e.target_key = k;
        e.target_hash = h;
        return true;
    }

    std::uint32_t take_slot() noexcept
    {
        if (first_free != no_slot) {
            const std::uint32_t slot = first_free;
            first_free = entries[slot].next_free;
            return slot;
        }
        if (entries.size() >= no_slot || !entries.push_back(entry{})) {
            errno = ENOMEM;
            return no_slot;
        }
        return static_cast<std::uint32_t>(entries.size() - 1);
    }

    void free_slot(std::uint32_t slot) noexcept
    {
        entry &e = entries[slot];
        for (std::uint64_t k : {e.name_key, e.self_key, e.target_key})
            if (k != 0)
                wakes.remove(k, slot);
        if (e.path)
            paths.remove(key(key_of::path, e.path), slot);
        std::free(e.path);
        e = entry{};
        e.next_free = first_free;
        first_free = slot;
    }

    // Watches path from its status now, or, given since, as if since had
    // been its status when last looked at: the next wait then looks at it,
    // and it is watched even where its status cannot be read now.
    int add(std::string_view path, const struct stat *since) noexcept
    {
        return add(path, key(key_of::path, path), since);
    }

    int add(std::string_view path, std::uint64_t path_key, const struct stat *since) noexcept
    {
        if (slot_of(path, path_key) != no_slot)
            return 0;
        const std::uint32_t slot = take_slot();
        if (slot == no_slot)
            return -1;
        entries[slot] = entry{};
        entries[slot].path = copy_text(path);
        bool added = entries[slot].path && paths.add(path_key, slot) &&
                     wake_by_name(path, slot, entries[slot].name_key);
        bool readable = added && snapshot(slot);
        if (added && !readable)
            added = since && errno != ENOMEM;
        // Looked at by the next wait only where it moved since, which the
        // snapshot, taken after its watches, already tells.
        if (added && since &&
            (!readable || changed_by_time_size_or_inode(fine_status_of(*since),
                                                        entries[slot].seen))) {
            entries[slot].seen = fine_status_of(*since);
            added = woken.push_back(slot);
        }
        if (!added) {
            const errno_guard keep;
            free_slot(slot);
            return -1;
        }
        return 0;
    }

    // Watches count paths as add() does, in order, path_at(i) from the
    // status seen_at(i) (null: from its status now), up to the first that
    // fails; added tells how many came before it. The tables grow once for
    // them all, and each path's buckets are loaded into the cache while the
    // path before is looked at, so that their cache misses overlap with its
    // lstat().
    template <class PathAt, class SeenAt>
    int add_each(std::size_t count, PathAt path_at, SeenAt seen_at, std::size_t &added) noexcept
    {
        added = 0;
        // Where the room cannot be had at once, the paths are added one by
        // one as add() adds them, which fails where memory runs out.
        if (count < no_slot - entries.size()) {
            const errno_guard keep;
            (void)(entries.reserve(entries.size() + count) && paths.reserve(count) &&
                   wakes.reserve(count));
        }
        std::string_view next_path = count != 0 ? path_at(0) : "";
        std::uint64_t next_key = key(key_of::path, next_path);
        for (; added < count; ++added) {
            const std::string_view path = next_path;
            const std::uint64_t path_key = next_key;
            if (added + 1 < count) {
                next_path = path_at(added + 1);
                next_key = key(key_of::path, next_path);
                paths.prefetch(next_key);
                prefetch_wake(next_path);
            }
            if (add(path, path_key, seen_at(added)) != 0)
                return -1;
        }
        return 0;
    }

    // The status of a new slot, its watches made first: the link's target
    // and the directory itself are known from an lstat() alone, and the
    // status is taken again after their watches. False with errno.
    bool snapshot(std::uint32_t slot) noexcept
    {
        entry &e = entries[slot];
        struct stat status;
        if (::lstat(e.path, &status) != 0)
            return false;
        e.link = S_ISLNK(status.st_mode);
        if (e.link && (!follow_link(slot) || ::stat(e.path, &status) != 0))
            return false;
        if (S_ISDIR(status.st_mode) && (!wake_by_self(slot) || ::stat(e.path, &status) != 0))
            return false;
        entries[slot].seen = fine_status_of(status);
        return true;
    }

    // Looks at slot again, and notes a change in changes. False with ENOMEM.
    bool look_at(std::uint32_t slot) noexcept
    {
        const entry &e = entries[slot];
        if (!e.path)
            return true;
        found f{slot, 0, {}};
        if (::stat(e.path, &f.fresh) != 0)
            f.error = errno;
        const bool changed = f.error != 0 ? f.error != e.error
                                          : e.error != 0 || changed_by_time_size_or_inode(
                                                                e.seen, fine_status_of(f.fresh));
        return !changed || changes.push_back(f);
    }

    bool look_at_every_path() noexcept
    {
        for (std::uint32_t slot = 0; slot < entries.size(); ++slot)
            if (!look_at(slot))
                return false;
        return true;
    }

    // Reads every pending event, and notes in woken the slots they concern;
    // true in all where every path must be looked at.
    void take_events(bool &all) noexcept
    {
        char *buffer = events.get();
        while (inotify) {
            const ssize_t got = ::read(inotify.get(), buffer, events_size);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return;
            for (ssize_t at = 0; at < got;) {
                inotify_event event;
                std::memcpy(&event, buffer + at, sizeof event);
                const char *name = buffer + at + sizeof event;
                at += static_cast<ssize_t>(sizeof event + event.len);
                if (event.mask & IN_Q_OVERFLOW) {
                    all = true;
                    continue;
                }
                const auto note = [&](std::uint32_t slot) {
                    if (!woken.push_back(slot))
                        all = true;
                    return true;
                };
                if (event.len != 0)
                    wakes.each(key(key_of::name, std::string_view(name), event.wd),
                               note);
                wakes.each(key(key_of::self, {}, event.wd), note);
                // The directory is gone, or its file system unmounted: no
                // event will tell of its files again.
                if (event.mask & IN_IGNORED) {
                    give_up({"a watched directory is gone"});
                    all = true;
                    return;
                }
            }
        }
    }

    // Looks at what the events read name, or at every path. False with
    // ENOMEM.
    bool look_at_woken(bool all) noexcept
    {
        if (all)
            return look_at_every_path();
        std::sort(woken.begin(), woken.end());
        const std::uint32_t *last = std::unique(woken.begin(), woken.end());
        for (const std::uint32_t *slot = woken.begin(); slot != last; ++slot)
            if (!look_at(*slot))
                return false;
        return true;
    }

    // Sleeps until events come, a stop, the poll interval where the waiter
    // polls, or the deadline (-1: none). 1: stopped; 0: time up; 2: look
    // (in all: at every path); -1: ppoll() failed.
    int sleep(std::int64_t deadline, bool &all) noexcept
    {
        std::int64_t left = -1;
        if (deadline >= 0)
            left = std::max<std::int64_t>(deadline - now_ms(), 0);
        const bool polls = !inotify;
        const bool cut = polls && left >= 0 && left < interval_ms;
        const std::int64_t sleep_ms = polls && !cut ? interval_ms : left;
        const timespec limit = timespec_of_ms(sleep_ms);
        pollfd ready[2] = {{stops.get(), POLLIN, 0}, {inotify.get(), POLLIN, 0}};
        const int got = ::ppoll(ready, polls ? 1 : 2, sleep_ms < 0 ? nullptr : &limit, nullptr);
        if (got < 0)
            return errno == EINTR ? 2 : -1;
        if (ready[0].revents & POLLIN) {
            std::uint64_t count;
            while (::read(stops.get(), &count, sizeof count) < 0 && errno == EINTR) {
            }
            return 1;
        }
        if (got == 0 && (!polls || cut))
            return 0;
        if (polls) {
            all = true;
            return 2;
        }
        take_events(all);
        return 2;
    }

    // The changes as one block: the array, then the paths. Each change is
    // stored as it is handed out.
    quillet_change *hand_out(std::size_t &count) noexcept
    {
        count = 0;
        if (changes.empty())
            return nullptr;
        std::sort(changes.begin(), changes.end(),
                  [](const found &a, const found &b) { return a.slot < b.slot; });
        std::size_t size = changes.size() * sizeof(quillet_change);
        for (const found &f : changes)
            size += std::strlen(entries[f.slot].path) + 1;
        auto *block = static_cast<quillet_change *>(allocate(size));
        if (!block)
            return nullptr;
        char *text = reinterpret_cast<char *>(block + changes.size());
        for (const found &f : changes) {
            entry &e = entries[f.slot];
            const std::size_t n = std::strlen(e.path) + 1;
            std::memcpy(text, e.path, n);
            quillet_change &c = block[count++];
            c.path = text;
            text += n;
            c.error = f.error;
            c.kind = f.error == 0 ? QUILLET_CHANGE_MODIFIED
                                  : is_removal(f.error) ? QUILLET_CHANGE_REMOVED
                                                                 : QUILLET_CHANGE_UNREADABLE;
            e.error = f.error;
            if (f.error == 0)
                e.seen = fine_status_of(f.fresh);
            // Where a link leads may have changed with it.
            if (e.link && f.error == 0)
                (void)follow_link(f.slot);
        }
        changes.clear();
        return block;
    }

    int wait(long timeout_ms, quillet_change **out, std::size_t *count) noexcept
    {
        *out = nullptr;
        *count = 0;
        const std::int64_t deadline = timeout_ms < 0 ? -1 : now_ms() + timeout_ms;
        changes.clear();
        bool all = look_at_all;
        // Paths added from a status of the caller's are looked at first.
        int got = all || !woken.empty() ? 2 : sleep(deadline, all);
        for (; got == 2; got = sleep(deadline, all)) {
            const bool looked = look_at_woken(all);
            woken.clear();
            all = false;
            if (!looked) {
                look_at_all = true;
                return -1;
            }
            look_at_all = false;
            if (!changes.empty())
                break;
            if (deadline >= 0 && now_ms() >= deadline) {
                got = 0;
                break;
            }
        }
        if (got < 0) {
            look_at_all = true;
            return -1;
        }
        if (got == 1) {
            changes.clear();
            return 1;
        }
        *out = hand_out(*count);
        if (!*out && !changes.empty()) {
            changes.clear();
            look_at_all = true;
            return -1;
        }
        return 0;
    }
};

waiter *of(quillet_waiter *w) noexcept
{
    return reinterpret_cast<waiter *>(w);
}

} // namespace quillet

extern "C" {

quillet_waiter *quillet_waiter_new(long poll_interval_ms)
{
    if (poll_interval_ms < 1) {
        errno = EINVAL;
        return nullptr;
    }
    quillet::malloc_ptr<void> memory(quillet::allocate(sizeof(quillet::waiter)));
    quillet::malloc_ptr<char> events(
        static_cast<char *>(quillet::allocate(quillet::waiter::events_size)));
    if (!memory || !events)
        return nullptr;
    quillet::unique_fd stops(quillet::above_stdio(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)));
    if (!stops)
        return nullptr;
    auto *w = new (memory.release()) quillet::waiter;
    w->interval_ms = poll_interval_ms;
    w->events = std::move(events);
    w->stops = std::move(stops);
    // A waiter that polls is no failure: the caller's errno stays.
    const quillet::errno_guard keep;
    w->inotify.reset(quillet::above_stdio(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)));
    if (!w->inotify)
        w->give_up({"cannot start inotify: ", std::strerror(errno)});
    return reinterpret_cast<quillet_waiter *>(w);
}

void quillet_waiter_free(quillet_waiter *w)
{
    if (!w)
        return;
    const quillet::errno_guard keep;
    quillet::of(w)->~waiter();
    std::free(w);
}

int quillet_waiter_add(quillet_waiter *w, const char *path)
{
    return quillet::of(w)->add(path, nullptr);
}

int quillet_waiter_add_all(quillet_waiter *w, const char *const *paths, size_t count,
                           size_t *added)
{
    std::size_t done = 0;
    const int result = quillet::of(w)->add_each(
        count, [paths](std::size_t i) { return paths[i]; },
        [](std::size_t) -> const struct stat * { return nullptr; }, done);
    if (added)
        *added = done;
    return result;
}

int quillet_waiter_add_monitor(quillet_waiter *w, const monitor *m, size_t *added)
{
    std::size_t done = 0;
    const monitor_entry *entries = m->entries;
    const int result = quillet::of(w)->add_each(
        static_cast<std::size_t>(std::max(m->count, 0)),
        [entries](std::size_t i) { return entries[i].path; },
        [entries](std::size_t i) { return &entries[i].status; }, done);
    if (added)
        *added = done;
    return result;
}

int quillet_waiter_add_since(quillet_waiter *w, const char *path, const struct stat *seen)
{
    return quillet::of(w)->add(path, seen);
}

int quillet_waiter_set_poll_interval(quillet_waiter *w, long poll_interval_ms)
{
    if (poll_interval_ms < 1) {
        errno = EINVAL;
        return -1;
    }
    quillet::of(w)->interval_ms = poll_interval_ms;
    return 0;
}

void quillet_waiter_remove(quillet_waiter *w, const char *path)
{
    quillet::waiter *self = quillet::of(w);
    const std::uint32_t slot = self->slot_of(path);
    if (slot != quillet::no_slot)
        self->free_slot(slot);
}

int quillet_waiter_wait(quillet_waiter *w, long timeout_ms, quillet_change **changes,
                        size_t *count)
{
    return quillet::of(w)->wait(timeout_ms, changes, count);
}

void quillet_waiter_stop(quillet_waiter *w)
{
    const int saved = errno;
    const std::uint64_t one = 1;
    // A full counter (2^64 - 2 stops unread) is stopped already.
    while (::write(quillet::of(w)->stops.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
    errno = saved;
}

const char *quillet_waiter_why_polling(const quillet_waiter *w)
{
    return quillet::of(const_cast<quillet_waiter *>(w))->why_polling.get();
}

} // extern "C"
