// quillet/text.hpp - the texts of quillet.hpp: text, the owner of a string
// the library returns; c_string, a text as the C functions take it; the
// cleaning functions; and the table that keeps the first of equal texts.
#ifndef QUILLET_TEXT_HPP
#define QUILLET_TEXT_HPP

#include "quillet/result.hpp"
#if defined(__cplusplus) && __cplusplus >= 202002L

namespace quillet {

/* ------------------------------------------------------------------------
 * Text cleaning
 * ------------------------------------------------------------------------ */

// Owns a malloc()ed string; an empty text holds none and reads as "". A
// view of a temporary text would dangle, so it does not compile.
class text {
public:
    text() noexcept = default;
    explicit text(char *owned) noexcept : s_(owned) {}

    const char *c_str() const noexcept QUILLET_LIFETIMEBOUND { return s_ ? s_.get() : ""; }
    std::string_view view() const & noexcept QUILLET_LIFETIMEBOUND { return c_str(); }
    std::string_view view() const && = delete;
    operator std::string_view() const & noexcept QUILLET_LIFETIMEBOUND { return view(); }
    operator std::string_view() const && = delete;
    // A copy of the bytes, which outlives the text: from a temporary too.
    std::string str() const { return std::string(c_str()); }
    // Compares the bytes with a std::string, a string_view or a literal.
    friend bool operator==(const text &t, std::string_view s) noexcept { return t.view() == s; }
    // Writes the bytes to a stream (the program includes <ostream>).
    template <class CharT, class Traits>
    friend std::basic_ostream<CharT, Traits> &operator<<(std::basic_ostream<CharT, Traits> &out, const text &t)
    {
        return out << t.view();
    }
    // The string, now the caller's to free(); the text is empty after.
    [[nodiscard]] char *release() noexcept { return s_.release(); }

private:
    std::unique_ptr<char, detail::free_text> s_;
};

namespace detail {

// A std::string, a std::filesystem::path, a text: a type whose c_str() gives
// its bytes with a NUL after them.
template <class T>
concept nul_terminated = requires(const T &s) {
    { s.c_str() } -> std::convertible_to<const char *>;
};

} // namespace detail

// A text as the C functions take it, NUL-terminated, for one call: the
// wrappers make one of each text they are given. A const char * or a
// nul_terminated text (std::string, std::filesystem::path, text) is
// borrowed as it is; a std::string_view is copied (failed() when the copy
// cannot be made, errno ENOMEM). One made of a temporary std::string, path
// or text would point into freed memory once the statement ends, so it does
// not compile.
class c_string {
public:
    c_string(const char *s) noexcept : s_(s) {}
    template <detail::nul_terminated T>
    c_string(const T &s QUILLET_LIFETIMEBOUND) noexcept : s_(s.c_str())
    {
    }
    c_string(std::string_view s) noexcept : copy_(static_cast<char *>(std::malloc(s.size() + 1)))
    {
        if (copy_) {
            std::memcpy(copy_.get(), s.data(), s.size());
            copy_.get()[s.size()] = '\0';
        }
        s_ = copy_.get();
        failed_ = !copy_;
    }
    template <detail::nul_terminated T>
    c_string(const T &&) = delete;
    c_string(const c_string &) = delete;
    c_string &operator=(const c_string &) = delete;

    const char *get() const noexcept { return s_; }
    bool failed() const noexcept { return failed_; }

private:
    const char *s_;
    std::unique_ptr<char, detail::free_text> copy_;
    bool failed_ = false;
};

namespace detail {

// What the wrappers take as a text.
template <class T>
concept text_argument = std::is_constructible_v<c_string, const T &>;

inline result<text> owned_copy(char *copy) noexcept
{
    if (!copy)
        return last_error();
    return text(copy);
}

// A copying cleaner of quillet.h on s; EINVAL for a null s, which the C
// functions do not take.
template <class T>
result<text> clean(char *(*cleaner)(const char *), const T &s) noexcept
{
    const c_string arg(s);
    if (arg.failed())
        return last_error();
    if (!arg.get())
        return system_error(EINVAL);
    return owned_copy(cleaner(arg.get()));
}

// The bytes of a text up to its first NUL, as a C function would read them,
// without a copy; nullopt for a null pointer.
inline std::optional<std::string_view> view_of(const char *s) noexcept
{
    if (!s)
        return std::nullopt;
    return std::string_view(s);
}
inline std::optional<std::string_view> view_of(std::string_view s) noexcept
{
    return s.substr(0, s.find('\0'));
}
template <nul_terminated T>
std::optional<std::string_view> view_of(const T &s) noexcept
{
    return view_of(static_cast<const char *>(s.c_str()));
}

} // namespace detail

// The copying cleaners of quillet.h, as owned texts; ENOMEM when the copy
// cannot be made, EINVAL for a null s. nonl(), which works in place, is used
// as it is. Each const char * overload stands beside the template so that,
// after `using namespace quillet;`, a call with a literal is ambiguous with
// the C function instead of quietly calling it.
inline result<text> noquotes(const char *s) noexcept { return detail::clean(::noquotes, s); }
inline result<text> rstrip(const char *s) noexcept { return detail::clean(::rstrip, s); }
inline result<text> lstrip(const char *s) noexcept { return detail::clean(::lstrip, s); }
inline result<text> strip(const char *s) noexcept { return detail::clean(::strip, s); }
inline result<text> preproc(const char *s) noexcept { return detail::clean(::preproc, s); }

template <detail::text_argument T> result<text> noquotes(const T &s) noexcept { return detail::clean(::noquotes, s); }
template <detail::text_argument T> result<text> rstrip(const T &s) noexcept { return detail::clean(::rstrip, s); }
template <detail::text_argument T> result<text> lstrip(const T &s) noexcept { return detail::clean(::lstrip, s); }
template <detail::text_argument T> result<text> strip(const T &s) noexcept { return detail::clean(::strip, s); }
template <detail::text_argument T> result<text> preproc(const T &s) noexcept { return detail::clean(::preproc, s); }

namespace detail {

// The texts seen so far in one pass over a table, to keep the first of
// equal ones: an open-addressing table of 8-byte slots (part of the hash and
// the text's index in the table being built, where text_at(i) finds it),
// kept at most half full, so that a test touches about one cache line and
// a table of n texts takes linear time. At most UINT32_MAX - 1 texts.
// The standard allocator's exhaustion, as operator new meets it.
[[noreturn]] inline void throw_bad_alloc()
{
#if defined(__cpp_exceptions)
    throw std::bad_alloc();
#else
    std::abort();
#endif
}

template <class TextAt>
class seen_texts {
public:
    seen_texts(std::size_t expected, TextAt text_at) : text_at_(text_at)
    {
        rehash(std::max<std::size_t>(16, std::bit_ceil(expected * 2 + 1)));
    }

