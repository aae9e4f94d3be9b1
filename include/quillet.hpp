/*
 * quillet.hpp - the C++20 face of quillet.h and quillet_extra.h.
 *
 * The wrappers keep the behaviour of the C functions they call; quillet.h
 * and quillet_extra.h state the rest of each contract, and the rules there
 * (bytes, not characters; one object, one thread at a time; what a launched
 * program inherits) hold here too. The libraries export nothing for this
 * header: programs link libQuillet and libQuilletExtra as C programs do (in
 * CMake, the target Quillet::cxx, which also asks for C++20).
 *
 * Rules that hold for everything below:
 *
 *  - Every call that can fail returns a result (a result<void> where nothing
 *    else comes back), so `if (!r)` is a failure everywhere. Its error is a
 *    std::error_code of the system category holding the errno value the C
 *    function left, or an item_error that also names the entry or path at
 *    fault; a result never holds a value invented for an error. The header
 *    throws nothing of its own but value() of an error, as std::expected's
 *    does (std::system_error; under -fno-exceptions the program aborts, as
 *    *r and r-> of an error always do). changes(), wait_for_changes(),
 *    read_all(), from(), watching(), first_lossy() and an
 *    exception carried past the library allocate with the standard
 *    allocator and meet its exhaustion as C++ does.
 *  - A callback may throw: the exception is caught before it reaches the C
 *    function, which completes the call (the program is waited for, the
 *    descriptors are closed), and it is rethrown once the C function has
 *    returned. A callable that is empty (a null pointer, an empty
 *    std::function) is refused before any program starts.
 *  - Texts go in as a const char *, a std::string, a std::string_view, a
 *    std::filesystem::path or a text, borrowed for the call alone. A
 *    string_view is copied into a NUL-terminated buffer first (a view need
 *    not end in one, and reading past its end to find out would be a fault;
 *    ENOMEM when the copy cannot be made); the others go as they are. Every
 *    text ends at its first NUL byte, as the C functions read it. A null
 *    const char * goes to the C function where that takes one (the launches,
 *    conf::read()'s path, conf::write()); elsewhere it is EINVAL, and
 *    find(nullptr) finds nothing.
 *  - text, conf and file_monitor own what the C functions returned and
 *    release it with free(), free_conf() or destroy_monitor(). They move and
 *    do not copy; a moved-from one is empty, and every member of an empty
 *    one works as its comment says (EINVAL, or nothing done). release()
 *    hands the C object over to the caller, and the constructor from a
 *    pointer adopts one.
 *  - Misuse that the compiler can see does not compile: results and owners
 *    are [[nodiscard]], and a view of a temporary text, a find() in a
 *    temporary conf and a c_string of a temporary std::string are refused,
 *    by every way into a temporary owner (r-> of a temporary result
 *    holding one is deleted). Clang also warns (-Wdangling) of a pointer
 *    kept from a temporary text.
 *  - The face adds no launcher of its own: what the C functions do not give
 *    (a pid, a kill, a time limit of the call, the exit status beside
 *    captured output, more than four arguments, an environment or a working
 *    directory of the program's own) it does not give either.
 *  - `using namespace quillet;` brings noquotes, rstrip, lstrip, strip and
 *    preproc beside the C functions of the same names, which take a
 *    const char * and return a char * to free(): a call with a string
 *    literal or a const char * is then ambiguous and does not compile, so
 *    that the C function is never taken by mistake. Write quillet::strip().
 *  - Where the C results overlap they are passed on as they are: run() gives
 *    -2 both for a program not found and for one that ended with status 2,
 *    write_data() gives exit code 2 for a program not found, and read_data()
 *    gives 0 for a reader's 0 as for a failed program.
 */
#ifndef QUILLET_HPP
#define QUILLET_HPP

#if !defined(__cplusplus) || __cplusplus < 202002L
#error "quillet.hpp needs C++20 (-std=c++20; in CMake, link Quillet::cxx); C programs include quillet.h"
#else // the rest only where the #error above is not given, so that it is the one message

#include "quillet.h"
#include "quillet_extra.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <concepts>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#if defined(__cpp_exceptions)
#include <exception>
#endif

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

// Lets clang warn of a pointer or view kept beyond the object it points into.
#if defined(__has_cpp_attribute)
#if __has_cpp_attribute(clang::lifetimebound)
#define QUILLET_LIFETIMEBOUND [[clang::lifetimebound]]
#endif
#endif
#ifndef QUILLET_LIFETIMEBOUND
#define QUILLET_LIFETIMEBOUND
#endif

namespace quillet {

namespace detail {

// errno as an error code; the C functions set it with every failure.
inline std::error_code last_error() noexcept
{
    return {errno, std::system_category()};
}

inline std::error_code system_error(int value) noexcept
{
    return {value, std::system_category()};
}

struct free_text {
    void operator()(char *s) const noexcept { std::free(s); }
};
using text_ptr = std::unique_ptr<char, free_text>;

struct free_list {
    void operator()(conf_entry *list) const noexcept { ::free_conf(list); }
};

struct free_monitor {
    void operator()(monitor *m) const noexcept { ::destroy_monitor(m); }
};

} // namespace detail

/* ------------------------------------------------------------------------
 * Results
 * ------------------------------------------------------------------------ */

class text;
class conf;
class file_monitor;

// A failure that names its item: the error, and the entry of a list or the
// path of a range that caused it, counted from 0 (npos where none did), with
// why, a clause saying what is wrong with it (null where error says all).
// conf::write() and the builders from ranges give one.
struct item_error {
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    std::error_code code;
    std::size_t item = npos;
    const char *why = nullptr;
    const char *about = nullptr; // what of the item why is said of: "the key"

    item_error() noexcept = default;
    item_error(std::error_code error, std::size_t at = npos, const char *reason = nullptr,
               const char *of = nullptr) noexcept
        : code(error), item(at), why(reason), about(of)
    {
    }

    // "entry 3: the key holds '=', ..." where an item is named, else the
    // error's own message.
    std::string message(const char *noun = "entry") const
    {
        if (item == npos)
            return code.message();
        std::string said = std::string(noun) + " " + std::to_string(item) + ": ";
        if (about && why)
            said.append(about).append(" ");
        return said + (why ? why : code.message());
    }
};

namespace detail {

// The owners whose members hand out views into what they own: reaching into
// a temporary one through a result would leave the view dangling.
template <class T>
concept view_owner = std::is_same_v<T, text> || std::is_same_v<T, conf> || std::is_same_v<T, file_monitor>;

inline const std::error_code &code_of(const std::error_code &error) noexcept { return error; }
inline const std::error_code &code_of(const item_error &error) noexcept { return error.code; }

[[noreturn]] inline void throw_error(const std::error_code &error)
{
#if defined(__cpp_exceptions)
    throw std::system_error(error);
#else
    (void)error;
    std::abort();
#endif
}

// The exception keeps the entry that the error names, and why.
[[noreturn]] inline void throw_error(const item_error &error)
{
#if defined(__cpp_exceptions)
    if (error.item != item_error::npos)
        throw std::system_error(error.code, error.message());
#endif
    throw_error(error.code);
}

template <class R>
concept a_result = requires { typename R::value_type; typename R::error_type; };

} // namespace detail

// A value, or the error that took its place, with the names of
// std::expected; E is std::error_code, or item_error where the failure names
// an entry. *r, r-> and value() of an error hold no value to give: value()
// throws std::system_error (aborts under -fno-exceptions; of an item_error
// that names an entry, its what() says the entry and why), *r and r->
// abort. and_then(), transform(), or_else() and error_or() chain results
// as std::expected's do.
// On an rvalue result, *r and value() give the value itself, not a
// reference into the temporary, and r-> of a temporary text, conf or
// file_monitor does not compile, since what it reached would die with the
// statement. A result<bool> has no operator bool, so that `if (r)` cannot
// be mistaken for a test of the value. `if (!r)` is a failure for every
// result, result<void> included.
template <class T, class E = std::error_code>
class [[nodiscard]] result {
public:
    using value_type = T;
    using error_type = E;

    result(T value) noexcept(std::is_nothrow_move_constructible_v<T>)
        : v_(std::in_place_index<0>, std::move(value))
    {
    }
    result(E error) noexcept : v_(std::in_place_index<1>, std::move(error)) {}

    bool has_value() const noexcept { return v_.index() == 0; }
    // The same as has_value().
    bool ok() const noexcept { return has_value(); }
    explicit operator bool() const noexcept
        requires(!std::is_same_v<T, bool>)
    {
        return has_value();
    }
    // The error, or an empty one when there is a value.
    E error() const noexcept
    {
        const E *error = std::get_if<1>(&v_);
        return error ? *error : E();
    }

