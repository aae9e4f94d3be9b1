// What the parts of the library add to the monitor table of quillet.h.
#ifndef QUILLET_MONITOR_MONITOR_TABLE_H
#define QUILLET_MONITOR_MONITOR_TABLE_H

#include "quillet.h"

namespace quillet {

// Grows m's array to room for capacity entries where it has less; false
// with ENOMEM, m as it was.
bool reserve_entries(monitor &m, int capacity) noexcept;

} // namespace quillet

#endif
