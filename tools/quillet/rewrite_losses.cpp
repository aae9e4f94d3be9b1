// Finding what writing a configuration file back would lose. The old text and
// the text write_conf() makes of its list are cut into the pieces the reader
// takes, by the library's own rules, and compared piece by piece: a piece of
// the old text that the new one holds at the same place survives.
#include "rewrite_losses.h"

#include "conf/piece.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <unistd.h>

using quillet::piece;
using quillet::piece_kind;

namespace {

constexpr int losses_shown = 10;
constexpr std::size_t quote_max = 60;

struct free_deleter {
    void operator()(void *p) const noexcept { std::free(p); }
};
using malloc_ptr = std::unique_ptr<char, free_deleter>;

// Closes a descriptor, keeping errno as it was.
struct fd_closer {
    int fd;
    ~fd_closer()
    {
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }
};

} // namespace

int read_whole_file(const char *path, struct text *out)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    const fd_closer closer{fd};
    std::size_t size = 0, capacity = 4096;
    malloc_ptr data(static_cast<char *>(std::malloc(capacity)));
    for (;;) {
        if (!data) {
            errno = ENOMEM;
            return -1;
        }
        if (size == capacity) {
            auto *grown = static_cast<char *>(std::realloc(data.get(), capacity * 2));
            if (!grown) {
                errno = ENOMEM;
                return -1;
            }
            data.release();
            data.reset(grown);
            capacity *= 2;
        }
        const ssize_t n = ::read(fd, data.get() + size, capacity - size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        size += static_cast<std::size_t>(n);
    }
    out->data = data.release();
    out->size = size;
    return 0;
}

int render_list(const conf_entry *list, struct text *bytes, conf_entry **back)
{
    const char *dir = std::getenv("TMPDIR");
    if (!dir || !*dir)
        dir = "/tmp";
    const std::size_t length = std::strlen(dir) + sizeof "/quillet-set-XXXXXX";
    malloc_ptr path(static_cast<char *>(std::malloc(length)));
    if (!path) {
        errno = ENOMEM;
        return -1;
    }
    std::snprintf(path.get(), length, "%s/quillet-set-XXXXXX", dir);
    const int fd = ::mkstemp(path.get());
    if (fd < 0)
        return -1;
    ::close(fd);
    int result = write_conf(path.get(), list);
    if (result == 0)
        result = read_whole_file(path.get(), bytes);
    if (result == 0 && back) {
        *back = read_conf(nullptr, path.get());
        if (!*back) {
            std::free(bytes->data);
            result = -1;
        }
    }
    const int saved = errno;
    ::unlink(path.get());
    errno = saved;
    return result;
}

namespace {

// A text in single quotes, with control bytes escaped and cut after
// quote_max bytes.
class quoted {
public:
    explicit quoted(std::string_view s) noexcept
    {
        char *o = out_;
        *o++ = '\'';
        for (std::size_t i = 0; i < s.size() && i < quote_max; ++i) {
            const auto c = static_cast<unsigned char>(s[i]);
            if (c == '\r')
                o += std::sprintf(o, "\\r");
            else if (c == '\t')
                o += std::sprintf(o, "\\t");
            else if (c == '\n')
                o += std::sprintf(o, "\\n");
            else if (c < 32 || c == 127)
                o += std::sprintf(o, "\\x%02x", c);
            else
                *o++ = static_cast<char>(c);
        }
        *o++ = '\'';
        if (s.size() > quote_max)
            o += std::sprintf(o, "...");
        *o = '\0';
    }

    const char *c_str() const noexcept { return out_; }

private:
    char out_[quote_max * 4 + 8];
};

__attribute__((format(printf, 2, 3))) void note(loss_report *r, const char *fmt, ...)
{
    if (r->count == 0)
        std::fprintf(stderr, "quillet %s: writing %s back would lose text:\n", r->cmd, r->file);
    if (r->count++ >= losses_shown)
        return;
    va_list ap;
    va_start(ap, fmt);
    std::fputs("  ", stderr);
    std::vfprintf(stderr, fmt, ap);
    std::fputc('\n', stderr);
    va_end(ap);
}

// The pieces of a whole text, with the place where each begins.
class piece_walk {
public:
    explicit piece_walk(const struct text *t) noexcept : text_(t->data, t->size) {}

    // The next piece, or false at the end of the text.
    bool next(piece &p) noexcept
    {
        if (at_ == text_.size())
            return false;
        p = quillet::cut_piece(rest(), true);
        line_ = next_line_;
        column_ = next_column_;
        at_ += p.size;
        if (text_[at_ - 1] == '\n') {
            ++next_line_;
            next_column_ = 0;
        } else {
            next_column_ += p.size;
        }
        return true;
    }

    // The bytes of the piece that next() gave last, its line feed included,
    // and those from its start to the end of the text.
    std::string_view bytes_of(const piece &p) const noexcept
    {
        return {text_.data() + at_ - p.size, p.size};
    }
    std::string_view from_piece(const piece &p) const noexcept
    {
        return {text_.data() + at_ - p.size, text_.size() - at_ + p.size};
    }
    // The bytes after it.
    std::string_view rest() const noexcept { return {text_.data() + at_, text_.size() - at_}; }

    // Goes on past the pieces that begin in the first size bytes from the
    // start of p, the piece that next() gave last.
    void skip_past(const piece &p, std::size_t size) noexcept
    {
        const std::size_t end = at_ - p.size + size;
        piece skipped;
        while (at_ < end && next(skipped)) {
        }
    }