    T &operator*() & noexcept QUILLET_LIFETIMEBOUND { return held(); }
    const T &operator*() const & noexcept QUILLET_LIFETIMEBOUND { return held(); }
    T operator*() && noexcept(std::is_nothrow_move_constructible_v<T>) { return std::move(held()); }
    T *operator->() & noexcept { return &held(); }
    const T *operator->() const & noexcept { return &held(); }
    T *operator->() && requires detail::view_owner<T> = delete;
    const T *operator->() const && requires detail::view_owner<T> = delete;

    T &value() & QUILLET_LIFETIMEBOUND { return checked(); }
    const T &value() const & QUILLET_LIFETIMEBOUND { return checked(); }
    T value() && { return std::move(checked()); }

    template <class U>
    T value_or(U &&fallback) const &
    {
        return has_value() ? held() : static_cast<T>(std::forward<U>(fallback));
    }
    template <class U>
    T value_or(U &&fallback) &&
    {
        return has_value() ? std::move(held()) : static_cast<T>(std::forward<U>(fallback));
    }

    // f(value), a result of the same error type, or this error.
    template <class F>
    auto and_then(F &&f) const &
    {
        using R = std::remove_cvref_t<std::invoke_result_t<F, const T &>>;
        static_assert(detail::a_result<R> && std::is_same_v<typename R::error_type, E>);
        return has_value() ? std::invoke(std::forward<F>(f), held()) : R(error());
    }
    template <class F>
    auto and_then(F &&f) &&
    {
        using R = std::remove_cvref_t<std::invoke_result_t<F, T &&>>;
        static_assert(detail::a_result<R> && std::is_same_v<typename R::error_type, E>);
        return has_value() ? std::invoke(std::forward<F>(f), std::move(held())) : R(error());
    }
    // A result of f(value), or this error.
    template <class F>
    auto transform(F &&f) const &
    {
        return and_then([&](const T &v) { return wrap<F>(std::forward<F>(f), v); });
    }
    template <class F>
    auto transform(F &&f) &&
    {
        return std::move(*this).and_then([&](T &&v) { return wrap<F>(std::forward<F>(f), std::move(v)); });
    }
    // This value, or f(error), a result of the same value type.
    template <class F>
    auto or_else(F &&f) const &
    {
        using R = std::remove_cvref_t<std::invoke_result_t<F, const E &>>;
        static_assert(detail::a_result<R> && std::is_same_v<typename R::value_type, T>);
        return has_value() ? R(held()) : std::invoke(std::forward<F>(f), *std::get_if<1>(&v_));
    }
    template <class F>
    auto or_else(F &&f) &&
    {
        using R = std::remove_cvref_t<std::invoke_result_t<F, E &&>>;
        static_assert(detail::a_result<R> && std::is_same_v<typename R::value_type, T>);
        return has_value() ? R(std::move(held())) : std::invoke(std::forward<F>(f), std::move(*std::get_if<1>(&v_)));
    }
    // The error, or fallback where there is a value.
    template <class G>
    E error_or(G &&fallback) const
    {
        return has_value() ? static_cast<E>(std::forward<G>(fallback)) : *std::get_if<1>(&v_);
    }

private:
    // f(args...) as a result of this error type: result<void, E> where f
    // gives nothing.
    template <class F, class... A>
    static auto wrap(F &&f, A &&...args)
    {
        using U = std::remove_cvref_t<std::invoke_result_t<F, A...>>;
        if constexpr (std::is_void_v<U>) {
            std::invoke(std::forward<F>(f), std::forward<A>(args)...);
            return result<void, E>();
        } else {
            return result<U, E>(std::invoke(std::forward<F>(f), std::forward<A>(args)...));
        }
    }

    T &held() noexcept
    {
        if (!has_value())
            std::abort();
        return *std::get_if<0>(&v_);
    }
    const T &held() const noexcept { return const_cast<result *>(this)->held(); }

    T &checked()
    {
        if (!has_value())
            detail::throw_error(*std::get_if<1>(&v_));
        return *std::get_if<0>(&v_);
    }
    const T &checked() const { return const_cast<result *>(this)->checked(); }

    std::variant<T, E> v_;
};

// The result of a call that gives nothing back but success: a
// default-constructed one is a success, one made of an error a failure (an
// empty error too, so that no failure reads as success). It converts to
// nothing else: an old `std::error_code e = c.set(...)`, true on failure, no
// longer compiles.
template <class E>
class [[nodiscard]] result<void, E> {
public:
    using value_type = void;
    using error_type = E;

    result() noexcept = default;
    result(E error) noexcept : error_(std::move(error)), failed_(true) {}

    bool has_value() const noexcept { return !failed_; }
    bool ok() const noexcept { return has_value(); }
    explicit operator bool() const noexcept { return has_value(); }
    // The error, or an empty one on success.
    E error() const noexcept { return error_; }
    // Nothing on success; throws std::system_error (aborts under
    // -fno-exceptions) on a failure.
    void value() const
    {
        if (failed_)
            detail::throw_error(error_);
    }

    // f(), a result of the same error type, or this error.
    template <class F>
    auto and_then(F &&f) const
    {
        using R = std::remove_cvref_t<std::invoke_result_t<F>>;
        static_assert(detail::a_result<R> && std::is_same_v<typename R::error_type, E>);
        return failed_ ? R(error_) : std::invoke(std::forward<F>(f));
    }
    // A result of f(), or this error.
    template <class F>
    auto transform(F &&f) const
    {
        using U = std::remove_cvref_t<std::invoke_result_t<F>>;
        if constexpr (std::is_void_v<U>) {
            if (!failed_)
                std::invoke(std::forward<F>(f));
            return *this;
        } else {
            return failed_ ? result<U, E>(error_) : result<U, E>(std::invoke(std::forward<F>(f)));
        }
    }
    // This success, or f(error), a result<void> too.
    template <class F>
    auto or_else(F &&f) const
    {
        using R = std::remove_cvref_t<std::invoke_result_t<F, const E &>>;
        static_assert(detail::a_result<R> && std::is_void_v<typename R::value_type>);
        return failed_ ? std::invoke(std::forward<F>(f), error_) : R();
    }
    // The error, or fallback on success.
    template <class G>
    E error_or(G &&fallback) const
    {
        return failed_ ? error_ : static_cast<E>(std::forward<G>(fallback));
    }

private:
    E error_{};
    bool failed_ = false;
};

namespace detail {

// A success where error is empty, else the failure.
inline result<void> void_result(std::error_code error) noexcept
{
    if (error)
        return error;
    return {};
}

} // namespace detail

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

/* ------------------------------------------------------------------------
 * Configuration
 * ------------------------------------------------------------------------ */

namespace detail {

// A pair of texts, as conf::from() takes its entries: a std::pair or a
// std::tuple of two texts, a conf::entry.
template <class T>
concept text_pair = requires(const std::remove_cvref_t<T> &e) {
    requires std::tuple_size<std::remove_cvref_t<T>>::value == 2;
    detail::view_of(std::get<0>(e));
    detail::view_of(std::get<1>(e));
};

// A conf list built by appending, its array grown by doubling: the
// terminator follows the last entry at every step, so that free_conf()
// releases what was built at any point.
class list_builder {
public:
    list_builder() noexcept = default;
    list_builder(const list_builder &) = delete;
    list_builder &operator=(const list_builder &) = delete;
    ~list_builder() { ::free_conf(list_); }

    // Makes room for n entries and the terminator; false when memory runs
    // out.
    bool reserve(std::size_t n) noexcept { return n < slots_ || grow(n + 1); }

    // Appends copies of key and value; null (the list as it was) when
    // memory runs out.
    const conf_entry *append(std::string_view key, std::string_view value) noexcept
    {
        if (count_ + 1 >= slots_ && !grow(slots_ ? slots_ * 2 : 16))
            return nullptr;
        char *k = copy(key), *v = k ? copy(value) : nullptr;
        if (!v) {
            std::free(k);
            return nullptr;
        }
        list_[count_] = {k, v};
        list_[++count_] = {nullptr, nullptr};
        return &list_[count_ - 1];
    }

    // The list, now the caller's to free_conf(); null when nothing was
    // appended.
    conf_entry *release() noexcept
    {
        count_ = slots_ = 0;
        return std::exchange(list_, nullptr);
    }

    std::size_t size() const noexcept { return count_; }

    // The key of entry i, appended before.
    const char *key(std::size_t i) const noexcept { return list_[i].key; }

private:
    bool grow(std::size_t slots) noexcept
    {
        void *grown = slots < PTRDIFF_MAX / sizeof(conf_entry) ? std::realloc(list_, slots * sizeof(conf_entry))
                                                               : nullptr;
        if (!grown)
            return false;
        list_ = static_cast<conf_entry *>(grown);
        if (slots_ == 0)
            list_[0] = {nullptr, nullptr};
        slots_ = slots;
        return true;
    }

