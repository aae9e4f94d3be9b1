// Reading a configuration file into a list, and writing a list back.
#include "quillet.h"
#include "internal.h"
#include "whole_file.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

// QUILLET_SCALAR_SCAN forces the portable scan, so that tests on x86-64
// cover it too.
#if defined(__SSE2__) && !defined(QUILLET_SCALAR_SCAN)
#define QUILLET_SSE2_SCAN 1
#include <emmintrin.h>
#endif

using namespace quillet;

namespace {

// The reader sorts lines in the pieces that fgets() with a 1024-byte buffer
// gives: at most 1023 bytes, up to and including a line feed.
constexpr std::size_t piece_max = 1023;
constexpr std::size_t block_size = 16 * 1024;

// The list while it is read: grown geometrically, freed whole unless handed
// out by finish().
class list_builder {
public:
    list_builder() = default;
    list_builder(const list_builder &) = delete;
    list_builder &operator=(const list_builder &) = delete;
    ~list_builder()
    {
        for (std::size_t i = 0; i < count_; ++i) {
            std::free(entries_[i].key);
            std::free(entries_[i].value);
        }
        std::free(entries_);
    }

    // Takes ownership of key and value, also when it fails.
    bool append(char *key, char *value) noexcept
    {
        malloc_ptr<char> k(key), v(value);
        if (!k || !v || !reserve(count_ + 2))
            return false;
        entries_[count_++] = conf_entry{k.release(), v.release()};
        return true;
    }

    // The list, terminated and shrunk to its exact size; null on ENOMEM.
    conf_entry *finish() noexcept
    {
        if (!reserve(count_ + 1))
            return nullptr;
        entries_[count_] = conf_entry{nullptr, nullptr};
        auto *exact = static_cast<conf_entry *>(
            std::realloc(entries_, (count_ + 1) * sizeof(conf_entry)));
        conf_entry *list = exact ? exact : entries_;
        entries_ = nullptr;
        count_ = 0;
        return list;
    }

private:
    bool reserve(std::size_t slots) noexcept
    {
        if (slots <= capacity_)
            return true;
        std::size_t grown = std::max<std::size_t>(16, capacity_ * 2);
        auto *moved = static_cast<conf_entry *>(
            std::realloc(entries_, grown * sizeof(conf_entry)));
        if (!moved) {
            errno = ENOMEM;
            return false;
        }
        entries_ = moved;
        capacity_ = grown;
        return true;
    }

    conf_entry *entries_ = nullptr;
    std::size_t count_ = 0;
    std::size_t capacity_ = 0;
};

// What the scan of a piece tells: its length, where its first "=" is, and
// which bytes that need more than the edge spaces cut the text on either
// side holds: quotes, or a carriage return or NUL that ends it. A line feed
// can only be the piece's last byte.
struct piece_layout {
    static constexpr unsigned has_quote = 1;
    static constexpr unsigned has_end = 2;

    std::size_t size = 0;
    std::size_t eq = std::string_view::npos;
    unsigned key_bytes = 0;
    unsigned value_bytes = 0;

    // Takes the masks of one step of the scan, bit i for byte offset + i.
    void add(unsigned equals, unsigned quotes, unsigned ends, std::size_t offset) noexcept
    {
        if (eq == std::string_view::npos && equals != 0) {
            unsigned at = static_cast<unsigned>(__builtin_ctz(equals));
            unsigned before = (1u << at) - 1u;
            eq = offset + at;
            key_bytes |= kinds(quotes & before, ends & before);
            value_bytes |= kinds(quotes & ~before, ends & ~before);
        } else if (eq == std::string_view::npos) {
            key_bytes |= kinds(quotes, ends);
        } else {
            value_bytes |= kinds(quotes, ends);
        }
    }

    static unsigned kinds(unsigned quotes, unsigned ends) noexcept
    {
        return (quotes != 0 ? has_quote : 0u) | (ends != 0 ? has_end : 0u);
    }

