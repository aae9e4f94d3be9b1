// quillet/text.hpp - the texts of quillet.hpp: text, the owner of a string
// the library returns; c_string, a text as the C functions take it; the
// cleaning functions; and, for the headers that include this one, the
// ranges that the builders take and the deadline of a timed call.
#ifndef QUILLET_TEXT_HPP
#define QUILLET_TEXT_HPP

#include "quillet/result.hpp"
#if defined(__cplusplus) && __cplusplus >= 202002L

#include "quillet.h"

#include <concepts>
#include <cstdlib>
#include <cstring>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

// The iterator concepts and tags and std::ranges::begin(), end() and
// size() that quillet/ uses, and its durations and clocks. In libstdc++,
// <iterator> adds the stream iterators and <chrono> the calendars, the time
// zones and their streams, which would cost a unit more to compile than all
// of quillet/: there the parts used are taken alone.
#if defined(__GLIBCXX__) && __has_include(<bits/ranges_base.h>) && __has_include(<bits/chrono.h>)
#include <bits/chrono.h>
#include <bits/ranges_base.h>
#else
#include <chrono>
#include <iterator>
#endif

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
    detail::owner<char, detail::free_text> s_;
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
    detail::owner<char, detail::free_text> copy_;
    bool failed_ = false;
};

namespace detail {

// What the wrappers take as a text.
template <class T>
concept text_argument = std::is_constructible_v<c_string, const T &>;

// The ranges that the builders take, as <ranges> has them (input_range,
// sized_range, forward_range, range_reference_t), made of what <iterator>
// gives: <ranges>, with its views, would cost a unit more to compile than
// the rest of quillet/.
template <class R>
using iterator_of = decltype(std::ranges::begin(std::declval<R &>()));

template <class R>
concept input_range = requires(R &r) {
    std::ranges::begin(r);
    std::ranges::end(r);
} && std::input_iterator<iterator_of<R>>;

template <class R>
concept sized_range = input_range<R> && requires(R &r) { std::ranges::size(r); };

template <class R>
concept forward_range = input_range<R> && std::forward_iterator<iterator_of<R>>;

template <input_range R>
using reference_of = std::iter_reference_t<iterator_of<R>>;

// The time at timeout from now, or the clock's last for one beyond it.
using clock = std::chrono::steady_clock;

inline clock::time_point deadline_after(std::chrono::milliseconds timeout) noexcept
{
    const clock::time_point now = clock::now();
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(clock::time_point::max() - now);
    return now + (timeout < std::chrono::milliseconds(0) ? std::chrono::milliseconds(0) : timeout > room ? room : timeout);
}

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

} // namespace quillet

#endif // C++20
#endif
