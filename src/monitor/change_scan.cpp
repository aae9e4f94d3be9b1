// The scan of a monitor's entries, and the index of the paths it has seen.
#include "change_scan.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace quillet {

namespace {

// Eight bytes at a step: the hash runs once per entry and call, next to one
// stat() each, and a byte-at-a-time hash of a typical path already costs a
// tenth of that stat(). Good enough that equal hashes are rare between
// different paths; the paths are the caller's own, so no one plays it.
std::uint64_t hash_path(const char *path) noexcept
{
    constexpr std::uint64_t k = 0x9e3779b97f4a7c15u;
    std::size_t len = std::strlen(path);
    std::uint64_t h = len * k;
    std::uint64_t w;
    std::size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        std::memcpy(&w, path + i, 8);
        h = (h ^ w) * k;
        h ^= h >> 32;
    }
    if (i < len) {
        if (len >= 8) {
            // The last eight bytes, overlapping those already taken.
            std::memcpy(&w, path + len - 8, 8);
        } else {
            w = 0;
            std::memcpy(&w, path, len);
        }
        h = (h ^ w) * k;
    }
    // Final mix, so that the low bits, which pick the bucket, depend on all.
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdu;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53u;
    h ^= h >> 33;
    return h;
}

// The paths of the slots visited so far, so that a slot whose path an
// earlier slot holds is passed over without a search from slot 0. The
// table grows with the slots visited, so that a scan that stops early costs
// no more than it visited: check_events() stays linear in the slots it
// tests. Buckets keep the whole hash, so that growing moves them without
// reading a path again.
class seen_paths {
public:
    seen_paths(const monitor_entry *entries, int count) noexcept
        : entries_(entries), count_(count)
    {
        if (count > 0)
            next_hash_ = hash_path(entries[0].path);
    }
    seen_paths(const seen_paths &) = delete;
    seen_paths &operator=(const seen_paths &) = delete;

    // Whether a slot below slot holds slot's path, which is noted for the
    // slots after it. Slots come in increasing order, each once, from 0.
    bool seen_before(int slot) noexcept
    {
        const std::uint64_t h = next_hash_;
        // A large table's buckets are rarely in the cache. Hashing the next
        // slot's path one call early lets the load of its bucket start now
        // and overlap with this probe and the caller's stat(), instead of
        // stalling the next call.
        if (slot + 1 < count_) {
            next_hash_ = hash_path(entries_[slot + 1].path);
            if (buckets_)
                __builtin_prefetch(&buckets_[static_cast<std::size_t>(next_hash_) & mask_], 1);
        }
        if (!grow_if_half_full())
            return searched_before(slot);
        const char *path = entries_[slot].path;
        for (std::size_t i = static_cast<std::size_t>(h) & mask_;; i = (i + 1) & mask_) {
            bucket &b = buckets_[i];
            if (b.slot < 0) {
                b = bucket{h, slot};
                ++used_;
                return false;
            }
            if (b.hash == h && std::strcmp(entries_[b.slot].path, path) == 0)
                return true;
        }
    }

private:
    struct bucket {
        std::uint64_t hash;
        int slot; // -1 when the bucket is empty
    };
    static constexpr std::size_t inline_buckets = 32;
    // Each growth makes the table this many times larger, so that moving
    // the buckets costs a fraction of the inserts.
    static constexpr std::size_t growth = 8;

    // Without memory for a larger table, the earlier slots are searched one
    // by one: slower, never wrong. Slots noted in the table are all below.
    bool searched_before(int slot) const noexcept
    {
        for (int earlier = 0; earlier < slot; ++earlier) {
            if (std::strcmp(entries_[earlier].path, entries_[slot].path) == 0)
                return true;
        }
        return false;
    }

    static void clear(bucket *table, std::size_t size) noexcept
    {
        for (std::size_t i = 0; i < size; ++i)
            table[i].slot = -1;
    }

    // At most half full, so that probe runs stay short.
    bool grow_if_half_full() noexcept
    {
        if (failed_)
            return false;
        if (buckets_ == nullptr) {
            buckets_ = first_.data();
            mask_ = first_.size() - 1;
            clear(buckets_, first_.size());
        }
        const std::size_t size = mask_ + 1;
        if (2 * (used_ + 1) <= size)
            return true;
        const errno_guard keep;
        if (size > SIZE_MAX / growth / sizeof(bucket)) {
            failed_ = true;
            return false;
        }
        const std::size_t grown_size = growth * size;
        malloc_ptr<bucket> grown(static_cast<bucket *>(allocate(grown_size * sizeof(bucket))));
        if (!grown) {
            failed_ = true;
            return false;
        }
        bucket *table = grown.get();
        clear(table, grown_size);
        const std::size_t mask = grown_size - 1;
        for (std::size_t i = 0; i < size; ++i) {
            const bucket &b = buckets_[i];
            if (b.slot < 0)
                continue;
            std::size_t at = static_cast<std::size_t>(b.hash) & mask;
            while (table[at].slot >= 0)
                at = (at + 1) & mask;
            table[at] = b;
        }
        owned_ = std::move(grown);
        buckets_ = table;
        mask_ = mask;
        return true;
    }

    const monitor_entry *entries_;
    int count_;
    std::uint64_t next_hash_ = 0; // the hash of the slot asked for next
    std::array<bucket, inline_buckets> first_;
    malloc_ptr<bucket> owned_;
    bucket *buckets_ = nullptr;
    std::size_t mask_ = 0;
    std::size_t used_ = 0;
    bool failed_ = false;
};

} // namespace

void scan_first_entries(monitor &m, entry_visitor visit, void *context) noexcept
{
    seen_paths seen(m.entries, m.count);
    for (int slot = 0; slot < m.count; ++slot) {
        if (seen.seen_before(slot))
            continue;
        monitor_entry &entry = m.entries[slot];
        struct stat fresh;
        if (::stat(entry.path, &fresh) != 0)
            continue;
        if (!visit(context, entry, fresh))
            return;
    }
}

} // namespace quillet
