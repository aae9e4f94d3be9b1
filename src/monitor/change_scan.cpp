// The scan of a monitor's entries, each path tested once.
#include "change_scan.h"

#include "first_texts.h"

namespace quillet {

void scan_first_entries(monitor &m, entry_visitor visit, void *context) noexcept
{
    // The index reads paths through this pointer during the scan, so visit must not add or delete
    // entries.
    const monitor_entry *entries = m.entries;
    first_texts seen(static_cast<std::size_t>(m.count > 0 ? m.count : 0),
                     [entries](std::size_t slot) { return entries[slot].path; });
    for (int slot = 0; slot < m.count; ++slot) {
        // Asked before stat(), so a path whose first entry fails is not retried at a later
        // duplicate.
        if (seen.seen_before(static_cast<std::size_t>(slot)))
            continue;
        monitor_entry &entry = m.entries[slot];
        struct stat fresh;
        if (::stat(entry.path, &fresh) != 0)
            continue;
        // The entry is the table's own, so visit can update its snapshot.
        if (!visit(context, entry, fresh))
            return;
    }
}

} // namespace quillet