    static char *copy(std::string_view s) noexcept
    {
        char *c = static_cast<char *>(std::malloc(s.size() + 1));
        if (c) {
            std::memcpy(c, s.data(), s.size());
            c[s.size()] = '\0';
        }
        return c;
    }

    conf_entry *list_ = nullptr;
    std::size_t count_ = 0, slots_ = 0;
};

} // namespace detail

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

// The lock that makes the programs editing one settings file take turns,
// held from before an editor reads the file to after it has replaced it:
// ".NAME.lock" beside the file, which only those who may write the file can
// open, so that no reader can hold an editor up. quillet(1) gives the
// protocol; conf::update() follows it, and so do `quillet set` and `quillet
// unset`. A program that writes the file without the lock takes no turn:
// its write can be lost, or lose another's change.
class conf_lock {
public:
    conf_lock(conf_lock &&other) noexcept
        : fd_(std::exchange(other.fd_, -1)), lock_path_(std::move(other.lock_path_))
    {
    }
    conf_lock(const conf_lock &) = delete;
    conf_lock &operator=(conf_lock &&other) noexcept
    {
        if (this != &other) {
            unlock();
            fd_ = std::exchange(other.fd_, -1);
            lock_path_ = std::move(other.lock_path_);
        }
        return *this;
    }
    ~conf_lock() { unlock(); }

    // Takes the lock of the file at path, made empty (0666 less the umask)
    // when missing and create is set, waiting at most wait for whoever
    // holds it. Errors: EISDIR for a directory, EINVAL for another file
    // that is not regular (a FIFO, a device) or a null path, ETIMEDOUT when
    // the wait ran out, EPERM for a lock file that step 3 refuses, the
    // errors of open() and flock(), ENOMEM.
    template <detail::text_argument P>
    static result<conf_lock> take(const P &path, bool create = true,
                                  std::chrono::milliseconds wait = std::chrono::seconds(10)) noexcept
    {
        const c_string p(path);
        if (p.failed())
            return detail::last_error();
        if (!p.get())
            return detail::system_error(EINVAL);
        if (std::error_code error = settle_file(p.get(), create))
            return error;
        detail::text_ptr real(::realpath(p.get(), nullptr));
        if (!real)
            return detail::last_error();
        const std::string_view whole = real.get();
        const std::size_t slash = whole.rfind('/');
        const std::string_view dir = slash == 0 ? "/" : whole.substr(0, slash);
        const std::string_view name = whole.substr(slash + 1);
        const std::string_view cut = name.substr(0, 200);
        detail::text_ptr lock_path(static_cast<char *>(std::malloc(whole.size() + 8)));
        detail::text_ptr dir_path(static_cast<char *>(std::malloc(dir.size() + 1)));
        if (!lock_path || !dir_path)
            return detail::system_error(ENOMEM);
        char *at = std::copy(dir.begin(), dir.end(), dir_path.get());
        *at = '\0';
        at = std::copy(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(slash + 1),
                       lock_path.get());
        *at++ = '.';
        at = std::copy(cut.begin(), cut.end(), at);
        std::memcpy(at, ".lock", 6);
        const auto deadline = std::chrono::steady_clock::now() + wait;
        conf_lock held(-1, std::move(lock_path));
        std::error_code error = held.take_lock_file(real.get(), dir_path.get(), deadline);
        if (!error)
            return held;
        if (!held.no_lock_file_)
            return error;
        conf_lock itself(-1, nullptr);
        if (std::error_code e = itself.take_file_itself(real.get(), deadline))
            return e;
        return itself;
    }

    // The locked descriptor, close-on-exec, 3 or above.
    int fd() const noexcept { return fd_; }

private:
    conf_lock(int fd, detail::text_ptr lock_path) noexcept
        : fd_(fd), lock_path_(std::move(lock_path))
    {
    }

    // Refuses what is not a regular file, and makes a missing one where
    // create is set.
    static std::error_code settle_file(const char *path, bool create) noexcept
    {
        const int fd =
            ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | (create ? O_CREAT : 0), 0666);
        if (fd < 0)
            return detail::last_error();
        struct stat status;
        const bool known = ::fstat(fd, &status) == 0;
        const int error = errno;
        ::close(fd);
        if (!known)
            return detail::system_error(error);
        if (!S_ISREG(status.st_mode))
            return detail::system_error(S_ISDIR(status.st_mode) ? EISDIR : EINVAL);
        return {};
    }

    static int above_stdio(int fd) noexcept
    {
        if (fd < 0 || fd > 2)
            return fd;
        const int above = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        ::close(fd);
        return above;
    }

    static std::error_code lock_until(int fd, std::chrono::steady_clock::time_point deadline) noexcept
    {
        auto pause = std::chrono::milliseconds(1);
        for (;;) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
                return {};
            if (errno != EWOULDBLOCK && errno != EINTR)
                return detail::last_error();
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= left.zero())
                return detail::system_error(ETIMEDOUT);
            const auto nap = std::min<std::chrono::steady_clock::duration>(pause, left);
            struct timespec ts {
                static_cast<std::time_t>(nap.count() / 1'000'000'000),
                    static_cast<long>(nap.count() % 1'000'000'000)
            };
            ::nanosleep(&ts, nullptr);
            pause = std::min(pause * 2, std::chrono::milliseconds(50));
        }
    }

    std::error_code take_lock_file(const char *file, const char *dir,
                                   std::chrono::steady_clock::time_point deadline) noexcept
    {
        constexpr int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        struct stat target, dir_status;
        if (::stat(file, &target) != 0 || ::stat(dir, &dir_status) != 0)
            return detail::last_error();
        for (;;) {
            unlock_descriptor();
            fd_ = above_stdio(::open(lock_path_.get(), flags));
            if (fd_ < 0 && errno == ENOENT) {
                fd_ = above_stdio(::open(lock_path_.get(), flags | O_CREAT | O_EXCL, 0200));
                if (fd_ < 0 && errno == EEXIST)
                    continue;
                if (fd_ < 0 && (errno == EACCES || errno == EPERM || errno == EROFS ||
                                errno == ENOENT)) {
                    no_lock_file_ = true;
                    return detail::last_error();
                }
                if (fd_ >= 0 && ::fchmod(fd_, target.st_mode & 0222) != 0)
                    return detail::last_error();
            }
            if (fd_ < 0)
                return detail::last_error();
            struct stat lock, named;
            if (::fstat(fd_, &lock) != 0)
                return detail::last_error();
            if (lock.st_nlink == 0)
                continue;
            if (!trusted(lock, dir_status, target))
                return detail::system_error(EPERM);
            if (std::error_code error = lock_until(fd_, deadline))
                return error;
            if (::lstat(lock_path_.get(), &named) == 0 && named.st_dev == lock.st_dev &&
                named.st_ino == lock.st_ino)
                return {};
        }
    }

