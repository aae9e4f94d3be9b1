// The scan of a monitor's entries, and the index of the paths it has seen.
#include "change_scan.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <sys/mman.h>

namespace quillet {

// Eight bytes at a step: the hash runs once per entry and call, next to one
// stat() each, and a byte-at-a-time hash of a typical path already costs a
// tenth of that stat(). Good enough that equal hashes are rare between
// different paths; the paths are the caller's own, so no one plays it.
std::uint64_t hash_bytes(const char *path, std::size_t len) noexcept
{
    constexpr std::uint64_t k = 0x9e3779b97f4a7c15u;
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

namespace {

std::uint64_t hash_path(const char *path) noexcept
{
    return hash_bytes(path, std::strlen(path));
}

// The paths of the slots visited so far, so that a slot whose path an
// earlier slot holds is passed over without a search from slot 0. The table
// is made once for every slot, at most two thirds full, of eight-byte
// buckets: at most 24 bytes a slot, where a table grown as the scan goes
// would hold its old and new buckets at once. A large one is a mapping of
// its own, whose pages the kernel zeroes as they are first touched, so that
// a scan that stops early costs no more than it visited (check_events()
// stays linear in the slots it tests): at most one page zeroed per slot
// visited, a huge page of 2 MiB where the system gives them (tables of
// about 90,000 slots and more). A block of the heap, which the allocator
// may hand out again, would have to be zeroed whole.
class seen_paths {
public:
    seen_paths(const monitor_entry *entries, int count) noexcept
        : entries_(entries), count_(count)
    {
        if (count <= 0)
            return;
        next_hash_ = hash_path(entries[0].path);
        std::size_t size = inline_buckets;
        const auto slots = static_cast<std::size_t>(count);
        while (size < slots + slots / 2)
            size *= 2;
        mask_ = size - 1;
        if (size == inline_buckets) {
            first_.fill(bucket{});
            buckets_ = first_.data();
            return;
        }
        const errno_guard keep;
        if (size * sizeof(bucket) < mapped_table_min) {
            owned_.reset(static_cast<bucket *>(allocate_zeroed(size, sizeof(bucket))));
            buckets_ = owned_.get();
            return;
        }
        void *mapped = ::mmap(nullptr, size * sizeof(bucket), PROT_READ | PROT_WRITE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (mapped == MAP_FAILED)
            return;
        // Huge pages where the system gives them on request: the probes
        // land anywhere in the table, and each page of it the TLB has to
        // look up costs next to a stat() that flushed it.
        ::madvise(mapped, size * sizeof(bucket), MADV_HUGEPAGE);
        buckets_ = static_cast<bucket *>(mapped);
        mapped_size_ = size * sizeof(bucket);
    }
    seen_paths(const seen_paths &) = delete;
    seen_paths &operator=(const seen_paths &) = delete;
    ~seen_paths()
    {
        if (mapped_size_ != 0) {
            const errno_guard keep;
            ::munmap(buckets_, mapped_size_);
        }
    }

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
        if (!buckets_)
            return searched_before(slot);
        const char *path = entries_[slot].path;
        const auto check = static_cast<std::uint32_t>(h >> 32);
        for (std::size_t i = static_cast<std::size_t>(h) & mask_;; i = (i + 1) & mask_) {
            bucket &b = buckets_[i];
            if (b.slot_after == 0) {
                b = bucket{check, static_cast<std::uint32_t>(slot) + 1};
                return false;
            }
            if (b.check == check && std::strcmp(entries_[b.slot_after - 1].path, path) == 0)
                return true;
        }
    }

private:
    // All zero when empty, as the kernel hands out a mapping's pages.
    struct bucket {
        std::uint32_t check = 0;      // the hash's high half
        std::uint32_t slot_after = 0; // the slot + 1; 0: the bucket is empty
    };
    static constexpr std::size_t inline_buckets = 64;
    // Below this a table is zeroed by calloc() at a cost next to nothing.
    static constexpr std::size_t mapped_table_min = 1024 * 1024;

    // Without memory for the table, the earlier slots are searched one by
    // one: slower, never wrong.
    bool searched_before(int slot) const noexcept
    {
        for (int earlier = 0; earlier < slot; ++earlier) {
            if (std::strcmp(entries_[earlier].path, entries_[slot].path) == 0)
                return true;
        }
        return false;
    }

    const monitor_entry *entries_;
    int count_;
    std::uint64_t next_hash_ = 0; // the hash of the slot asked for next
    std::array<bucket, inline_buckets> first_;
    malloc_ptr<bucket> owned_;
    bucket *buckets_ = nullptr;
    std::size_t mapped_size_ = 0;
    std::size_t mask_ = 0;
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
