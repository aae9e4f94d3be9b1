/*
 * quillet.hpp - the C++20 face of quillet.h, in this header alone.
 *
 * Every wrapper here is a few lines over the C function it names and keeps
 * that function's behaviour; quillet.h states the rest of each contract, and
 * the rules there (bytes, not characters; one object, one thread at a time;
 * what a launched program inherits) hold here too. The library exports
 * nothing for this header: programs link libQuillet as C programs do (in
 * CMake, the target Quillet::cxx, which also asks for C++20).
 *
 * Rules that hold for everything below:
 *
 *  - A failure comes back as a std::error_code of the system category holding
 *    the errno value the C function left, either alone or in a result<T>,
 *    which never holds a value invented for an error. The header throws
 *    nothing of its own but result<T>::value() of an error, as
 *    std::expected's does (std::system_error; under -fno-exceptions the
 *    program aborts, as *r and r-> of an error always do). changes(),
 *    read_all() and an exception carried past the library allocate with the
 *    standard allocator and meet its exhaustion as C++ does.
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
 *    temporary conf and a c_string of a temporary std::string are refused.
 *    Clang also warns (-Wdangling) of a pointer kept from a temporary text.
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
#endif

#include "quillet.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <concepts>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#if defined(__cpp_exceptions)
#include <exception>
#endif

#include <poll.h>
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

// A value, or the error that took its place, with the names of
// std::expected. *r, r-> and value() of an error hold no value to give:
// value() throws std::system_error (aborts under -fno-exceptions), *r and
// r-> abort. On an rvalue result, *r and value() give the value itself, not
// a reference into the temporary. A result<bool> has no operator bool, so
// that `if (r)` cannot be mistaken for a test of the value.
template <class T>
class [[nodiscard]] result {
public:
    using value_type = T;
    using error_type = std::error_code;

    result(T value) noexcept(std::is_nothrow_move_constructible_v<T>)
        : v_(std::in_place_index<0>, std::move(value))
    {
    }
    result(std::error_code error) noexcept : v_(std::in_place_index<1>, error) {}

    bool has_value() const noexcept { return v_.index() == 0; }
    // The same as has_value().
    bool ok() const noexcept { return has_value(); }
    explicit operator bool() const noexcept
        requires(!std::is_same_v<T, bool>)
    {
        return has_value();
    }
    // The error, or an empty one when there is a value.
    std::error_code error() const noexcept
    {
        const std::error_code *error = std::get_if<1>(&v_);
        return error ? *error : std::error_code();
    }

    T &operator*() & noexcept QUILLET_LIFETIMEBOUND { return held(); }
    const T &operator*() const & noexcept QUILLET_LIFETIMEBOUND { return held(); }
    T operator*() && noexcept(std::is_nothrow_move_constructible_v<T>) { return std::move(held()); }
    T *operator->() noexcept { return &held(); }
    const T *operator->() const noexcept { return &held(); }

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

private:
    T &held() noexcept
    {
        if (!has_value())
            std::abort();
        return *std::get_if<0>(&v_);
    }
    const T &held() const noexcept { return const_cast<result *>(this)->held(); }

    T &checked()
    {
        if (!has_value()) {
#if defined(__cpp_exceptions)
            throw std::system_error(error());
#else
            std::abort();
#endif
        }
        return *std::get_if<0>(&v_);
    }
    const T &checked() const { return const_cast<result *>(this)->checked(); }

    std::variant<T, std::error_code> v_;
};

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
    // when the call succeeds.
    template <detail::text_argument K, detail::text_argument V>
    [[nodiscard]] std::error_code set(const K &key, const V &value) noexcept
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

    // write_conf(path, list): errno as it reports, EOVERFLOW among them.
    template <detail::text_argument P>
    [[nodiscard]] std::error_code write(const P &path) const noexcept
    {
        const c_string p(path);
        if (p.failed() || ::write_conf(p.get(), list_.get()) != 0)
            return detail::last_error();
        return {};
    }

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

/* ------------------------------------------------------------------------
 * Launching
 *
 * The C function is chosen at compile time by the number of texts. Callbacks
 * may be any callable, captures included. A plain function that cannot
 * throw goes to the C function as it is; any other is called through a
 * trampoline, which finds it through a thread_local pointer of the
 * callable's type, set for the length of each call and then put back as it
 * was, so a callback may launch in turn and threads launch at once. The
 * trampoline also holds back the callback's exception until the C function
 * has returned.
 *
 * The program's end of the pipe is named, in decimal, last on its command
 * line. Its number is above those the caller holds, so often above 9, which
 * /bin/sh (dash) cannot redirect to: `>&10` is "Bad fd number" there. A sh
 * script writes to it as >/dev/fd/"$fd" and reads it as </dev/fd/"$fd"; a
 * bash script may use >&"$fd" or `exec`.
 * ------------------------------------------------------------------------ */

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
    // The program's exit code, when exited().
    constexpr int exit_code() const noexcept { return WEXITSTATUS(raw_); }
    constexpr bool signaled() const noexcept { return WIFSIGNALED(raw_); }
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
            std::invoke(scope.callable, fd);
        else
            return static_cast<R>(std::invoke(scope.callable, fd));