    std::error_code take_file_itself(const char *file,
                                     std::chrono::steady_clock::time_point deadline) noexcept
    {
        fd_ = above_stdio(::open(file, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (fd_ < 0)
            return detail::last_error();
        return lock_until(fd_, deadline);
    }

    static bool trusted(const struct stat &lock, const struct stat &dir, const struct stat &target) noexcept
    {
        if (!S_ISREG(lock.st_mode) || lock.st_nlink != 1)
            return false;
        if (!(dir.st_mode & S_ISVTX))
            return true;
        const uid_t me = ::geteuid();
        return lock.st_uid == me || lock.st_uid == dir.st_uid || lock.st_uid == 0 ||
               lock.st_uid == target.st_uid;
    }

    void unlock_descriptor() noexcept
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    void unlock() noexcept
    {
        if (fd_ >= 0 && lock_path_) {
            struct stat held, named;
            if (::fstat(fd_, &held) == 0 && ::lstat(lock_path_.get(), &named) == 0 &&
                held.st_dev == named.st_dev && held.st_ino == named.st_ino)
                ::unlink(lock_path_.get());
        }
        unlock_descriptor();
    }

    int fd_ = -1;
    detail::text_ptr lock_path_; // null where the file itself is locked
    bool no_lock_file_ = false; // the directory takes no new file
};

// Owns a configuration list; an empty conf holds the null list, which the C
// functions take as a list without entries.
//
// Views of its texts (find(), the walk) stay valid until the list is freed
// or a set() of their entry's key replaces the value: set_conf() frees only
// the value it replaces, and an append moves the array but none of the texts.
class conf {
public:
    using entry = std::pair<std::string_view, std::string_view>;

    // Walks the entries in their order, reading each slot from the list when
    // it is reached, so that a set() during the walk (which may move the
    // array) leaves it valid; end() is taken when the walk starts, and an
    // entry appended during it is not reached.
    class iterator {
    public:
        using iterator_concept = std::forward_iterator_tag;
        // Its entries are values, not references into the list.
        using iterator_category = std::input_iterator_tag;
        using value_type = entry;
        using reference = entry;
        using difference_type = std::ptrdiff_t;

        iterator() noexcept = default;
        iterator(const conf *owner, std::size_t slot) noexcept : owner_(owner), slot_(slot) {}

        entry operator*() const noexcept
        {
            const conf_entry &e = owner_->list_.get()[slot_];
            return {e.key, e.value};
        }
        iterator &operator++() noexcept
        {
            ++slot_;
            return *this;
        }
        iterator operator++(int) noexcept
        {
            iterator before = *this;
            ++slot_;
            return before;
        }
        bool operator==(const iterator &) const noexcept = default;

    private:
        const conf *owner_ = nullptr;
        std::size_t slot_ = 0;
    };

    conf() noexcept = default;
    explicit conf(conf_entry *owned) noexcept : list_(owned), count_(count_of(owned)) {}
    conf(conf &&other) noexcept : list_(std::move(other.list_)), count_(std::exchange(other.count_, 0)) {}
    conf &operator=(conf &&other) noexcept
    {
        list_ = std::move(other.list_);
        count_ = std::exchange(other.count_, 0);
        return *this;
    }

    // read_conf(path, fallback): path, or fallback when path is null or does
    // not open. The null fallback that read_conf() reports as errno -22 is
    // EINVAL here; every other error is errno as read_conf() left it.
    template <detail::text_argument P, detail::text_argument F>
    static result<conf> read(const P &path, const F &fallback) noexcept
    {
        const c_string p(path), f(fallback);
        if (p.failed() || f.failed())
            return detail::last_error();
        conf_entry *list = ::read_conf(p.get(), f.get());
        if (!list)
            return detail::system_error(errno < 0 ? -errno : errno);
        return conf(list);
    }

    // The file at path alone: read_conf(nullptr, path).
    template <detail::text_argument P>
    static result<conf> read(const P &path) noexcept
    {
        return read(nullptr, path);
    }

    // The value of the first entry whose key is key, as get_conf() finds it,
    // but a view into the list (see the class: valid until the list is freed
    // or that key is set again): nothing is copied, so nothing can fail. No
    // key, null included, finds nullopt. A find() in a temporary conf does
    // not compile, since the view would outlive the list.
    template <detail::text_argument K>
    [[nodiscard]] std::optional<std::string_view> find(const K &key) const & noexcept
    {
        const std::optional<std::string_view> wanted = detail::view_of(key);
        if (!wanted)
            return std::nullopt;
        for (auto [k, v] : *this) {
            if (k == *wanted)
                return v;
        }
        return std::nullopt;
    }
    template <detail::text_argument K>
    std::optional<std::string_view> find(const K &key) const && = delete;

    // set_conf(): replaces the first entry with key or appends one. ENOMEM
    // leaves the list as it was, EINVAL (a null text) too; errno is kept
    // when the call succeeds. Any text is taken; write() says which would
    // not read back. set_conf() searches every entry before it appends:
    // building a list of n entries so costs n * n / 2 key comparisons, and
    // conf::from() builds one in linear time.
    template <detail::text_argument K, detail::text_argument V>
    result<void> set(const K &key, const V &value) noexcept
    {
        const c_string k(key), v(value);
        if (k.failed() || v.failed())
            return detail::last_error();
        if (!k.get() || !v.get())
            return detail::system_error(EINVAL);
        const int saved = errno;
        errno = 0;
        conf_entry *list = list_.release();
        ::set_conf(&list, k.get(), v.get());
        list_.reset(list);
        if (errno == ENOMEM)
            return detail::last_error();
        errno = saved;
        count_ = count_of(list);
        return {};
    }

    // The first entry that would not read back from the file as it stands,
    // entry for entry, and why; nullopt when every one would: the test of
    // quillet_list_unkept(), whose reason's clause is the error's why, said
    // of its about ("the key", "holds a quote character, which the reader
    // removes").
    // EINVAL, EOVERFLOW for an entry too long, or ENOMEM.
    [[nodiscard]] std::optional<item_error> first_lossy() const
    {
        std::size_t at = 0;
        int in_value = 0;
        const int saved = errno;
        const int why = ::quillet_list_unkept(list_.get(), &at, &in_value);
        if (why < 0)
            return item_error(detail::last_error());
        errno = saved;
        if (why == QUILLET_KEPT)
            return std::nullopt;
        return item_error(detail::system_error(why == QUILLET_UNKEPT_TOO_LONG ? EOVERFLOW : EINVAL), at,
                          ::quillet_unkept_clause(why), in_value ? "the value" : "the key");
    }

    // write_conf(path, list), once first_lossy() finds no entry: a list
    // that would not read back as it stands is refused with that entry
    // (EINVAL or EOVERFLOW, see first_lossy()) before anything is created
    // or changed. Else errno as write_conf() reports it, with no entry.
    template <detail::text_argument P>
    result<void, item_error> write(const P &path) const
    {
        if (std::optional<item_error> lossy = first_lossy())
            return *lossy;
        return write_lossy(path);
    }

    // write_conf(path, list) as it is: texts that the reader changes are
    // written, and read back changed (quillet.conf(5) lists how); only a
    // line feed (EINVAL) and an entry too long (EOVERFLOW) are refused, by
    // write_conf(), which names no entry.
    template <detail::text_argument P>
    result<void, item_error> write_lossy(const P &path) const noexcept
    {
        const c_string p(path);
        if (p.failed() || ::write_conf(p.get(), list_.get()) != 0)
            return item_error(detail::last_error());
        return {};
    }

    // A list of the entries of a range of pairs of texts (a std::map, a
    // vector of pairs, a conf), in linear time: where keys repeat, the
    // first entry is kept and the later ones are left out (the first is the
    // one get_conf() finds in a list holding them all, as read_conf() makes
    // of a file). Texts are copied as they are. EINVAL for a null text
    // and ENOMEM, naming the item; nothing is kept then.
    template <std::ranges::input_range R>
        requires detail::text_pair<std::ranges::range_reference_t<R>>
    static result<conf, item_error> from(R &&entries)
    {
        detail::list_builder list;
        std::size_t expected = 0;
        if constexpr (std::ranges::sized_range<R>)
            expected = static_cast<std::size_t>(std::ranges::size(entries));
        if (!list.reserve(expected))
            return item_error(detail::system_error(ENOMEM));
        detail::seen_texts keys(expected, [&list](std::size_t i) { return std::string_view(list.key(i)); });
        std::size_t at = 0;
        // One entry, its key's hash known: nullopt once it is in the list or
        // left out as a repeat.
        const auto take = [&](const std::optional<std::string_view> &k, const std::optional<std::string_view> &v,
                              std::uint64_t hash) -> std::optional<item_error> {
            if (!k || !v)
                return item_error(detail::system_error(EINVAL), at, "a text is null");
            if (keys.contains(*k, hash))
                return std::nullopt;
            if (keys.size() == decltype(keys)::max_size)
                return item_error(detail::system_error(EOVERFLOW), at);
            if (!list.append(*k, *v))
                return item_error(detail::system_error(ENOMEM), at);
            keys.add(hash);
            return std::nullopt;
        };
        if constexpr (std::ranges::forward_range<R> &&
                      std::is_lvalue_reference_v<std::ranges::range_reference_t<R>>) {
            // The entries stay where they are, so their views are taken a
            // few entries ahead, and the slot of each key is fetched into
            // the cache meanwhile: the table's cache misses overlap.
            struct ahead {
                std::optional<std::string_view> key, value;
                std::uint64_t hash = 0;
            };
            constexpr std::size_t depth = 8;
            std::array<ahead, depth> ring;
            auto next = std::ranges::begin(entries);
            const auto last = std::ranges::end(entries);
            std::size_t fetched = 0;
            const auto fetch = [&] {
                const auto &[key, value] = *next;
                ahead &a = ring[fetched++ % depth];
                a.key = detail::view_of(key);
                a.value = detail::view_of(value);
                a.hash = a.key ? keys.hash_of(*a.key) : 0;
                keys.prefetch(a.hash);
                ++next;
            };
            while (fetched < depth && next != last)
                fetch();
            for (; at < fetched; ++at) {
                const ahead a = ring[at % depth];
                if (next != last)
                    fetch();
                if (std::optional<item_error> failed = take(a.key, a.value, a.hash))
                    return *failed;
            }
        } else {
            for (auto &&entry : entries) {
                const auto &[key, value] = entry;
                const std::optional<std::string_view> k = detail::view_of(key), v = detail::view_of(value);
                if (std::optional<item_error> failed = take(k, v, k ? keys.hash_of(*k) : 0))
                    return *failed;
                ++at;
            }
        }
        const std::size_t count = list.size();
        return conf(list.release(), count);
    }

    // Edits the file at path under its lock (see conf_lock): locks it,
    // reads it (an empty list where it was made by the lock), calls
    // edit(c) with the entries, then write()s them and unlocks. edit may
    // return void or a result<void>: a failure leaves the file as it was (a
    // file that the lock made stays, empty) and is passed on. Every program
    // that edits a file so (and `quillet set`, `quillet unset`) takes turns
    // with the others: none loses the other's change. The errors of conf_lock::take(), conf::read() and write().
    template <detail::text_argument P, class Edit>
        requires std::is_invocable_v<Edit &, conf &>
    static result<void, item_error> update(const P &path, Edit &&edit);

    // script_path(list, name): the path of the script name below the
    // configured scriptdir; ENOMEM when it cannot be made, EINVAL for a null
    // name.
    template <detail::text_argument N>
    result<text> script_path(const N &name) const noexcept
    {
        const c_string n(name);
        if (n.failed())
            return detail::last_error();
        if (!n.get())
            return detail::system_error(EINVAL);
        return detail::owned_copy(::script_path(list_.get(), n.get()));
    }

    // The entries up to the first whose key or value is null, where every
    // walk of the C functions ends.
    iterator begin() const noexcept { return iterator(this, 0); }
    iterator end() const noexcept { return iterator(this, count_); }
    std::size_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }

    const conf_entry *get() const noexcept { return list_.get(); }
    // The list, now the caller's to free_conf(); the conf is empty after.
    [[nodiscard]] conf_entry *release() noexcept
    {
        count_ = 0;
        return list_.release();
    }

private:
    // Adopts a list of count entries.
    conf(conf_entry *owned, std::size_t count) noexcept : list_(owned), count_(count) {}

    static std::size_t count_of(const conf_entry *list) noexcept
    {
        std::size_t n = 0;
        while (list && list[n].key && list[n].value)
            ++n;
        return n;
    }

    std::unique_ptr<conf_entry, detail::free_list> list_;
    std::size_t count_ = 0;
};

template <detail::text_argument P, class Edit>
    requires std::is_invocable_v<Edit &, conf &>
result<void, item_error> conf::update(const P &path, Edit &&edit)
{
    result<conf_lock> lock = conf_lock::take(path);
    if (!lock)
        return item_error(lock.error());
    result<conf> read = conf::read(path);
    if (!read)
        return item_error(read.error());
    conf &entries = *read;
    if constexpr (std::is_void_v<std::invoke_result_t<Edit &, conf &>>) {
        std::invoke(edit, entries);
    } else {
        auto edited = std::invoke(edit, entries);
        if (!edited)
            return item_error(detail::code_of(edited.error()));
    }
    return entries.write(path);
}

/* ------------------------------------------------------------------------
 * Launching
 *
 * The C function is chosen at compile time by the number of texts. Callbacks
 * may be any callable, captures included, that takes a pipe_end. Each is
 * called through a trampoline, which finds it through a thread_local
 * pointer of the
 * callable's type, set for the length of each call and then put back as
 * it was, so a callback may launch in turn and threads launch at once. The
 * trampoline also holds back the callback's exception until the C function
 * has returned.
 *
 * The program's end of the pipe is named, in decimal, last on its command
 * line. Its number is above those the caller holds, so often above 9, which
 * /bin/sh (dash) cannot redirect to: `>&10` is "Bad fd number" there. A sh
 * script writes to it as >/dev/fd/"$fd" and reads it as </dev/fd/"$fd"; a
 * bash script may use >&"$fd" or `exec`.
 * ------------------------------------------------------------------------ */

// The callback's end of the pipe, for the call alone. The C function owns
// the descriptor and closes it after the callback: the face has no way to
// close it, nor a conversion to int that would hand it to close(), so that a
// descriptor the callback opens cannot take its number and be closed by the
// library. get() gives the number for read(), write() or poll().
class pipe_end {
public:
    explicit constexpr pipe_end(int fd) noexcept : fd_(fd) {}
    constexpr int get() const noexcept { return fd_; }

private:
    int fd_;
};

// How a program that run() started ended, as its result tells, by the rules
// of the execScript family: 0 for an exit with status 0; -N for status N
// (1 to 255), where N may also be the errno of a start that failed (an
// error line is then on standard error: 2 not found, 13 not executable),
// of a launch or a wait that failed (11, 12, 10), or 22 for a null text;
// -(128 + S) for a program ended by signal S, as a shell's $? shows it,
// which an exit with status 128 + S gives as well.
class run_status {
public:
    constexpr explicit run_status(int raw) noexcept : raw_(raw) {}

