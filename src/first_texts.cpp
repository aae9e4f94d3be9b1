// The hash of the tables of texts, and the buckets of the index of the
// first of equal texts.
#include "first_texts.h"

#include <sys/mman.h>

namespace quillet {

// Eight bytes at a step: the hash runs once per entry and call, next to one
// stat() each, and a byte-at-a-time hash of a typical path already costs a
// tenth of that stat(). Good enough that equal hashes are rare between
// different texts; the texts are the caller's own, so no one plays it.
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

// Below this a table is zeroed by calloc() at a cost next to nothing.
constexpr std::size_t mapped_table_min = 1024 * 1024;

} // namespace

text_buckets::text_buckets(std::size_t count) noexcept
{
    if (count > max_count)
        return;
    std::size_t size = inline_buckets;
    while (size < count + count / 2)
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
    // Huge pages where the system gives them on request: the probes land
    // anywhere in the table, and each page of it the TLB has to look up
    // costs next to a stat() that flushed it.
    ::madvise(mapped, size * sizeof(bucket), MADV_HUGEPAGE);
    buckets_ = static_cast<bucket *>(mapped);
    mapped_size_ = size * sizeof(bucket);
}

text_buckets::~text_buckets()
{
    if (mapped_size_ != 0) {
        const errno_guard keep;
        ::munmap(buckets_, mapped_size_);
    }
}

} // namespace quillet
