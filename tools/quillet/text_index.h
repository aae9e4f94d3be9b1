// An index of texts that the caller keeps, each with a number: one probe
// into a flat table of eight-byte buckets instead of a node allocated for
// each text, for the watch's hundreds of thousands of paths.
#ifndef QUILLET_TOOLS_TEXT_INDEX_H
#define QUILLET_TOOLS_TEXT_INDEX_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace quillet::cli {

class text_index {
public:
    static constexpr std::size_t none = static_cast<std::size_t>(-1);

    // The number of the text equal to text, or none.
    std::size_t find(std::string_view text) const noexcept
    {
        if (table_.empty())
            return none;
        const std::size_t hash = std::hash<std::string_view>{}(text);
        for (std::size_t at = hash & mask();; at = (at + 1) & mask()) {
            const bucket &b = table_[at];
            if (b.entry == empty)
                return none;
            if (b.check == check_of(hash) && entries_[b.entry].text == text)
                return entries_[b.entry].number;
        }
    }

    // The number of the text equal to text when there is one; else adds
    // text (which must outlive the index) with number and returns none.
    // At most UINT32_MAX - 1 texts.
    std::size_t find_or_add(std::string_view text, std::size_t number)
    {
        if (2 * (entries_.size() + 1) > table_.size())
            rebuild(table_.empty() ? 16 : 2 * table_.size());
        const std::size_t hash = std::hash<std::string_view>{}(text);
        for (std::size_t at = hash & mask();; at = (at + 1) & mask()) {
            bucket &b = table_[at];
            if (b.entry == empty) {
                b = bucket{check_of(hash), static_cast<std::uint32_t>(entries_.size())};
                entries_.push_back({text, number, hash});
                return none;
            }
            if (b.check == check_of(hash) && entries_[b.entry].text == text)
                return entries_[b.entry].number;
        }
    }

    // Makes room for texts in all without growing again.
    void reserve(std::size_t texts)
    {
        std::size_t size = 16;
        while (size < 2 * texts)
            size *= 2;
        if (size > table_.size())
            rebuild(size);
        entries_.reserve(texts);
    }

private:
    static constexpr std::uint32_t empty = UINT32_MAX;

    // The hash's high bits, which the bucket's place does not tell, so that
    // a text is compared only where they agree.
    static std::uint32_t check_of(std::size_t hash) noexcept
    {
        return static_cast<std::uint32_t>(static_cast<std::uint64_t>(hash) >> 32);
    }

    struct bucket {
        std::uint32_t check = 0;
        std::uint32_t entry = empty;
    };
    struct entry_of_text {
        std::string_view text;
        std::size_t number;
        std::size_t hash;
    };

    std::size_t mask() const noexcept { return table_.size() - 1; }

    void rebuild(std::size_t size)
    {
        table_.assign(size, bucket{});
        for (std::size_t i = 0; i < entries_.size(); ++i) {
            std::size_t at = entries_[i].hash & mask();
            while (table_[at].entry != empty)
                at = (at + 1) & mask();
            table_[at] = bucket{check_of(entries_[i].hash), static_cast<std::uint32_t>(i)};
        }
    }

    std::vector<bucket> table_; // at most half full; its size a power of two
    std::vector<entry_of_text> entries_;
};

} // namespace quillet::cli

#endif