    static text_kind kind_of(unsigned bytes) noexcept
    {
        if (bytes & has_end)
            return text_kind::any;
        return bytes & has_quote ? text_kind::quoted : text_kind::plain;
    }
};

#if QUILLET_SSE2_SCAN
constexpr std::size_t scan_padding = 16;

// Looks for the end of the next piece in [start, start + span) and sorts its
// bytes on the way, sixteen at a time. It may read up to 15 bytes past the
// span, which the block buffer's padding keeps inside the allocation; the
// masks drop them. Returns whether a line feed ended the piece; if not, the
// layout covers the whole span.
bool scan_piece(const char *start, std::size_t span, piece_layout &layout) noexcept
{
    const __m128i newline = _mm_set1_epi8('\n');
    const __m128i equals = _mm_set1_epi8('=');
    const __m128i nul = _mm_setzero_si128();
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i dquote = _mm_set1_epi8('"');
    const __m128i squote = _mm_set1_epi8('\'');
    layout = piece_layout{};
    for (std::size_t i = 0; i < span; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(start + i));
        std::size_t left = span - i;
        unsigned valid = left >= 16 ? 0xffffu : (1u << left) - 1u;
        unsigned nl = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, newline))) & valid;
        if (nl != 0)
            valid &= (nl ^ (nl - 1u)); // up to and including the first line feed
        __m128i quotes = _mm_or_si128(_mm_cmpeq_epi8(v, dquote), _mm_cmpeq_epi8(v, squote));
        __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(v, nul), _mm_cmpeq_epi8(v, cr));
        layout.add(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, equals))) & valid,
                   static_cast<unsigned>(_mm_movemask_epi8(quotes)) & valid,
                   static_cast<unsigned>(_mm_movemask_epi8(ends)) & valid, i);
        if (nl != 0) {
            layout.size = i + static_cast<std::size_t>(__builtin_ctz(nl)) + 1;
            return true;
        }
    }
    layout.size = span;
    return false;
}
#else
constexpr std::size_t scan_padding = 0;

bool scan_piece(const char *start, std::size_t span, piece_layout &layout) noexcept
{
    layout = piece_layout{};
    for (std::size_t i = 0; i < span; ++i) {
        char c = start[i];
        if (c == '\n') {
            layout.size = i + 1;
            return true;
        }
        bool quote = c == '"' || c == '\'';
        bool end = c == '\0' || c == '\r';
        layout.add(c == '=' ? 1u : 0u, quote ? 1u : 0u, end ? 1u : 0u, i);
    }
    layout.size = span;
    return false;
}
#endif

// Reads a file in large blocks and cuts from them exactly the pieces that
// line-buffered reading would give, sorting each piece's bytes in the same
// scan that finds its end.
class piece_reader {
public:
    piece_reader(int fd, char *buffer) noexcept : fd_(fd), buf_(buffer) {}

    // The next piece and its layout, or false at the end of the file or on a
    // read error (then failed() tells, and errno says why).
    bool next(std::string_view &piece, piece_layout &layout) noexcept
    {
        for (;;) {
            std::size_t avail = end_ - pos_;
            bool ended = scan_piece(buf_ + pos_, std::min(avail, piece_max), layout);
            if (ended || avail >= piece_max || (at_end_ && avail > 0)) {
                piece = std::string_view(buf_ + pos_, layout.size);
                pos_ += layout.size;
                return true;
            }
            if (at_end_ || failed_)
                return false;
            refill();
        }
    }

    bool failed() const noexcept { return failed_; }

private:
    // Called with fewer than piece_max bytes unread, so there is always room.
    void refill() noexcept
    {
        std::size_t avail = end_ - pos_;
        std::memmove(buf_, buf_ + pos_, avail);
        pos_ = 0;
        end_ = avail;
        ssize_t n;
        do
            n = ::read(fd_, buf_ + end_, block_size - end_);
        while (n < 0 && errno == EINTR);
        if (n > 0)
            end_ += static_cast<std::size_t>(n);
        else if (n == 0)
            at_end_ = true;
        else
            failed_ = true;
    }

    int fd_;
    char *buf_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool at_end_ = false;
    bool failed_ = false;
};

enum class piece_kind { more, end, out_of_memory };

piece_kind read_piece(std::string_view piece, const piece_layout &layout,
                      list_builder &list) noexcept
{
    if (piece[0] == '\n' || piece[0] == '#')
        return piece_kind::more;
    if (layout.eq == std::string_view::npos)
        return piece_kind::end;
    // The text of a piece ends at a NUL byte, as in any C string: one before
    // the "=" leaves a text without "=". The value's copy stops at a NUL by
    // itself.
    std::string_view key(piece.data(), layout.eq);
    if ((layout.key_bytes & piece_layout::has_end) && key.find('\0') != std::string_view::npos)
        return piece_kind::end;
    std::string_view value(piece.data() + layout.eq + 1, piece.size() - layout.eq - 1);
    if (!(layout.value_bytes & piece_layout::has_end) && !value.empty() && value.back() == '\n')
        value.remove_suffix(1);

    char *k = preproc_copy(key, piece_layout::kind_of(layout.key_bytes));
    char *v = preproc_copy(value, piece_layout::kind_of(layout.value_bytes));
    return list.append(k, v) ? piece_kind::more : piece_kind::out_of_memory;
}