    constexpr int raw() const noexcept { return raw_; }
    constexpr bool succeeded() const noexcept { return raw_ == 0; }
    // 0 to 255, as a shell's $? would show it.
    constexpr int status() const noexcept { return -raw_; }
    // The signal S for a status of 128 + S, S a signal number.
    constexpr std::optional<int> signal() const noexcept
    {
        const int s = status() - 128;
        if (s < 1 || s >= NSIG)
            return std::nullopt;
        return s;
    }

private:
    int raw_;
};

// A wait status, as writeData() gives it, decoded. There is no default one:
// each comes from a program that was waited for.
class wait_status {
public:
    constexpr explicit wait_status(int raw) noexcept : raw_(raw) {}

    constexpr int raw() const noexcept { return raw_; }
    constexpr bool exited() const noexcept { return WIFEXITED(raw_); }
    constexpr bool signaled() const noexcept { return WIFSIGNALED(raw_); }
    // The program's exit code, when exited().
    constexpr int exit_code() const noexcept { return WEXITSTATUS(raw_); }
    // The number of the signal that ended the program, when signaled().
    constexpr int signal() const noexcept { return WTERMSIG(raw_); }

private:
    int raw_;
};

namespace detail {

inline int exec_script(const char *p) noexcept { return ::execScript(p); }
inline int exec_script(const char *p, const char *a) noexcept { return ::execScript1(p, a); }
inline int exec_script(const char *p, const char *a, const char *b) noexcept
{
    return ::execScript2(p, a, b);
}
inline int exec_script(const char *p, const char *a, const char *b, const char *c) noexcept
{
    return ::execScript3(p, a, b, c);
}
inline int exec_script(const char *p, const char *a, const char *b, const char *c,
                       const char *d) noexcept
{
    return ::execScript4(p, a, b, c, d);
}

inline int read_data_c(const char *p, data_reader r) noexcept { return ::readData(p, r); }
inline int read_data_c(const char *p, const char *a, data_reader r) noexcept
{
    return ::readData1(p, a, r);
}
inline int read_data_c(const char *p, const char *a, const char *b, data_reader r) noexcept
{
    return ::readData2(p, a, b, r);
}
inline int read_data_c(const char *p, const char *a, const char *b, const char *c,
                       data_reader r) noexcept
{
    return ::readData3(p, a, b, c, r);
}
inline int write_data_c(const char *p, data_writer w) noexcept { return ::writeData(p, w); }
inline int write_data_c(const char *p, const char *a, data_writer w) noexcept
{
    return ::writeData1(p, a, w);
}

template <std::size_t N, class Call, std::size_t... I>
auto call_with_pointers(Call &call, const std::array<c_string, N> &held, std::index_sequence<I...>)
{
    return call(held[I].get()...);
}

// Calls call(ok, p...) with each text as a const char *, and ok false when
// the copy of a view could not be made (errno ENOMEM).
template <class Call, class... Texts>
auto with_c_texts(Call call, const Texts &...texts)
{
    const std::array<c_string, sizeof...(Texts)> held{c_string(texts)...};
    const bool ok = std::none_of(held.begin(), held.end(), [](const c_string &s) { return s.failed(); });
    auto call_ok = [&](auto... p) { return call(ok, p...); };
    return call_with_pointers(call_ok, held, std::index_sequence_for<Texts...>());
}

// Whether f is a callable that holds nothing to call: a null pointer, or a
// class that says so through its operator bool, as std::function does.
template <class F>
bool empty_callable(const F &f) noexcept
{
    if constexpr (std::is_pointer_v<F> || std::is_member_pointer_v<F>)
        return f == nullptr;
    else if constexpr (requires(const F &g) { g.operator bool(); })
        return !static_cast<bool>(f);
    else
        return false;
}

// The callable of one call, and the exception it threw, if any.
template <class F>
struct callable_scope {
    explicit callable_scope(F &f) noexcept : callable(f), outer(current) { current = this; }
    callable_scope(const callable_scope &) = delete;
    callable_scope &operator=(const callable_scope &) = delete;
    // Puts back the scope of the outer call on this thread, which still
    // needs it, also when an exception passes.
    ~callable_scope() { current = outer; }

    F &callable;
    callable_scope *outer;
#if defined(__cpp_exceptions)
    std::exception_ptr thrown;
#endif

