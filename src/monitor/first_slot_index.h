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
    // Makes room for the count entries in use at entries. False when the
    // table cannot be allocated; errno is kept either way, since the caller
    // then does without the index.
    bool reserve(const monitor_entry *entries, int count) noexcept;

    // The lowest slot whose path equals the path of slot. Slots must be
    // asked for in increasing order, each once, starting at 0 with no gap:
    // the index knows only the slots asked for so far.
    int first_slot_with_path(int slot) noexcept;

private:
    struct bucket {
        std::uint32_t tag; // the hash bits that did not pick the bucket
        int slot;          // -1 when the bucket is empty
    };

    bucket *bucket_of(std::uint64_t hash) const noexcept
    {
        return &buckets_.get()[static_cast<std::size_t>(hash) & mask_];
    }

    malloc_ptr<bucket> buckets_;
    std::size_t mask_ = 0;
    const monitor_entry *entries_ = nullptr;
    int count_ = 0;
    std::uint64_t next_hash_ = 0; // the hash of the slot asked for next
};

} // namespace quillet

#endif
