// A per-call index from path to the first slot that holds it, which lets
// check_events() test the entry find_entry() would find without a linear
// search per entry.
#ifndef QUILLET_MONITOR_FIRST_SLOT_INDEX_H
#define QUILLET_MONITOR_FIRST_SLOT_INDEX_H

#include <cstddef>
#include <cstdint>

#include "internal.h"

namespace quillet {

class first_slot_index {
public:
    // Makes room for count slots. False, with errno ENOMEM, when the table
    // cannot be allocated.
    bool reserve(int count) noexcept;

    // The lowest slot whose path equals the path of slot, among the slots
    // given so far and slot itself. Slots must be given in increasing order,
    // each once, starting at 0 with no gap, so that "first so far" is "first".
    int first_slot_with_path(const monitor_entry *entries, int slot) noexcept;

private:
    struct bucket {
        std::uint32_t tag; // the hash bits that did not pick the bucket
        int slot;          // -1 when the bucket is empty
    };

    malloc_ptr<bucket> buckets_;
    std::size_t mask_ = 0;
};

} // namespace quillet

#endif
