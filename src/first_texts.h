// The first of equal texts: of the texts of a table (the keys of a list,
// the paths of a monitor), the first one of each text is the one that
// counts. One index over a table of texts found by their place, sized at
// the start and filled in one pass, tells of each text which earlier one
// is equal to it.
#ifndef QUILLET_FIRST_TEXTS_H
#define QUILLET_FIRST_TEXTS_H

#include "internal.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace quillet {

// A hash of size bytes at data, for the tables of paths, keys and names.
std::uint64_t hash_bytes(const char *data, std::size_t size) noexcept;

// The zeroed buckets of an index of count texts, at most two thirds full,
// of eight bytes each: at most 24 bytes a text, where a table grown as the
// pass goes would hold its old and new buckets at once. A large one is a
// mapping of its own, whose pages the kernel zeroes as they are first
// touched, so that a pass that stops early costs no more than it visited:
// at most one page zeroed per text, a huge page of 2 MiB where the system
// gives them (tables of about 90,000 texts and more). A block of the heap,
// which the allocator may hand out again, would have to be zeroed whole.
class text_buckets {
public:
    // All zero when empty, as the kernel hands out a mapping's pages.
    struct bucket {
        std::uint32_t check = 0;       // the hash's high half
        std::uint32_t index_after = 0; // the text's index + 1; 0: the bucket is empty
    };

    // The most texts an index takes: the buckets hold an index + 1 in 32 bits.
    static constexpr std::size_t max_count = UINT32_MAX - 1;

    // Buckets for count texts, 0 too; none (get() null) where memory runs
    // out or count passes max_count. errno is kept.
    explicit text_buckets(std::size_t count) noexcept;
    text_buckets(const text_buckets &) = delete;
    text_buckets &operator=(const text_buckets &) = delete;
    ~text_buckets();

    bucket *get() const noexcept { return buckets_; }
    std::size_t mask() const noexcept { return mask_; }

private:
    static constexpr std::size_t inline_buckets = 64;

    std::array<bucket, inline_buckets> first_;
    malloc_ptr<bucket> owned_;
    bucket *buckets_ = nullptr;
    std::size_t mapped_size_ = 0;
    std::size_t mask_ = 0;
};

// The index of the count texts that text_at(i) gives for i below count
// (NUL-terminated, none null), each looked at in its turn, from index 0 up:
// first_of(i) tells which earlier text is equal to text i, and notes text
// i where none is, for those after it and for find(). Linear in the texts,
// with no allocation but the buckets. Without them (memory ran out), the
// earlier texts are searched one by one: slower, never wrong; a caller
// that would rather fail asks indexed().
template <class TextAt>
class first_texts {
public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    first_texts(std::size_t count, TextAt text_at) noexcept
        : text_at_(text_at), count_(count), buckets_(count)
    {
        if (count > 0)
            next_hash_ = hash_of(text_at_(0));
    }
    first_texts(const first_texts &) = delete;
    first_texts &operator=(const first_texts &) = delete;

    // Whether the index has its buckets: false where memory ran out.
    bool indexed() const noexcept { return buckets_.get() != nullptr; }

    // The texts of the table.
    std::size_t size() const noexcept { return count_; }

    // The index of the first text equal to text i: i itself, now noted,
    // where no text below i is. Called for each i below count in turn, once.
    std::size_t first_of(std::size_t i) noexcept
    {
        const std::uint64_t h = next_hash_;
        bucket *const buckets = buckets_.get();
        // A large table's buckets are rarely in the cache. Hashing the next
        // text one call early lets the load of its bucket start now and
        // overlap with this probe and the caller's work on text i (a
        // stat(), a copy), instead of stalling the next call.
        if (i + 1 < count_) {
            next_hash_ = hash_of(text_at_(i + 1));
            if (buckets)
                __builtin_prefetch(&buckets[static_cast<std::size_t>(next_hash_) & buckets_.mask()], 1);
        }
        noted_ = i + 1;
        if (!buckets)
            return searched_first(i, text_at_(i));
        const char *text = text_at_(i);
        const auto check = static_cast<std::uint32_t>(h >> 32);
        for (std::size_t at = static_cast<std::size_t>(h) & buckets_.mask();;
             at = (at + 1) & buckets_.mask()) {
            bucket &b = buckets[at];
            if (b.index_after == 0) {
                b = bucket{check, static_cast<std::uint32_t>(i) + 1};
                return i;
            }
            if (b.check == check && std::strcmp(text_at_(b.index_after - 1), text) == 0)
                return b.index_after - 1;
        }
    }

    // Whether a text below i is equal to text i; first_of(i) != i.
    bool seen_before(std::size_t i) noexcept { return first_of(i) != i; }

    // The index of the first text equal to text among those looked at so
    // far, or npos.
    std::size_t find(std::string_view text) const noexcept
    {
        const bucket *const buckets = buckets_.get();
        if (!buckets) {
            for (std::size_t i = 0; i < noted_; ++i)
                if (text == text_at_(i))
                    return i;
            return npos;
        }
        const std::uint64_t h = hash_bytes(text.data(), text.size());
        const auto check = static_cast<std::uint32_t>(h >> 32);
        for (std::size_t at = static_cast<std::size_t>(h) & buckets_.mask();;
             at = (at + 1) & buckets_.mask()) {
            const bucket &b = buckets[at];
            if (b.index_after == 0)
                return npos;
            if (b.check == check && text == text_at_(b.index_after - 1))
                return b.index_after - 1;
        }
    }

private:
    using bucket = text_buckets::bucket;

    static std::uint64_t hash_of(const char *text) noexcept
    {
        return hash_bytes(text, std::strlen(text));
    }

    std::size_t searched_first(std::size_t i, const char *text) const noexcept
    {
        for (std::size_t earlier = 0; earlier < i; ++earlier)
            if (std::strcmp(text_at_(earlier), text) == 0)
                return earlier;
        return i;
    }

    TextAt text_at_;
    std::size_t count_;
    std::size_t noted_ = 0;       // the texts looked at so far
    std::uint64_t next_hash_ = 0; // the hash of the text asked for next
    text_buckets buckets_;
};

} // namespace quillet

#endif
