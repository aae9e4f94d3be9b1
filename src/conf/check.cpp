// What quillet_extra.h tells of a text or a list before it is written or
// read: where the reading ends, and the first entry of a list that would not
// read back as it stands. The rules are those of piece.h.
#include "quillet_extra.h"

#include "conf/piece.h"
#include "grown_tables.h"
#include "internal.h"
#include "monitor/change_scan.h"

namespace quillet {

namespace {

static_assert(static_cast<int>(unkept::empty_key) == QUILLET_UNKEPT_EMPTY_KEY &&
              static_cast<int>(unkept::edge_tab) == QUILLET_UNKEPT_EDGE_TAB &&
              static_cast<int>(unkept::byte_order_mark) == QUILLET_UNKEPT_BYTE_ORDER_MARK);

// Whether an entry before at holds key, where the entries' keys before at
// are in keys by their hash. False with ENOMEM in failed.
bool key_seen_before(key_table &keys, const conf_entry *list, std::size_t at, bool &failed) noexcept
{
    const std::string_view key = list[at].key;
    const std::uint64_t h = hash_bytes(key.data(), key.size());
    bool seen = false;
    keys.each(h, [&](std::uint32_t earlier) {
        seen = key == list[earlier].key;
        return !seen;
    });
    if (!seen && !keys.add(h, static_cast<std::uint32_t>(at)))
        failed = true;
    return seen;
}

} // namespace

} // namespace quillet

extern "C" {

const char *quillet_unkept_clause(int reason)
{
    return quillet::unkept_clause(static_cast<quillet::unkept>(reason));
}

int quillet_list_unkept(const conf_entry *list, size_t *entry, int *in_value)
{
    *entry = 0;
    *in_value = 0;
    if (!list)
        return QUILLET_KEPT;
    quillet::key_table keys;
    for (std::size_t at = 0; list[at].key && list[at].value; ++at) {
        bool value = false;
        quillet::unkept why = quillet::why_entry_unkept(list[at].key, list[at].value, value);
        bool failed = false;
        if (why == quillet::unkept::kept && at < UINT32_MAX &&
            quillet::key_seen_before(keys, list, at, failed))
            why = quillet::unkept::repeated_key;
        if (failed)
            return -1;
        if (why != quillet::unkept::kept) {
            *entry = at;
            *in_value = value;
            return static_cast<int>(why);
        }
    }
    return QUILLET_KEPT;
}

int quillet_reading_end(const char *text, size_t size, size_t *line, size_t *column)
{
    *line = 0;
    *column = 0;
    quillet::text_walk walk({text, size});
    while (const quillet::placed_piece *p = walk.next()) {
        if (p->what.kind != quillet::piece_kind::end)
            continue;
        *line = p->line;
        *column = p->column;
        return 1;
    }
    return 0;
}

} // extern "C"
