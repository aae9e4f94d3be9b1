// Many paths watched at once, and the entries a poll tests: the first entry
// of each path.
#include "quillet_extra.h"

#include "first_texts.h"
#include "internal.h"
#include "monitor/monitor_table.h"

#include <algorithm>
#include <climits>

namespace {

// The paths of the entries a monitor had, then the paths given after them.
// The entries are read through the monitor, whose array may move.
struct path_at {
    const monitor *m;
    std::size_t had;
    const char *const *paths;
    const char *operator()(std::size_t at) const noexcept
    {
        return at < had ? m->entries[at].path : paths[at - had];
    }
};

// The paths before the first null one.
std::size_t paths_before_null(const char *const *paths, std::size_t count) noexcept
{
    std::size_t at = 0;
    while (at < count && paths[at])
        ++at;
    return at;
}

// Removes the entries from slot from on, and frees their paths.
void drop_entries_from(monitor &m, int from) noexcept
{
    for (int slot = from; slot < m.count; ++slot) {
        std::free(m.entries[slot].path);
        m.entries[slot] = monitor_entry{};
    }
    m.count = from;
}

} // namespace

extern "C" {

int quillet_monitor_files(monitor *m, const char *const *paths, size_t count, size_t *failed)
{
    *failed = 0;
    const int had = m->count;
    const std::size_t named = paths_before_null(paths, count);
    // Room for every path at once, where there is: add_entry() would grow
    // the array by ten slots at a time. Where there is not, add_entry()
    // finds out, at the path where it does.
    {
        const quillet::errno_guard keep;
        const std::size_t room = std::min<std::size_t>(named, static_cast<std::size_t>(INT_MAX - had));
        (void)quillet::reserve_entries(*m, had + static_cast<int>(room));
    }
    // The appended entries are looked up by the caller's paths, which equal
    // their copies: the index stays right as the array moves.
    quillet::first_texts seen(static_cast<std::size_t>(had) + named, path_at{m, static_cast<std::size_t>(had), paths});
    for (int slot = 0; slot < had; ++slot)
        (void)seen.first_of(static_cast<std::size_t>(slot));
    for (std::size_t at = 0; at < count; ++at) {
        if (at == named) {
            errno = EINVAL;
            *failed = at;
            drop_entries_from(*m, had);
            return -1;
        }
        if (seen.seen_before(static_cast<std::size_t>(had) + at))
            continue;
        struct stat status;
        monitor_entry *entry = nullptr;
        if (::stat(paths[at], &status) != 0 || !(entry = add_entry(m, paths[at]))) {
            *failed = at;
            const quillet::errno_guard keep;
            drop_entries_from(*m, had);
            return -1;
        }
        entry->status = status;
    }
    return 0;
}

int quillet_monitor_first_slots(const monitor *m, int *slots)
{
    const monitor_entry *entries = m->entries;
    quillet::first_texts seen(static_cast<std::size_t>(m->count > 0 ? m->count : 0),
                              [entries](std::size_t slot) { return entries[slot].path; });
    int found = 0;
    for (int slot = 0; slot < m->count; ++slot) {
        if (!seen.seen_before(static_cast<std::size_t>(slot)))
            slots[found++] = slot;
    }
    return found;
}

} // extern "C"
