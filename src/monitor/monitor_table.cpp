// The monitor table: a growable array of watched-file entries whose slot
// count always holds a zero end marker.
#include "quillet.h"
#include "internal.h"
#include "monitor/monitor_table.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <type_traits>

using namespace quillet;

// Callers read these records' fields directly, from C as well.
static_assert(std::is_standard_layout_v<monitor>);
static_assert(std::is_standard_layout_v<monitor_entry>);
static_assert(std::is_trivially_copyable_v<monitor_entry>);

namespace {

// The array grows by a fixed step, not by doubling.
constexpr int growth_step = 10;

// capacity + 1 slots, computed in size_t so that INT_MAX does not overflow.
std::size_t slot_count(int capacity) noexcept
{
    return static_cast<std::size_t>(capacity) + 1;
}

// Makes room for one more entry when every slot before the end marker is in
// use.
bool make_room(monitor &m) noexcept
{
    if (m.count < m.capacity)
        return true;
    if (m.capacity > INT_MAX - growth_step) {
        errno = EOVERFLOW;
        return false;
    }
    return reserve_entries(m, m.capacity + growth_step);
}

} // namespace

// On failure nothing has changed: realloc() leaves the old array in place,
// and capacity is raised only once the new array is there.
bool quillet::reserve_entries(monitor &m, int capacity) noexcept
{
    if (capacity <= m.capacity)
        return true;
    auto *grown = static_cast<monitor_entry *>(
        reallocate(m.entries, slot_count(capacity) * sizeof(monitor_entry)));
    if (!grown)
        return false;
    // The slots from the old end on are free and must be zero.
    std::size_t kept = slot_count(m.capacity);
    std::memset(static_cast<void *>(grown + kept), 0,
                (slot_count(capacity) - kept) * sizeof(monitor_entry));
    m.entries = grown;
    m.capacity = capacity;
    return true;
}

extern "C" {

monitor *init_monitor(int capacity)
{
    if (capacity < 0) {
        errno = EINVAL;
        return nullptr;
    }
    malloc_ptr<monitor> m(static_cast<monitor *>(allocate(sizeof(monitor))));
    if (!m)
        return nullptr;
    m->entries = static_cast<monitor_entry *>(
        allocate_zeroed(slot_count(capacity), sizeof(monitor_entry)));
    if (!m->entries)
        return nullptr;
    m->count = 0;
    m->capacity = capacity;
    return m.release();
}

void destroy_monitor(monitor *m)
{
    if (!m)
        return;
    for (int i = 0; i < m->count; ++i)
        std::free(m->entries[i].path);
    std::free(m->entries);
    std::free(m);
}

monitor_entry *add_entry(monitor *m, const char *path)
{
    // Copy first: once the array has grown, a failed copy could not undo it.
    malloc_ptr<char> copy(copy_text(path));
    if (!copy || !make_room(*m))
        return nullptr;
    // The free slot's status is already all zero: no snapshot is taken.
    monitor_entry *entry = &m->entries[m->count];
    entry->path = copy.release();
    ++m->count;
    return entry;
}

void del_entry(monitor *m, monitor_entry *entry)
{
    std::free(entry->path);
    // Move the later entries and the end marker down one slot; the slot the
    // end marker leaves was free, hence already zero.
    monitor_entry *end_marker = &m->entries[m->count];
    std::memmove(static_cast<void *>(entry), entry + 1,
                 static_cast<std::size_t>(end_marker - entry) * sizeof(monitor_entry));
    --m->count;
}

monitor_entry *find_entry(monitor *m, const char *path)
{
    if (!m->entries)
        return nullptr;
    // The walk ends at the end marker, whatever count says.
    for (monitor_entry *e = m->entries; e->path; ++e) {
        if (std::strcmp(e->path, path) == 0)
            return e;
    }
    return nullptr;
}

} // extern "C"
