// What quillet_extra.h tells of a text or a list before it is written or
// read: where the reading ends, and the first entry of a list that would not
// read back as it stands. The rules are those of piece.h.
#include "quillet_extra.h"

#include "conf/list_keys.h"
#include "conf/piece.h"
#include "first_texts.h"
#include "grown_tables.h"
#include "internal.h"
#include "text/preproc.h"

#include <algorithm>

namespace quillet {

namespace {

static_assert(static_cast<int>(unkept::empty_key) == QUILLET_UNKEPT_EMPTY_KEY &&
              static_cast<int>(unkept::edge_tab) == QUILLET_UNKEPT_EDGE_TAB &&
              static_cast<int>(unkept::byte_order_mark) == QUILLET_UNKEPT_BYTE_ORDER_MARK);

// The bytes of a piece without its line feed.
std::string_view line_text(const placed_piece &p) noexcept
{
    const std::string_view bytes = p.what.bytes();
    return {bytes.data(), bytes.size() - (bytes.ends_with('\n') ? 1 : 0)};
}

// Why the quotes of a value do not read as its author would expect, or
// kept: a pair of the same quote character around the whole value is fine.
unkept why_quotes(std::string_view raw) noexcept
{
    // As the reader sees it before removing its quotes: up to a carriage
    // return, without the spaces at its edges.
    const std::string_view value = strip_view(raw);
    const bool paired = is_quote_pair(value);
    const std::string_view inside =
        paired ? std::string_view(value.data() + 1, value.size() - 2) : value;
    if (std::any_of(inside.begin(), inside.end(), is_quote))
        return unkept::quote;
    if (paired && (inside.starts_with(' ') || inside.ends_with(' ')))
        return unkept::spaces_in_quotes;
    return unkept::kept;
}

// The check of one text: each finding goes to the caller's function as it
// is made.
class text_check {
public:
    text_check(std::string_view text, quillet_finding_fn fn, void *context) noexcept
        : text_(text), fn_(fn), context_(context)
    {
    }
    text_check(const text_check &) = delete;
    text_check &operator=(const text_check &) = delete;
    ~text_check()
    {
        for (key_seen &k : keys_)
            std::free(k.copy);
    }

    // The number of findings, or -1 with ENOMEM.
    long run() noexcept
    {
        if (starts_with_byte_order_mark(text_)) {
            quillet_finding f = at(1, 0);
            f.kind = QUILLET_FOUND_UNKEPT;
            f.unkept = static_cast<int>(unkept::byte_order_mark);
            if (!found(f))
                return count_;
        }
        text_walk walk(text_);
        while (const placed_piece *p = walk.next()) {
            if (!note_cut(*p))
                break;
            if (p->what.kind == piece_kind::entry && !judge(*p))
                break;
            if (p->what.kind == piece_kind::end) {
                note_end(*p);
                break;
            }
        }
        return failed_ ? -1 : count_;
    }

private:
    // Where a key was first set: its cleaned text, a copy where the
    // reader changes more of it than the spaces at its edges.
    struct key_seen {
        const char *key;
        std::size_t size;
        std::size_t line;
        char *copy;
    };

    quillet_finding at(std::size_t line, std::size_t column) const noexcept
    {
        quillet_finding f{};
        f.line = line;
        f.column = column;
        return f;
    }

    // Hands f on; false once the caller asked to stop.
    bool found(const quillet_finding &f) noexcept
    {
        ++count_;
        return fn_(&f, context_) == 0;
    }

    bool note_cut(const placed_piece &p) noexcept
    {
        const std::string_view after(text_.data() + p.offset + p.what.size,
                                     text_.size() - p.offset - p.what.size);
        if (p.column != 0 || !line_goes_on(p.what, after))
            return true;
        const std::size_t lf = std::min(text_.find('\n', p.offset), text_.size());
        quillet_finding f = at(p.line, 0);
        f.kind = QUILLET_FOUND_CUT;
        f.bytes = text_.data() + p.offset;
        f.size = lf - p.offset;
        return found(f);
    }

    bool unkept_in(const placed_piece &p, unkept why, bool in_value) noexcept
    {
        quillet_finding f = entry_finding(p);
        f.kind = QUILLET_FOUND_UNKEPT;
        f.unkept = static_cast<int>(why);
        f.in_value = in_value;
        return found(f);
    }

    quillet_finding entry_finding(const placed_piece &p) const noexcept
    {
        quillet_finding f = at(p.line, p.column);
        f.bytes = p.what.text.data();
        f.size = line_text(p).size();
        f.key = p.what.key().data();
        f.key_size = p.what.key().size();
        f.value = p.what.value().data();
        f.value_size = p.what.value().size();
        return f;
    }