    static constexpr std::size_t max_size = UINT32_MAX - 1;

    // A hash of 8 bytes a step, inline: keys and paths are short, and a call
    // of std::hash's would cost about as much as the rest of a test.
    static std::uint64_t hash_of(std::string_view s) noexcept
    {
        std::uint64_t h = 0x9e3779b97f4a7c15u ^ s.size();
        std::size_t at = 0;
        for (; at + 8 <= s.size(); at += 8) {
            std::uint64_t word;
            std::memcpy(&word, s.data() + at, 8);
            h = (h ^ word) * 0xbf58476d1ce4e5b9u;
            h ^= h >> 31;
        }
        std::uint64_t tail = 0;
        for (std::size_t i = at; i < s.size(); ++i)
            tail = tail << 8 | static_cast<unsigned char>(s[i]);
        h = (h ^ tail) * 0x94d049bb133111ebu;
        h ^= h >> 29;
        h *= 0xbf58476d1ce4e5b9u;
        h ^= h >> 32;
        return h;
    }

    // Fetches the slot where a text of that hash is looked for into the
    // cache, for a test some texts later.
    void prefetch(std::uint64_t hash) const noexcept
    {
#if defined(__GNUC__)
        __builtin_prefetch(&slots_[static_cast<std::size_t>(hash) & mask_]);
#else
        (void)hash;
#endif
    }

    // Whether s, of that hash, is among the texts added.
    bool contains(std::string_view s, std::uint64_t hash) const
    {
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        for (std::size_t i = static_cast<std::size_t>(hash) & mask_;; i = (i + 1) & mask_) {
            const slot &at = slots_[i];
            if (at.place == 0)
                return false;
            if (at.tag == tag && text_at_(at.place - 1) == s)
                return true;
        }
    }

    // Adds the text that text_at(size()) now finds, not yet among them, of
    // that hash.
    void add(std::uint64_t hash)
    {
        if ((count_ + 1) * 2 > slots_.size())
            rehash(slots_.size() * 2);
        place(hash, static_cast<std::uint32_t>(++count_));
    }

    std::size_t size() const noexcept { return count_; }

private:
    struct slot {
        std::uint32_t tag = 0;   // the hash's high half
        std::uint32_t place = 0; // 1 + the text's index; 0 for a free slot
    };

    void place(std::uint64_t hash, std::uint32_t at) noexcept
    {
        std::size_t i = static_cast<std::size_t>(hash) & mask_;
        while (slots_[i].place != 0)
            i = (i + 1) & mask_;
        slots_[i] = {static_cast<std::uint32_t>(hash >> 32), at};
    }

    void rehash(std::size_t count)
    {
        slots_ = table(count);
        mask_ = count - 1;
        for (std::size_t i = 0; i < count_; ++i)
            place(hash_of(text_at_(i)), static_cast<std::uint32_t>(i + 1));
    }

    // The slots, all free. A large table is mapped and unmapped on its own:
    // from the heap, its release would make malloc() merge every small free
    // block (malloc_consolidate), which costs more than the table's pages.
    class table {
    public:
        table() noexcept = default;
        explicit table(std::size_t count) : count_(count)
        {
            const std::size_t bytes = count * sizeof(slot);
            if (bytes >= mapped_from) {
                void *mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                slots_ = mapped == MAP_FAILED ? nullptr : static_cast<slot *>(mapped);
            } else {
                slots_ = static_cast<slot *>(std::calloc(count, sizeof(slot)));
            }
            if (!slots_)
                throw_bad_alloc();
        }
        table(table &&other) noexcept
            : slots_(std::exchange(other.slots_, nullptr)), count_(std::exchange(other.count_, 0))
        {
        }
        table &operator=(table &&other) noexcept
        {
            std::swap(slots_, other.slots_);
            std::swap(count_, other.count_);
            return *this;
        }
        ~table()
        {
            if (count_ * sizeof(slot) >= mapped_from)
                ::munmap(slots_, count_ * sizeof(slot));
            else
                std::free(slots_);
        }

        slot &operator[](std::size_t i) noexcept { return slots_[i]; }
        const slot &operator[](std::size_t i) const noexcept { return slots_[i]; }
        std::size_t size() const noexcept { return count_; }

    private:
        static constexpr std::size_t mapped_from = SIZE_MAX;
        slot *slots_ = nullptr;
        std::size_t count_ = 0;
    };

    TextAt text_at_;
    table slots_;
    std::size_t count_ = 0;
    std::size_t mask_ = 0;
};

} // namespace detail

} // namespace quillet

#endif // C++20
#endif