    static inline thread_local callable_scope *current = nullptr;
};

// The trampoline: the C functions call back on the thread that called
// them, so the thread_local pointer is the scope of this very call. No
// exception may unwind through the C function, which is built without
// them: it is kept for after the call, and the C function goes on as after
// a callback that returned (a reader's result 0).
template <class F, class R>
R call_current(int fd) noexcept
{
    callable_scope<F> &scope = *callable_scope<F>::current;
#if defined(__cpp_exceptions)
    try {
#endif
        if constexpr (std::is_void_v<R>)
            std::invoke(scope.callable, pipe_end(fd));
        else
            return static_cast<R>(std::invoke(scope.callable, pipe_end(fd)));
#if defined(__cpp_exceptions)
    } catch (...) {
        scope.thrown = std::current_exception();
        if constexpr (!std::is_void_v<R>)
            return R();
    }
#endif
}

// Calls c_call with the trampoline as a C callback of type Callback, f
// current meanwhile. An exception of f is rethrown here, after the C call.
template <class Callback, class F, class CCall>
auto with_c_callback(F &f, CCall c_call)
{
    callable_scope<F> scope(f);
    auto got = c_call(&call_current<F, std::invoke_result_t<Callback, int>>);
#if defined(__cpp_exceptions)
    if (scope.thrown)
        std::rethrow_exception(scope.thrown);
#endif
    return got;
}

// Calls fn(last, first...) with args split so: the callable goes last on the
// wrappers' command lines, where a parameter pack cannot stand.
template <class Fn, class... Args, std::size_t... I>
decltype(auto) call_with_last_first(Fn &&fn, std::tuple<Args &...> args, std::index_sequence<I...>)
{
    return fn(std::get<sizeof...(Args) - 1>(args), std::get<I>(args)...);
}

template <class Fn, class... Args>
decltype(auto) split_callable(Fn &&fn, Args &...args)
{
    return call_with_last_first(std::forward<Fn>(fn), std::tuple<Args &...>(args...),
                                std::make_index_sequence<sizeof...(Args) - 1>());
}

template <class... Args, std::size_t... I>
constexpr bool leading_texts(std::index_sequence<I...>) noexcept
{
    return (text_argument<std::remove_cvref_t<std::tuple_element_t<I, std::tuple<Args...>>>> && ...);
}

template <class... Args>
using last_t = std::remove_reference_t<std::tuple_element_t<sizeof...(Args) - 1, std::tuple<Args...>>>;

// The path, up to MaxArgs texts, then the callable.
template <std::size_t MaxArgs, class... Args>
concept texts_then_callable = sizeof...(Args) >= 2 && sizeof...(Args) <= MaxArgs + 2 &&
                              leading_texts<Args...>(std::make_index_sequence<sizeof...(Args) - 1>());

} // namespace detail

// execScript() to execScript4() by the number of args (0 to 4): the C result
// as it is, which run_status decodes; -ENOMEM when the copy of a view cannot
// be made.
template <class... Texts>
    requires(sizeof...(Texts) >= 1 && sizeof...(Texts) <= 5 && (detail::text_argument<Texts> && ...))
[[nodiscard]] int run(const Texts &...path_and_args) noexcept
{
    return detail::with_c_texts(
        [](bool ok, auto... p) { return ok ? detail::exec_script(p...) : -ENOMEM; }, path_and_args...);
}

// readData() to readData3(): read_data(path, args..., reader) with 0 to 3
// args and a reader callable as int(pipe_end). The C result as it is: the
// reader's result when the program ended with status 0, else 0. An empty
// reader gives 0 with errno EINVAL, as a null one gives in C; a view that
// cannot be copied 0 with ENOMEM. An exception of the reader is rethrown
// after the call.
template <class... Args>
    requires detail::texts_then_callable<3, Args...> &&
             std::is_invocable_r_v<int, detail::last_t<Args...> &, pipe_end>
[[nodiscard]] int read_data(Args &&...path_args_reader)
{
    return detail::split_callable(
        [](auto &reader, const auto &...texts) {
            if (detail::empty_callable(reader)) {
                errno = EINVAL;
                return 0;
            }
            return detail::with_c_callback<data_reader>(reader, [&](data_reader c) {
                return detail::with_c_texts(
                    [c](bool ok, auto... p) { return ok ? detail::read_data_c(p..., c) : 0; }, texts...);
            });
        },
        path_args_reader...);
}

// writeData() and writeData1(): write_data(path, [arg,] writer) with a writer
// callable as void(pipe_end). The program's wait status (exit code 22 for a
// null text, 2 for a program not found), or an error when none exists:
// errno of a launch that failed or a wait that did (ECHILD when SIGCHLD is
// ignored), EINVAL for an empty writer, ENOMEM. An exception of the writer
// is rethrown after the call.
template <class... Args>
    requires detail::texts_then_callable<1, Args...> && std::is_invocable_v<detail::last_t<Args...> &, pipe_end>
result<wait_status> write_data(Args &&...path_arg_writer)
{
    const int status = detail::split_callable(
        [](auto &writer, const auto &...texts) {
            if (detail::empty_callable(writer)) {
                errno = EINVAL;
                return -1;
            }
            return detail::with_c_callback<data_writer>(writer, [&](data_writer c) {
                return detail::with_c_texts(
                    [c](bool ok, auto... p) { return ok ? detail::write_data_c(p..., c) : -1; }, texts...);
            });
        },
        path_arg_writer...);
    if (status == -1)
        return detail::last_error();
    return wait_status(status);
}

/* ------------------------------------------------------------------------
 * The callback's side of the pipe
 *
 * The program holds both ends of the pipe, so the callback's end reaches
 * end of file only once the program (and whatever inherited its end) has
 * ended: a read that waits for more than the program writes waits until
 * then. These reads give up at a deadline: now plus the timeout, for each
 * call (a negative timeout is 0). Each goes on after EINTR and short reads.
 * ------------------------------------------------------------------------ */

// What a timed read moved: count bytes, and an empty error when all came;
// else ETIMEDOUT, ENODATA for an end of file, or the errno of poll() or read().
struct [[nodiscard]] bytes_read {
    std::size_t count = 0;
    std::error_code error;

    explicit operator bool() const noexcept { return !error; }
};

namespace detail {

using clock = std::chrono::steady_clock;

inline clock::time_point deadline_after(std::chrono::milliseconds timeout) noexcept
{
    const clock::time_point now = clock::now();
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(clock::time_point::max() - now);
    return now + std::clamp(timeout, std::chrono::milliseconds(0), room);
}

// A duration of 0 or more as ppoll() takes it.
template <class Rep, class Period>
timespec timespec_of(std::chrono::duration<Rep, Period> d) noexcept
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    return timespec{static_cast<std::time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

// Waits for fd to be readable (POLLIN) or writable (POLLOUT) until deadline:
// empty, ETIMEDOUT or poll()'s errno.
inline std::error_code wait_ready(int fd, short events, clock::time_point deadline) noexcept
{
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX)));
        if (ready > 0)
            return {};
        if (ready == 0 && clock::now() >= deadline)
            return system_error(ETIMEDOUT);
        if (ready < 0 && errno != EINTR)
            return last_error();
    }
}

// One read of what has come, at least a byte, waiting for it until deadline.
inline result<std::size_t> read_some(int fd, std::span<char> into, clock::time_point deadline) noexcept
{
    for (;;) {
        if (std::error_code error = wait_ready(fd, POLLIN, deadline))
            return error;
        const ssize_t n = ::read(fd, into.data(), into.size());
        if (n > 0)
            return static_cast<std::size_t>(n);
        if (n == 0)
            return system_error(ENODATA);
        if (errno != EINTR && errno != EAGAIN)
            return last_error();
    }
}

// Fills into from its byte done on, until deadline.
inline bytes_read read_rest(int fd, std::span<char> into, std::size_t done, clock::time_point deadline) noexcept
{
    while (done < into.size()) {
        result<std::size_t> got = read_some(fd, into.subspan(done), deadline);
        if (!got)
            return {done, got.error()};
        done += *got;
    }
    return {done, {}};
}

// Appends what fd gives until its end of file, or until deadline.
inline std::error_code read_to_end(int fd, std::string &into, clock::time_point deadline)
{
    std::array<char, 4096> block;
    for (;;) {
        result<std::size_t> got = read_some(fd, block, deadline);
        if (!got)
            return got.error().value() == ENODATA ? std::error_code() : got.error();
        into.append(block.data(), *got);
    }
}

} // namespace detail

// Reads exactly into.size() bytes from the end within timeout; see
// bytes_read.
inline bytes_read read_exactly(pipe_end end, std::span<char> into, std::chrono::milliseconds timeout) noexcept
{
    return detail::read_rest(end.get(), into, 0, detail::deadline_after(timeout));
}

