// Two growable tables in malloc()ed memory, for the parts of the library
// that keep sets of their own: the library links no C++ runtime, so neither
// std::vector nor std::unordered_map, whose allocations and failures go
// through it.
#ifndef QUILLET_GROWN_TABLES_H
#define QUILLET_GROWN_TABLES_H

#include "internal.h"

#include <cstdint>
#include <type_traits>

namespace quillet {

// An array of trivially copyable items that doubles as it fills. Growing
// fails with ENOMEM and leaves the items as they were.
template <class T>
class grown_array {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    grown_array() noexcept = default;
    grown_array(const grown_array &) = delete;
    grown_array &operator=(const grown_array &) = delete;

    bool push_back(const T &item) noexcept
    {
        if (size_ == capacity_ && !reserve(capacity_ == 0 ? 16 : 2 * capacity_))
            return false;
        items_.get()[size_++] = item;
        return true;
    }

    // Room for count items in all.
    bool reserve(std::size_t count) noexcept
    {
        if (count <= capacity_)
            return true;
        if (count > SIZE_MAX / sizeof(T)) {
            errno = ENOMEM;
            return false;
        }
        auto *grown = static_cast<T *>(reallocate(items_.get(), count * sizeof(T)));
        if (!grown)
            return false;
        (void)items_.release();
        items_.reset(grown);
        capacity_ = count;
        return true;
    }

    void clear() noexcept { size_ = 0; }
    T &operator[](std::size_t i) noexcept { return items_.get()[i]; }
    const T &operator[](std::size_t i) const noexcept { return items_.get()[i]; }
    T *begin() noexcept { return items_.get(); }
    T *end() noexcept { return items_.get() + size_; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

private:
    malloc_ptr<T> items_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// A multimap from 64-bit keys (hashes) to 32-bit values, in one
// flat table probed linearly: one probe per lookup for hundreds of
// thousands of keys, where a node a key would cost an allocation each. A
// key may hold several values; a pair is held once. Its users hash what
// they look up and check what they find, or can bear a value that another
// key of the same hash brings.
class key_table {
public:
    key_table() noexcept = default;
    key_table(const key_table &) = delete;
    key_table &operator=(const key_table &) = delete;

    // Adds the pair unless it is held already; false with ENOMEM.
    bool add(std::uint64_t key, std::uint32_t value) noexcept
    {
        if (2 * (used_ + removed_ + 1) > size_ && !rebuild(used_ + 1))
            return false;
        bucket *free = nullptr;
        for (std::size_t at = key & mask();; at = (at + 1) & mask()) {
            bucket &b = buckets_.get()[at];
            if (b.state == bucket::empty) {
                if (!free)
                    free = &b;
                break;
            }
            if (b.state == bucket::removed) {
                if (!free)
                    free = &b;
            } else if (b.key == key && b.value == value) {
                return true;
            }
        }
        if (free->state == bucket::removed)
            --removed_;
        *free = bucket{key, value, bucket::used};
        ++used_;
        return true;
    }

    // Removes the pair where it is held.
    void remove(std::uint64_t key, std::uint32_t value) noexcept
    {
        if (size_ == 0)
            return;
        for (std::size_t at = key & mask();; at = (at + 1) & mask()) {
            bucket &b = buckets_.get()[at];
            if (b.state == bucket::empty)
                return;
            if (b.state == bucket::used && b.key == key && b.value == value) {
                b.state = bucket::removed;
                --used_;
                ++removed_;
                return;
            }
        }
    }

    // Room for count pairs more without a rebuild, for a caller that adds
    // many at once: one rebuild instead of one at each doubling. False with
    // ENOMEM.
    bool reserve(std::size_t count) noexcept
    {
        if (count > SIZE_MAX / 8 - used_) {
            errno = ENOMEM;
            return false;
        }
        if (2 * (used_ + removed_ + count) <= size_)
            return true;
        // Half full once they are all in, not a quarter as a rebuild by
        // add() leaves it: the pairs to come are known, and a smaller
        // table misses the cache less.
        return rebuild((used_ + count + 1) / 2);
    }

    // Starts loading the bucket where key is looked for into the cache, for
    // an add() or each() of it a little later: a large table's buckets are
    // rarely in the cache, and the load then overlaps with the caller's
    // work in between.
    void prefetch(std::uint64_t key) const noexcept
    {
        if (size_ != 0)
            __builtin_prefetch(&buckets_.get()[key & mask()], 1);
    }

    // Calls visit(value) for each value of key; visit returns false to stop.
    template <class Visit>
    void each(std::uint64_t key, Visit visit) const noexcept
    {
        if (size_ == 0)
            return;
        for (std::size_t at = key & mask();; at = (at + 1) & mask()) {
            const bucket &b = buckets_.get()[at];
            if (b.state == bucket::empty)
                return;
            if (b.state == bucket::used && b.key == key && !visit(b.value))
                return;
        }
    }

private:
    struct bucket {
        enum : std::uint32_t { empty, used, removed };
        std::uint64_t key;
        std::uint32_t value;
        std::uint32_t state;
    };

    std::size_t mask() const noexcept { return size_ - 1; }

    // A table of the pairs held, without the removed ones, where held pairs
    // fill at most a quarter of it.
    bool rebuild(std::size_t held) noexcept
    {
        std::size_t size = 16;
        while (size < 4 * held)
            size *= 2;
        malloc_ptr<bucket> grown(static_cast<bucket *>(allocate_zeroed(size, sizeof(bucket))));
        if (!grown)
            return false;
        for (std::size_t i = 0; i < size_; ++i) {
            const bucket &b = buckets_.get()[i];
            if (b.state != bucket::used)
                continue;
            std::size_t at = b.key & (size - 1);
            while (grown.get()[at].state != bucket::empty)
                at = (at + 1) & (size - 1);
            grown.get()[at] = b;
        }
        buckets_ = std::move(grown);
        size_ = size;
        removed_ = 0;
        return true;
    }

    malloc_ptr<bucket> buckets_; // zeroed: every bucket empty
    std::size_t size_ = 0;       // a power of two, or 0
    std::size_t used_ = 0;
    std::size_t removed_ = 0;
};

} // namespace quillet

#endif