    // The reasons of one side of an entry's '=', in the order the command
    // gives them: a carriage return, the quotes, a tab at an edge.
    bool judge_side(const placed_piece &p, std::string_view raw, bool is_value) noexcept
    {
        const std::size_t cr = raw.find('\r');
        // A carriage return at the end of the value is a CRLF line end.
        if (cr != std::string_view::npos && !(is_value && cr + 1 == raw.size()) &&
            !unkept_in(p, unkept::carriage_return, is_value))
            return false;
        const unkept quotes = is_value ? why_quotes(raw)
                              : std::any_of(raw.begin(), raw.end(), is_quote) ? unkept::quote
                                                                              : unkept::kept;
        if (quotes != unkept::kept && !unkept_in(p, quotes, is_value))
            return false;
        return !has_edge_tab(raw) || unkept_in(p, unkept::edge_tab, is_value);
    }

    // Whether what the reader keeps of raw begins or ends with a tab; only
    // a text with a tab is cleaned to tell.
    bool has_edge_tab(std::string_view raw) noexcept
    {
        if (raw.find('\t') == std::string_view::npos)
            return false;
        const malloc_ptr<char> read(preproc_copy(raw, text_kind::any));
        if (!read) {
            failed_ = true;
            return false;
        }
        const std::string_view kept = read.get();
        return kept.starts_with('\t') || kept.ends_with('\t');
    }

    // False when the caller asked to stop, or memory ran out (failed_).
    bool judge(const placed_piece &p) noexcept
    {
        if (!judge_side(p, p.what.key(), false) || !judge_side(p, p.what.value(), true))
            return false;
        // The text ends at a NUL byte, which can only stand after the '='.
        if (p.what.text.size() < line_text(p).size() && !unkept_in(p, unkept::nul_byte, true))
            return false;
        return note_key(p);
    }

    // Notes where the key of p was first set, or that it was set before.
    bool note_key(const placed_piece &p) noexcept
    {
        const std::string_view raw = strip_view(p.what.key());
        malloc_ptr<char> copy;
        std::string_view key = raw;
        if (!preproc_gives(p.what.key(), raw, p.what.key_kind)) {
            copy.reset(preproc_copy(p.what.key(), p.what.key_kind));
            if (!copy) {
                failed_ = true;
                return false;
            }
            key = copy.get();
        }
        const std::uint64_t h = hash_bytes(key.data(), key.size());
        std::size_t first = 0;
        keys_by_hash_.each(h, [&](std::uint32_t i) {
            if (key != std::string_view(keys_[i].key, keys_[i].size))
                return true;
            first = keys_[i].line;
            return false;
        });
        if (first != 0) {
            quillet_finding f = entry_finding(p);
            f.kind = QUILLET_FOUND_SET_AGAIN;
            f.first_line = first;
            return found(f);
        }
        if (keys_.size() >= UINT32_MAX ||
            !keys_.push_back({key.data(), key.size(), p.line, copy.get()})) {
            failed_ = true;
            return false;
        }
        (void)copy.release();
        if (!keys_by_hash_.add(h, static_cast<std::uint32_t>(keys_.size() - 1))) {
            failed_ = true;
            return false;
        }
        return true;
    }

    // The piece that ends the reading, and each line after it.
    void note_end(const placed_piece &p) noexcept
    {
        quillet_finding f = at(p.line, p.column);
        f.kind = QUILLET_FOUND_READING_ENDS;
        f.bytes = p.what.text.data();
        f.size = line_text(p).size();
        if (!found(f))
            return;
        const std::size_t lf = text_.find('\n', p.offset);
        if (lf == std::string_view::npos)
            return;
        std::size_t line = p.line + 1;
        for (std::size_t offset = lf + 1; offset < text_.size(); ++line) {
            const std::size_t end = std::min(text_.find('\n', offset), text_.size());
            quillet_finding unread = at(line, 0);
            unread.kind = QUILLET_FOUND_NOT_READ;
            unread.first_line = p.line;
            unread.bytes = text_.data() + offset;
            unread.size = end - offset;
            if (!found(unread))
                return;
            offset = end + 1;
        }
    }

    std::string_view text_;
    quillet_finding_fn fn_;
    void *context_;
    long count_ = 0;
    bool failed_ = false;
    grown_array<key_seen> keys_;
    key_table keys_by_hash_;
};

} // namespace

} // namespace quillet

extern "C" {

long quillet_check_text(const char *text, size_t size, quillet_finding_fn fn, void *context)
{
    quillet::text_check check({text, size}, fn, context);
    return check.run();
}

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
    quillet::list_keys keys(list);
    if (!keys.ready())
        return -1;
    for (std::size_t at = 0; at < keys.size(); ++at) {
        bool value = false;
        quillet::unkept why = quillet::why_entry_unkept(list[at].key, list[at].value, value);
        if (why == quillet::unkept::kept && keys.seen_before(at))
            why = quillet::unkept::repeated_key;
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