// Reads from fd to its end of file within timeout, appending to into: an
// empty error at the end of file, else ETIMEDOUT or the errno of poll() or
// read(), with what came appended all the same. The end comes once the
// program has ended (see above).
inline result<void> read_all(pipe_end end, std::string &into, std::chrono::milliseconds timeout)
{
    return detail::void_result(detail::read_to_end(end.get(), into, detail::deadline_after(timeout)));
}

// What a timed write moved: count bytes, and an empty error when all went;
// else ETIMEDOUT, EPIPE once the program has ended without reading all
// (quillet.h: SIGPIPE is held meanwhile), or the errno of poll() or write().
struct [[nodiscard]] bytes_written {
    std::size_t count = 0;
    std::error_code error;

    explicit operator bool() const noexcept { return !error; }
};

// Writes all of bytes to the end within timeout, going on after EINTR and
// short writes; see bytes_written.
inline bytes_written write_all(pipe_end end, std::string_view bytes, std::chrono::milliseconds timeout) noexcept
{
    const auto deadline = detail::deadline_after(timeout);
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (std::error_code error = detail::wait_ready(end.get(), POLLOUT, deadline))
            return {done, error};
        const ssize_t n = ::write(end.get(), bytes.data() + done, bytes.size() - done);
        if (n > 0)
            done += static_cast<std::size_t>(n);
        else if (n < 0 && errno != EINTR && errno != EAGAIN)
            return {done, detail::last_error()};
    }
    return {done, {}};
}

// Reads lines, and bytes after them, from fd; each call within timeout. It
// reads ahead into a buffer of its own, so once it has read from fd, read
// the rest of the exchange through it.
class timed_reader {
public:
    // The longest line it takes, line feed included.
    static constexpr std::size_t capacity = 4096;

    timed_reader(pipe_end end, std::chrono::milliseconds timeout) noexcept : fd_(end.get()), timeout_(timeout) {}
    timed_reader(const timed_reader &) = delete;
    timed_reader &operator=(const timed_reader &) = delete;

    // The next line without its line feed, as a view into the reader's own
    // buffer: the next call of any member overwrites it, so keep a
    // std::string(*line) of a line needed after that. ETIMEDOUT, ENODATA or a read's errno keep what came of the line
    // for the next call. A line that does not fit gives EMSGSIZE once: its
    // bytes are dropped, and the next call skips the rest of it.
    result<std::string_view> read_line() noexcept
    {
        const auto deadline = detail::deadline_after(timeout_);
        drop_taken();
        for (std::size_t scanned = 0;;) {
            if (const void *lf = std::memchr(buffer_.data() + scanned, '\n', filled_ - scanned)) {
                const auto length = static_cast<std::size_t>(static_cast<const char *>(lf) - buffer_.data());
                taken_ = length + 1;
                if (!skipping_)
                    return std::string_view(buffer_.data(), length);
                skipping_ = false;
                drop_taken();
                scanned = 0;
                continue;
            }
            if (skipping_) {
                filled_ = 0;
            } else if (filled_ == capacity) {
                filled_ = 0;
                skipping_ = true;
                return detail::system_error(EMSGSIZE);
            }
            scanned = filled_;
            result<std::size_t> got = detail::read_some(fd_, std::span(buffer_).subspan(filled_), deadline);
            if (!got)
                return got.error();
            filled_ += *got;
        }
    }

    // Fills into, with what was read ahead first; see read_exactly().
    bytes_read read_exactly(std::span<char> into) noexcept
    {
        const auto deadline = detail::deadline_after(timeout_);
        const std::size_t ahead = std::min(into.size(), filled_ - taken_);
        std::memcpy(into.data(), buffer_.data() + taken_, ahead);
        taken_ += ahead;
        return detail::read_rest(fd_, into, ahead, deadline);
    }

    // Appends what was read ahead, then the rest to the end of file; see
    // read_all().
    result<void> read_all(std::string &into)
    {
        const auto deadline = detail::deadline_after(timeout_);
        into.append(buffer_.data() + taken_, filled_ - taken_);
        taken_ = filled_;
        return detail::void_result(detail::read_to_end(fd_, into, deadline));
    }

private:
    // Moves what was read ahead to the front, past the lines handed out.
    void drop_taken() noexcept
    {
        std::memmove(buffer_.data(), buffer_.data() + taken_, filled_ - taken_);
        filled_ -= taken_;
        taken_ = 0;
    }

    int fd_;
    std::chrono::milliseconds timeout_;
    std::size_t taken_ = 0;  // bytes of the buffer handed out
    std::size_t filled_ = 0; // bytes of the buffer read
    bool skipping_ = false;  // the rest of a line too long is still to come
    std::array<char, capacity> buffer_;
};

/* ------------------------------------------------------------------------
 * File change monitor
 * ------------------------------------------------------------------------ */

namespace detail {

struct free_waiter {
    void operator()(quillet_waiter *w) const noexcept { ::quillet_waiter_free(w); }
};

struct free_changes {
    void operator()(quillet_change *c) const noexcept { std::free(c); }
};

// The milliseconds from now to deadline, 0 once it has passed, for the C
// functions' long.
inline long milliseconds_until(clock::time_point deadline) noexcept
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
    return static_cast<long>(std::clamp<std::chrono::milliseconds::rep>(left, 0, LONG_MAX));
}

} // namespace detail

// What a look at one watched path found: its status moved (modified),
// stat() finds nothing there (removed: ENOENT or ENOTDIR), or stat() fails
// otherwise (unreadable, with its errno in error: EACCES, ELOOP...).
enum class change_kind { modified, removed, unreadable };

// One path that a look found, what happened to it, and stat()'s error.
struct change {
    std::string path; // a copy: it outlives the entry
    change_kind kind;
    std::error_code error; // why stat() failed; empty for modified

    bool operator==(const change &) const = default;
};

// Owns a monitor, and the waiter of quillet_extra.h that wait_for_changes()
// waits through, which keeps its watches between waits. An empty
// file_monitor (default-constructed or moved from) holds none: watch(),
// touch(), changed() and wait_for_changes() give EINVAL, unwatch() and
// stop() do nothing, changes() finds none, size() is 0 and get() null.
class file_monitor {
public:
    file_monitor() noexcept = default;
    // Adopts owned; its waiter is made by the first wait_for_changes(),
    // before which stop() does nothing.
    explicit file_monitor(monitor *owned) noexcept : m_(owned) {}

    // init_monitor(capacity), with its waiter: ENOMEM, EINVAL for a
    // negative capacity, or the error of quillet_waiter_new().
    static result<file_monitor> create(int capacity = 0) noexcept
    {
        monitor *m = ::init_monitor(capacity);
        if (!m)
            return detail::last_error();
        file_monitor made(m);
        made.waiter_.reset(::quillet_waiter_new(default_poll_ms));
        if (!made.waiter_)
            return detail::last_error();
        return made;
    }

    // A monitor watching every path of a range (of texts), each from its
    // status now, in linear time: monitor_file() looks every earlier entry
    // up first, so watching n paths one by one costs n * n / 2 comparisons.
    // Where paths repeat, the first is kept and the later ones are left
    // out, as monitor_file() keeps a path watched already. An error names
    // the path, counted from 0, and no monitor is made: stat()'s errno,
    // EINVAL for a null path, ENOMEM, EOVERFLOW past INT_MAX entries.
    template <std::ranges::forward_range R>
        requires detail::text_argument<std::remove_cvref_t<std::ranges::range_reference_t<R>>>
    static result<file_monitor, item_error> watching(R &&paths)
    {
        std::size_t n = 0;
        if constexpr (std::ranges::sized_range<R>)
            n = static_cast<std::size_t>(std::ranges::size(paths));
        else
            for (auto it = std::ranges::begin(paths); it != std::ranges::end(paths); ++it)
                ++n;
        if (n > INT_MAX)
            return item_error(detail::system_error(EOVERFLOW));
        // Room for all at once: add_entry() grows the array by ten slots.
        result<file_monitor> made = create(static_cast<int>(n));
        if (!made)
            return item_error(made.error());
        monitor *m = made->get();
        detail::seen_texts seen(n, [m](std::size_t i) { return std::string_view(m->entries[i].path); });
        std::size_t at = 0;
        for (auto &&path : paths) {
            const c_string p(path);
            if (p.failed())
                return item_error(detail::last_error(), at);
            if (!p.get())
                return item_error(detail::system_error(EINVAL), at, "the path is null");
            const std::string_view view(p.get());
            const std::uint64_t hash = seen.hash_of(view);
            if (!seen.contains(view, hash)) {
                struct stat status;
                if (::stat(p.get(), &status) != 0)
                    return item_error(detail::last_error(), at);
                monitor_entry *entry = ::add_entry(m, p.get());
                if (!entry)
                    return item_error(detail::last_error(), at);
                entry->status = status;
                seen.add(hash);
            }
            ++at;
        }
        return std::move(*made);
    }

