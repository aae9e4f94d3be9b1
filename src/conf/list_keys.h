// The keys of a conf list, each found at its first entry: the one that
// get_conf() finds and set_conf() changes.
#ifndef QUILLET_CONF_LIST_KEYS_H
#define QUILLET_CONF_LIST_KEYS_H

#include "conf/conf_list.h"
#include "first_texts.h"

#include <string_view>

namespace quillet {

struct key_at {
    const conf_entry *list;
    const char *operator()(std::size_t at) const noexcept { return list[at].key; }
};

// The index of the keys of the entries before the one that ends list,
// filled as first_of() is asked of each entry in turn (or at once by
// index_all()).
class list_keys : public first_texts<key_at> {
public:
    explicit list_keys(const conf_entry *list) noexcept
        : first_texts(entries_in(list), key_at{list}), list_(list)
    {
    }

    // Whether the index has its buckets; else false with errno ENOMEM, for
    // the callers that fail rather than search the earlier keys one by one.
    bool ready() const noexcept
    {
        if (!indexed())
            errno = ENOMEM;
        return indexed();
    }

    void index_all() noexcept
    {
        for (std::size_t at = 0; at < size(); ++at)
            (void)first_of(at);
    }

    // The first entry with key among those indexed, or null.
    const conf_entry *first_with(std::string_view key) const noexcept
    {
        const std::size_t at = find(key);
        return at == npos ? nullptr : &list_[at];
    }

    // Whether the entry at, indexed, is the first of its key.
    bool is_first(std::size_t at) const noexcept { return first_with(list_[at].key) == &list_[at]; }

private:
    const conf_entry *list_;
};

} // namespace quillet

#endif