#if defined(__cpp_exceptions)
    } catch (...) {
        scope.thrown = std::current_exception();
        if constexpr (!std::is_void_v<R>)
            return R();
    }
#endif
}

// Calls c_call with f as a C callback of type Callback: f itself when it is
// a plain function already (a function pointer, a lambda without captures)
// that cannot throw, else the trampoline, with f current meanwhile. An
// exception of f is rethrown here, after the C call.
template <class Callback, class F, class CCall>
auto with_c_callback(F &f, CCall c_call)
{
#if defined(__cpp_exceptions)
    constexpr bool direct = std::is_convertible_v<F &, Callback> && std::is_nothrow_invocable_v<F &, int>;
#else
    constexpr bool direct = std::is_convertible_v<F &, Callback>;
#endif
    if constexpr (direct) {
        return c_call(static_cast<Callback>(f));
    } else {
        callable_scope<F> scope(f);
        auto got = c_call(&call_current<F, std::invoke_result_t<Callback, int>>);
#if defined(__cpp_exceptions)
        if (scope.thrown)
            std::rethrow_exception(scope.thrown);
#endif
        return got;
    }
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
// args and a reader callable as int(int fd). The C result as it is: the
// reader's result when the program ended with status 0, else 0. An empty
// reader gives 0 with errno EINVAL, as a null one gives in C; a view that
// cannot be copied 0 with ENOMEM. An exception of the reader is rethrown
// after the call.
template <class... Args>
    requires detail::texts_then_callable<3, Args...> &&
             std::is_invocable_r_v<int, detail::last_t<Args...> &, int>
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
// callable as void(int fd). The program's wait status (exit code 22 for a
// null text, 2 for a program not found), or an error when none exists:
// errno of a launch that failed or a wait that did (ECHILD when SIGCHLD is
// ignored), EINVAL for an empty writer, ENOMEM. An exception of the writer
// is rethrown after the call.
template <class... Args>
    requires detail::texts_then_callable<1, Args...> && std::is_invocable_v<detail::last_t<Args...> &, int>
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
};

