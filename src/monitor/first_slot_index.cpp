#include "first_slot_index.h"

#include <cstdint>
#include <cstring>

namespace quillet {

namespace {

// FNV-1a: cheap next to the stat() that follows each lookup, and good enough
// that equal hashes are rare between different paths.
std::uint64_t hash_path(const char *path) noexcept
{
    std::uint64_t h = 14695981039346656037u;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(path); *p; ++p) {
        h ^= *p;
        h *= 1099511628211u;
    }
    return h;
}

} // namespace

bool first_slot_index::reserve(int count) noexcept
{
    // At most half full, so that probe runs stay short.
    std::size_t wanted = 2 * static_cast<std::size_t>(count);
    std::size_t size = 16;
    while (size < wanted) {
        if (size > SIZE_MAX / 2 / sizeof(bucket)) {
            errno = ENOMEM;
            return false;
        }
        size *= 2;
    }
    buckets_.reset(static_cast<bucket *>(allocate(size * sizeof(bucket))));
    if (!buckets_)
        return false;
    // All bytes 0xff: every slot -1, every bucket empty.
    std::memset(static_cast<void *>(buckets_.get()), 0xff, size * sizeof(bucket));
    mask_ = size - 1;
    return true;
}

int first_slot_index::first_slot_with_path(const monitor_entry *entries, int slot) noexcept
{
    const char *path = entries[slot].path;
    std::uint64_t h = hash_path(path);
    auto tag = static_cast<std::uint32_t>(h >> 32);
    bucket *table = buckets_.get();
    for (std::size_t i = static_cast<std::size_t>(h) & mask_;; i = (i + 1) & mask_) {
        bucket &b = table[i];
        if (b.slot < 0) {
            b = bucket{tag, slot};
            return slot;
        }
        if (b.tag == tag && std::strcmp(entries[b.slot].path, path) == 0)
            return b.slot;
    }
}

} // namespace quillet
