// One pass over a monitor's entries that tests each watched file once, as
// repeated check_events() calls would test it: in slot order, and where
// several entries hold one path, only the first of them.
#ifndef QUILLET_MONITOR_CHANGE_SCAN_H
#define QUILLET_MONITOR_CHANGE_SCAN_H

#include "internal.h"

#include <sys/stat.h>

namespace quillet {

// Returns false to end the scan.
using entry_visitor = bool (*)(void *context, monitor_entry &entry,
                               const struct stat &fresh) noexcept;

// Calls visit(context, entry, fresh) for each entry in use, in slot order,
// whose path no earlier entry holds and whose stat() succeeds (the others
// are passed over), with the fresh status; stops as soon as visit returns
// false. The cost is linear in the entries visited; where memory for the
// index of paths runs out, earlier entries are searched one by one instead
// (errno is kept).
void scan_first_entries(monitor &m, entry_visitor visit, void *context) noexcept;

// The same with any callable visit(monitor_entry &, const struct stat &).
template <class Visit>
void scan_first_entries(monitor &m, Visit visit) noexcept
{
    scan_first_entries(
        m,
        [](void *context, monitor_entry &entry, const struct stat &fresh) noexcept -> bool {
            return (*static_cast<Visit *>(context))(entry, fresh);
        },
        &visit);
}

} // namespace quillet

#endif