    // Where the piece that next() gave last begins: its line, from 1, and
    // its offset in that line.
    std::size_t line() const noexcept { return line_; }
    std::size_t column() const noexcept { return column_; }

private:
    std::string_view text_;
    std::size_t at_ = 0;
    std::size_t line_ = 1, column_ = 0;
    std::size_t next_line_ = 1, next_column_ = 0;
};

// The bytes without their line feed.
std::string_view shown(std::string_view bytes) noexcept
{
    if (!bytes.empty() && bytes.back() == '\n')
        bytes.remove_suffix(1);
    return bytes;
}

// The lines of text, a last one without line feed included.
std::size_t count_lines(std::string_view text) noexcept
{
    std::size_t n = 0;
    for (char c : text)
        n += c == '\n' ? 1 : 0;
    if (!text.empty() && text.back() != '\n')
        ++n;
    return n;
}

// The rest of the piece's own line goes with it, then every line after.
void note_piece_end(loss_report *r, const piece_walk &old, std::string_view bytes,
                    const char *where)
{
    std::string_view after = old.rest();
    if (bytes.back() != '\n') {
        const std::size_t line_feed = after.find('\n');
        after.remove_prefix(line_feed == std::string_view::npos ? after.size() : line_feed + 1);
    }
    const std::size_t more = count_lines(after);
    const quoted q(shown(bytes));
    if (more == 0)
        note(r,
             "%s: %s is no \"key = value\" line: it ends the reading and "
             "would be dropped",
             where, q.c_str());
    else
        note(r,
             "%s: %s is no \"key = value\" line: it ends the reading, and "
             "it and the %zu line%s after it would be dropped",
             where, q.c_str(), more, more == 1 ? "" : "s");
}

} // namespace

void close_report(const struct loss_report *r)
{
    if (r->count > losses_shown)
        std::fprintf(stderr, "  and %d more\n", r->count - losses_shown);
}

void report_text_losses(struct loss_report *r, const struct text *old_text,
                        const struct text *canonical, size_t exempt)
{
    piece_walk old(old_text);
    std::string_view written(canonical->data, canonical->size);
    std::size_t entry = 0;
    piece p;
    while (old.next(p)) {
        char where[64];
        if (old.column() == 0)
            std::snprintf(where, sizeof where, "line %zu", old.line());
        else
            std::snprintf(where, sizeof where, "line %zu from byte %zu", old.line(),
                          old.column() + 1);
        const std::string_view bytes = old.bytes_of(p);
        switch (p.kind) {
        case piece_kind::empty_line:
            note(r, "%s: the empty line would be dropped", where);
            break;
        case piece_kind::comment:
            note(r, "%s: the comment %s would be dropped", where, quoted(shown(bytes)).c_str());
            break;
        case piece_kind::end:
            note_piece_end(r, old, bytes, where);
            return;
        case piece_kind::partial: // not of a whole text
            return;
        case piece_kind::entry: {
            if (written.empty()) {
                // Cannot happen: write_conf() writes a line per entry.
                note(r, "%s: %s would not be written back", where, quoted(shown(bytes)).c_str());
                return;
            }
            const std::size_t line_feed = written.find('\n');
            const std::string_view line(written.data(), line_feed == std::string_view::npos
                                                            ? written.size()
                                                            : line_feed + 1);
            written.remove_prefix(line.size());
            // The same bytes give the same pieces: a written line longer than
            // a piece survives when the old text goes on as it does.
            const bool same = old.from_piece(p).starts_with(line);
            if (same)
                old.skip_past(p, line.size());
            // A last line without its line feed gets one; nothing is lost.
            const bool only_line_end =
                old.rest().empty() && line.size() == bytes.size() + 1 && line.starts_with(bytes);
            if (entry != exempt && !same && !only_line_end)
                note(r, "%s: %s would be written as %s", where, quoted(shown(bytes)).c_str(),
                     quoted(shown(line)).c_str());
            ++entry;
            break;
        }
        }
    }
}

namespace {

std::size_t count_entries(const conf_entry *list)
{
    std::size_t n = 0;
    while (list && list[n].key && list[n].value)
        ++n;
    return n;
}

bool same_entry(const conf_entry &a, const conf_entry &b)
{
    return std::strcmp(a.key, b.key) == 0 && std::strcmp(a.value, b.value) == 0;
}

// "key = value" of an entry, quoted.
quoted quote_entry(const conf_entry &e)
{
    char line[quote_max + 1];
    std::size_t n = 0;
    for (std::string_view part : {std::string_view(e.key), std::string_view(" = "),
                                  std::string_view(e.value)}) {
        for (std::size_t i = 0; i < part.size() && n < sizeof line; ++i)
            line[n++] = part[i];
    }
    return quoted({line, n});
}

} // namespace

void report_read_back(struct loss_report *r, const conf_entry *wanted, const conf_entry *back)
{
    const std::size_t nw = count_entries(wanted), nb = count_entries(back);
    std::size_t i = 0, j = 0;
    while (i < nw && j < nb) {
        if (same_entry(wanted[i], back[j])) {
            ++i, ++j;
        } else if (i + 1 < nw && same_entry(wanted[i + 1], back[j])) {
            note(r, "the entry %s would not read back", quote_entry(wanted[i]).c_str());
            ++i;
        } else if (j + 1 < nb && same_entry(wanted[i], back[j + 1])) {
            note(r, "the file would read back with the entry %s in addition",
                 quote_entry(back[j]).c_str());
            ++j;
        } else {
            note(r, "the entry %s would read back as %s", quote_entry(wanted[i]).c_str(),
                 quote_entry(back[j]).c_str());
            ++i, ++j;
        }
    }
    for (; i < nw; ++i)
        note(r, "the entry %s would not read back", quote_entry(wanted[i]).c_str());
    for (; j < nb; ++j)
        note(r, "the file would read back with the entry %s in addition",
             quote_entry(back[j]).c_str());
}

size_t entry_texts_limit(void) { return quillet::entry_texts_max; }