    // monitor_file(): watches path from its status now; a path watched
    // already is kept as it is. stat()'s errno, ENOMEM, or EINVAL for a null
    // path. It looks every entry up first: see watching().
    template <detail::text_argument P>
    result<void> watch(const P &path) noexcept
    {
        in_step_ = false;
        return with_path(path, [this](const char *p) { return ::monitor_file(m_.get(), p); });
    }

    // unmonitor_file(): watched or not, path is not watched after, by the
    // monitor nor by its waiter.
    template <detail::text_argument P>
    void unwatch(const P &path) noexcept
    {
        (void)with_path(path, [this](const char *p) {
            if (waiter_)
                ::quillet_waiter_remove(waiter_.get(), p);
            return ::unmonitor_file(m_.get(), p);
        });
    }

    // touch_entry(): a fresh status for path, from which the waiter too
    // judges its next change; stat()'s errno, or ENOMEM. A path not watched
    // is no error, and nothing is done.
    template <detail::text_argument P>
    result<void> touch(const P &path) noexcept
    {
        return with_path(path, [this](const char *p) {
            if (::touch_entry(m_.get(), p) != 0)
                return -1;
            if (waiter_ && ::find_entry(m_.get(), p)) {
                ::quillet_waiter_remove(waiter_.get(), p);
                return ::quillet_waiter_add(waiter_.get(), p);
            }
            return 0;
        });
    }

    // has_changes(): whether path's time moved since it was last seen (then
    // the new time is stored); stat()'s errno, or EINVAL for a path not
    // watched, which stat() never gives. It looks path up from the first
    // entry: asking for every path so costs n * n / 2 comparisons, where
    // changes() makes one pass.
    template <detail::text_argument P>
    result<bool> changed(const P &path) noexcept
    {
        int got = 0;
        if (result<void> done = with_path(path, [&](const char *p) {
                got = ::has_changes(m_.get(), p);
                return got == -1 ? -1 : 0;
            });
            !done)
            return done.error();
        if (got == -2)
            return detail::system_error(EINVAL);
        return got == 0;
    }

    // One pass over the watched paths, in slot order, by the library's rule
    // of whole-second times: each whose time moved since it was last seen
    // (the new time is stored, as has_changes() stores it), and each that
    // stat() cannot read now (its snapshot kept, so it is listed on every
    // pass until it is back, touched or unwatched). Where two entries hold
    // one path only the first is tested, as has_changes() tests it. One
    // stat() per path: linear in the entries.
    //
    // Each entry is tested by has_changes() on a monitor record of that one
    // slot, which quillet.h states it tests alone.
    [[nodiscard]] std::vector<change> changes()
    {
        std::vector<change> found;
        const std::size_t count = size();
        std::vector<std::size_t> kept;
        detail::seen_texts seen(count, [&](std::size_t i) { return std::string_view(m_->entries[kept[i]].path); });
        for (std::size_t i = 0; i < count; ++i) {
            const std::string_view path = m_->entries[i].path;
            const std::uint64_t hash = seen.hash_of(path);
            if (seen.contains(path, hash))
                continue;
            kept.push_back(i);
            seen.add(hash);
            if (std::optional<change> c = change_at(i))
                found.push_back(std::move(*c));
        }
        return found;
    }

    // Waits until a watched path changes by the rule of quillet_extra.h
    // (the time to the nanosecond, the size, the inode or the device, or
    // stat() failing or succeeding again), and returns what changed, in
    // slot order and each path once; or until limit has passed (no changes
    // then). The waiter keeps its watches between calls, and a wait on
    // paths that do not change does not wake: inotify events in their
    // directories tell it where to look, and where inotify cannot be had it
    // polls every poll_interval. The first call, and the first after
    // watch() or get(), gives the waiter the entries it lacks, from the
    // status the monitor holds of them (one lookup of each entry), so a
    // change made since that status is found at once; a path that stat()
    // cannot read is reported once, and again when it is back. A change
    // reported is stored in the monitor as touch() stores it. Signals that
    // interrupt the wait do not end it; stop() does, with ECANCELED. EINVAL
    // for an empty monitor or a poll_interval below 1 ms; ENOMEM.
    [[nodiscard]] result<std::vector<change>> wait_for_changes(std::chrono::milliseconds limit,
                                                               std::chrono::milliseconds poll_interval = std::chrono::seconds(1))
    {
        if (!m_ || poll_interval.count() < 1)
            return detail::system_error(EINVAL);
        const auto interval_ms = static_cast<long>(std::min<std::chrono::milliseconds::rep>(poll_interval.count(), LONG_MAX));
        if (!waiter_)
            waiter_.reset(::quillet_waiter_new(interval_ms));
        if (!waiter_ || ::quillet_waiter_set_poll_interval(waiter_.get(), interval_ms) != 0)
            return detail::last_error();
        if (!in_step_) {
            for (std::size_t i = 0; i < size(); ++i) {
                const monitor_entry &entry = m_->entries[i];
                if (::quillet_waiter_add_since(waiter_.get(), entry.path, &entry.status) != 0)
                    return detail::last_error();
            }
            in_step_ = true;
        }
        const auto deadline = detail::deadline_after(limit);
        std::vector<change> found;
        for (;;) {
            quillet_change *changes = nullptr;
            std::size_t count = 0;
            const int woke = ::quillet_waiter_wait(waiter_.get(), detail::milliseconds_until(deadline), &changes, &count);
            const std::unique_ptr<quillet_change, detail::free_changes> owned(changes);
            if (woke < 0)
                return detail::last_error();
            if (woke == 1)
                return detail::system_error(ECANCELED);
            for (std::size_t i = 0; i < count; ++i)
                take_change(changes[i], found);
            if (!found.empty() || detail::clock::now() >= deadline)
                return found;
        }
    }

    // Ends the wait_for_changes() that runs in another thread at once, or
    // the next one. It may be called from another thread and from a signal
    // handler (quillet_waiter_stop()); on an adopted monitor, only once it
    // has waited.
    void stop() noexcept
    {
        if (waiter_)
            ::quillet_waiter_stop(waiter_.get());
    }

    // The number of entries.
    std::size_t size() const noexcept { return m_ ? static_cast<std::size_t>(m_->count) : 0; }

    // For the C functions: find_entry(), add_entry(), del_entry() and the
    // fields. The next wait takes in the entries added through them; one
    // removed through them is dropped from the waiter at the next change it
    // reports.
    monitor *get() const noexcept
    {
        in_step_ = false;
        return m_.get();
    }
    // The monitor, now the caller's to destroy_monitor().
    [[nodiscard]] monitor *release() noexcept
    {
        waiter_.reset();
        return m_.release();
    }

private:
    static constexpr long default_poll_ms = 1000;

    // What has_changes() finds of entry i alone (see changes()).
    std::optional<change> change_at(std::size_t i)
    {
        monitor_entry &slot = m_->entries[i];
        monitor one{&slot, 1, 1};
        const int got = ::has_changes(&one, slot.path);
        if (got == 0)
            return change{slot.path, change_kind::modified, {}};
        if (got == -1) {
            const std::error_code error = detail::last_error();
            return change{slot.path,
                          error.value() == ENOENT || error.value() == ENOTDIR ? change_kind::removed : change_kind::unreadable,
                          error};
        }
        return std::nullopt;
    }

    // Adds what the waiter reported of c to found, and stores it in the
    // monitor; a path that the monitor no longer holds is dropped.
    void take_change(const quillet_change &c, std::vector<change> &found)
    {
        if (!::find_entry(m_.get(), c.path)) {
            ::quillet_waiter_remove(waiter_.get(), c.path);
            return;
        }
        if (c.kind == QUILLET_CHANGE_MODIFIED) {
            (void)::touch_entry(m_.get(), c.path);
            found.push_back({c.path, change_kind::modified, {}});
            return;
        }
        found.push_back({c.path, c.kind == QUILLET_CHANGE_REMOVED ? change_kind::removed : change_kind::unreadable,
                         detail::system_error(c.error)});
    }

    // Calls c_call(path) where there is a monitor and a path: EINVAL where
    // not, and errno when c_call gives -1.
    template <class P, class CCall>
    result<void> with_path(const P &path, CCall c_call) noexcept
    {
        const c_string p(path);
        if (p.failed())
            return detail::last_error();
        if (!m_ || !p.get())
            return detail::system_error(EINVAL);
        if (c_call(p.get()) == -1)
            return detail::last_error();
        return {};
    }

    std::unique_ptr<monitor, detail::free_monitor> m_;
    std::unique_ptr<quillet_waiter, detail::free_waiter> waiter_;
    // Whether the waiter holds every entry: no watch() or get() since the
    // last wait took them in.
    mutable bool in_step_ = false;
};

} // namespace quillet

#endif // C++20
#endif /* QUILLET_HPP */