// The reader's block: a mapping of its own, not the caller's stack, which
// may be small (a thread's), and not the heap, where a block freed while the
// list lives on costs more in page faults than the whole scan. The mapping
// comes zeroed, so the scan's reads past the data see defined bytes.
class read_block {
public:
    static constexpr std::size_t size = block_size + scan_padding;

    read_block() noexcept
    {
        void *p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            errno = ENOMEM;
        else
            bytes_ = static_cast<char *>(p);
    }
    read_block(const read_block &) = delete;
    read_block &operator=(const read_block &) = delete;
    ~read_block()
    {
        if (bytes_) {
            errno_guard keep;
            ::munmap(bytes_, size);
        }
    }

    char *get() const noexcept { return bytes_; }

private:
    char *bytes_ = nullptr;
};

// The list of the open file, or null with errno set when memory runs out or
// a read fails: a list cut short, written back, would lose the rest.
conf_entry *read_open_file(int fd) noexcept
{
    read_block block;
    if (!block.get())
        return nullptr;
    list_builder list;
    piece_reader reader(fd, block.get());
    std::string_view piece;
    piece_layout layout;
    piece_kind kind = piece_kind::more;
    while (kind == piece_kind::more && reader.next(piece, layout))
        kind = read_piece(piece, layout, list);
    if (kind == piece_kind::out_of_memory || reader.failed())
        return nullptr;
    return list.finish();
}

// A directory opens for reading but is no file: it counts as one that cannot
// be opened (EISDIR), so that the fallback is tried.
int open_for_reading(const char *path) noexcept
{
    if (!path)
        return -1;
    unique_fd fd(open_above_stdio(path, O_RDONLY | O_CLOEXEC));
    struct stat status;
    if (fd && ::fstat(fd.get(), &status) == 0 && S_ISDIR(status.st_mode)) {
        errno = EISDIR;
        return -1;
    }
    return fd.release();
}

// The separator of an entry's line: " = " when "key = value\n" fits in one
// piece, else "=" when "key=value\n" fits in 1024 bytes, since the reader
// takes its first 1023 bytes whole and skips the lone line feed after them.
// Empty when neither fits: the reader would split the line.
std::string_view separator_for(std::size_t key_len, std::size_t value_len) noexcept
{
    std::size_t texts = key_len + value_len;
    if (texts + 4 <= piece_max)
        return " = ";
    if (texts + 2 <= piece_max + 1)
        return "=";
    return {};
}

bool every_line_fits(const conf_entry *list) noexcept
{
    for (const conf_entry *e = list; e && !ends_list(*e); ++e) {
        if (separator_for(std::strlen(e->key), std::strlen(e->value)).empty())
            return false;
    }
    return true;
}

bool put_entries(file_output &out, const void *context) noexcept
{
    for (auto *e = static_cast<const conf_entry *>(context); e && !ends_list(*e); ++e) {
        const std::string_view key = e->key;
        const std::string_view value = e->value;
        if (!out.put(key) || !out.put(separator_for(key.size(), value.size())) ||
            !out.put(value) || !out.put("\n"))
            return false;
    }
    return true;
}

} // namespace

extern "C" {

conf_entry *read_conf(const char *path, const char *fallback)
{
    if (!fallback) {
        errno = -EINVAL;
        return nullptr;
    }
    cancellation_off no_cancel;
    unique_fd fd(open_for_reading(path));
    if (!fd)
        fd.reset(open_for_reading(fallback));
    if (!fd)
        return nullptr;
    return read_open_file(fd.get());
}

int write_conf(const char *path, const conf_entry *list)
{
    // Checked before anything is created, so that even a file written in
    // place is left as it was.
    if (!every_line_fits(list)) {
        errno = EOVERFLOW;
        return -1;
    }
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    cancellation_off no_cancel;
    return write_whole_file(path, put_entries, list);
}

} // extern "C"