namespace detail {

using clock = std::chrono::steady_clock;

inline clock::time_point deadline_after(std::chrono::milliseconds timeout) noexcept
{
    const clock::time_point now = clock::now();
    const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(clock::time_point::max() - now);
    return now + std::clamp(timeout, std::chrono::milliseconds(0), room);
}

// Waits for fd to be readable until deadline: empty, ETIMEDOUT or poll()'s
// errno.
inline std::error_code wait_readable(int fd, clock::time_point deadline) noexcept
{
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
        pollfd p{fd, POLLIN, 0};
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
        if (std::error_code error = wait_readable(fd, deadline))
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

// Reads exactly into.size() bytes from fd within timeout; see bytes_read.
inline bytes_read read_exactly(int fd, std::span<char> into, std::chrono::milliseconds timeout) noexcept
{
    return detail::read_rest(fd, into, 0, detail::deadline_after(timeout));
}

// Reads from fd to its end of file within timeout, appending to into: an
// empty error at the end of file, else ETIMEDOUT or the errno of poll() or
// read(), with what came appended all the same. The end comes once the
// program has ended (see above).
[[nodiscard]] inline std::error_code read_all(int fd, std::string &into, std::chrono::milliseconds timeout)
{
    return detail::read_to_end(fd, into, detail::deadline_after(timeout));
}

// Reads lines, and bytes after them, from fd; each call within timeout. It
// reads ahead into a buffer of its own, so once it has read from fd, read
// the rest of the exchange through it.
class timed_reader {
public:
    // The longest line it takes, line feed included.
    static constexpr std::size_t capacity = 4096;

    timed_reader(int fd, std::chrono::milliseconds timeout) noexcept : fd_(fd), timeout_(timeout) {}
    timed_reader(const timed_reader &) = delete;
    timed_reader &operator=(const timed_reader &) = delete;

    // The next line without its line feed, as a view valid until the next
    // call. ETIMEDOUT, ENODATA or a read's errno keep what came of the line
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
    [[nodiscard]] std::error_code read_all(std::string &into)
    {
        const auto deadline = detail::deadline_after(timeout_);
        into.append(buffer_.data() + taken_, filled_ - taken_);
        taken_ = filled_;
        return detail::read_to_end(fd_, into, deadline);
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

// Owns a monitor. An empty file_monitor (default-constructed or moved from)
// holds none: watch(), touch() and changed() give EINVAL, unwatch() does
// nothing, changes() finds none, size() is 0 and get() null.
class file_monitor {
public:
    file_monitor() noexcept = default;
    explicit file_monitor(monitor *owned) noexcept : m_(owned) {}

    // init_monitor(capacity): ENOMEM, or EINVAL for a negative capacity.
    static result<file_monitor> create(int capacity = 0) noexcept
    {
        monitor *m = ::init_monitor(capacity);
        if (!m)
            return detail::last_error();
        return file_monitor(m);
    }

    // monitor_file(): watches path from its status now; a path watched
    // already is kept as it is. stat()'s errno, ENOMEM, or EINVAL for a null
    // path.
    template <detail::text_argument P>
    [[nodiscard]] std::error_code watch(const P &path) noexcept
    {
        return with_path(path, [this](const char *p) { return ::monitor_file(m_.get(), p); });
    }

    // unmonitor_file(): watched or not, path is not watched after.
    template <detail::text_argument P>
    void unwatch(const P &path) noexcept
    {
        (void)with_path(path, [this](const char *p) { return ::unmonitor_file(m_.get(), p); });
    }

    // touch_entry(): a fresh status for path; stat()'s errno. A path not
    // watched is no error, and nothing is done.
    template <detail::text_argument P>
    [[nodiscard]] std::error_code touch(const P &path) noexcept
    {
        return with_path(path, [this](const char *p) { return ::touch_entry(m_.get(), p); });
    }

    // has_changes(): whether path's time moved since it was last seen (then
    // the new time is stored); stat()'s errno, or EINVAL for a path not
    // watched, which stat() never gives.
    template <detail::text_argument P>
    result<bool> changed(const P &path) noexcept
    {
        int got = 0;
        if (std::error_code error = with_path(path, [&](const char *p) {
                got = ::has_changes(m_.get(), p);
                return got == -1 ? -1 : 0;
            }))
            return error;
        if (got == -2)
            return detail::system_error(EINVAL);
        return got == 0;
    }

    // Every watched path whose time moved since it was last seen, in slot
    // order, as views of the entries' own paths (valid while they are
    // watched), with the stored times left as calls of check_events() until
    // it returns 1 would leave them. Each file is stat()ed once: the cost
    // grows linearly with the entries.
    //
    // It relies on check_events()'s rules: it tests slots 0 to count - 1 in
    // order, stops at the first change and stores that slot's new time
    // alone, and compares only the first slot holding a path; it reads no
    // slot from count on. So each call after a change is made on the slots
    // after it, as a monitor of their own; the slot that changed is the
    // first whose stored time moved. A slot holding the path of an earlier
    // one is left out of these views, where it could be the first of its
    // path: a view ends before it, and the next begins after it.
    [[nodiscard]] std::vector<std::string_view> changes()
    {
        std::vector<std::string_view> paths;
        if (!m_)
            return paths;
        monitor &m = *m_;
        const std::size_t count = size();
        std::vector<std::time_t> before(count);
        for (std::size_t i = 0; i < count; ++i)
            before[i] = m.entries[i].status.st_mtime;
        std::vector<bool> repeated; // made at the first change
        for (std::size_t from = 0, to = count; from < count;) {
            if (from == to) {
                while (from < count && repeated[from])
                    ++from;
                for (to = from; to < count && !repeated[to];)
                    ++to;
                continue;
            }
            monitor rest{m.entries + from, static_cast<int>(to - from), static_cast<int>(to - from)};
            if (::check_events(&rest) != 0) {
                from = to;
                continue;
            }
            std::size_t slot = from;
            while (slot < to && m.entries[slot].status.st_mtime == before[slot])
                ++slot;
            if (slot == to)
                break;
            paths.emplace_back(m.entries[slot].path);
            from = slot + 1;
            if (repeated.empty()) {
                repeated = repeated_slots(m);
                to = from;
            }
        }
        return paths;
    }

    // The number of entries.
    std::size_t size() const noexcept { return m_ ? static_cast<std::size_t>(m_->count) : 0; }

    // For the C functions: find_entry(), add_entry(), del_entry() and the
    // fields.
    monitor *get() const noexcept { return m_.get(); }
    // The monitor, now the caller's to destroy_monitor().
    [[nodiscard]] monitor *release() noexcept { return m_.release(); }

private:
    // Calls c_call(path) where there is a monitor and a path: EINVAL where
    // not, and errno when c_call gives -1.
    template <class P, class CCall>
    std::error_code with_path(const P &path, CCall c_call) noexcept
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

    // For each slot, whether an earlier slot holds its path.
    static std::vector<bool> repeated_slots(const monitor &m)
    {
        const auto count = static_cast<std::size_t>(m.count);
        std::vector<bool> repeated(count);
        std::unordered_set<std::string_view> seen(count);
        for (std::size_t i = 0; i < count; ++i)
            repeated[i] = !seen.insert(m.entries[i].path).second;
        return repeated;
    }

    std::unique_ptr<monitor, detail::free_monitor> m_;
};

} // namespace quillet

#endif /* QUILLET_HPP */
