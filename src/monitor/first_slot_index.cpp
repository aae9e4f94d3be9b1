#include "first_slot_index.h"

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

} // namespace

bool first_slot_index::reserve(const monitor_entry *entries, int count) noexcept
{
    const errno_guard keep;
    // At most half full, so that probe runs stay short.
    std::size_t wanted = 2 * static_cast<std::size_t>(count);
    std::size_t size = 16;
    while (size < wanted) {
        if (size > SIZE_MAX / 2 / sizeof(bucket))
            return false;
        size *= 2;
    }
    buckets_.reset(static_cast<bucket *>(allocate(size * sizeof(bucket))));
    if (!buckets_)
        return false;
    // All bytes 0xff: every slot -1, every bucket empty.
    std::memset(static_cast<void *>(buckets_.get()), 0xff, size * sizeof(bucket));
    mask_ = size - 1;
    entries_ = entries;
    count_ = count;
    if (count > 0)
        next_hash_ = hash_path(entries[0].path);
    return true;
}

int first_slot_index::first_slot_with_path(int slot) noexcept
{
    std::uint64_t h = next_hash_;
    // A large table's buckets are rarely in the cache. Hashing the next
    // slot's path one call early lets the load of its bucket start now and
    // overlap with this probe and the caller's stat(), instead of stalling
    // the next call.
    if (slot + 1 < count_) {
        next_hash_ = hash_path(entries_[slot + 1].path);
        __builtin_prefetch(bucket_of(next_hash_), 1);
    }

    const char *path = entries_[slot].path;
    auto tag = static_cast<std::uint32_t>(h >> 32);
    bucket *table = buckets_.get();
    for (std::size_t i = static_cast<std::size_t>(h) & mask_;; i = (i + 1) & mask_) {
        bucket &b = table[i];
        if (b.slot < 0) {
            b = bucket{tag, slot};
            return slot;
        }
        if (b.tag == tag && std::strcmp(entries_[b.slot].path, path) == 0)
            return b.slot;
    }
}

} // namespace quillet
