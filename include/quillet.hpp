/*
 * quillet.hpp - the C++20 face of quillet.h, in this header alone.
 *
 * Every wrapper here is a few lines over the C function it names and keeps
 * that function's behaviour; quillet.h states the rest of each contract, and
 * the rules there (bytes, not characters; one object, one thread at a time;
 * what a launched program inherits) hold here too. The library exports
 * nothing for this header: programs link libQuillet as C programs do.
 *
 * Rules that hold for everything below:
 *
 *  - Nothing here throws. A failure comes back as a std::error_code of the
 *    system category holding the errno value the C function left, either
 *    alone or in a result<T>. Only file_monitor::changes() allocates with
 *    the standard allocator, and so meets its exhaustion as C++ does
 *    (std::bad_alloc, or an abort under -fno-exceptions). A callback that
 *    throws ends the program (std::terminate): no exception crosses the
 *    library.
 *  - Texts go in as c_string: a const char *, a std::string or a text,
 *    borrowed for the call alone. A null const char * goes to the C function
 *    as it is, with the result the C function gives it.
 *  - text, conf and file_monitor own what the C functions returned and
 *    release it with free(), free_conf() or destroy_monitor(). They move and
 *    do not copy; a moved-from one is empty. release() hands the C object
 *    over to the caller, and the constructor from a pointer adopts one.
 *  - Where the C results overlap they are passed on as they are: run() gives
 *    -2 both for a program not found and for one that ended with status 2,
 *    write_data() gives exit code 2 for a program not found, and read_data()
 *    gives 0 for a reader's 0 as for a failed program.
 */
#ifndef QUILLET_HPP
#define QUILLET_HPP

#if !defined(__cplusplus) || __cplusplus < 202002L
#error "quillet.hpp needs C++20; C programs include quillet.h"
#endif

#include "quillet.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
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
#include <utility>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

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

// A value, or the error that took its place: ok() when the error is empty,
// and then *r and r-> give the value (an error leaves a default T there). A
// result<bool> has no operator bool, so that `if (r)` cannot be mistaken for
// a test of the value.
template <class T>
class [[nodiscard]] result {
public:
    result(T value) noexcept(std::is_nothrow_move_constructible_v<T>) : value_(std::move(value)) {}
    result(std::error_code error) noexcept : error_(error) {}

    bool ok() const noexcept { return !error_; }
    explicit operator bool() const noexcept
        requires(!std::is_same_v<T, bool>)
    {
        return ok();
    }
    std::error_code error() const noexcept { return error_; }

    T &operator*() & noexcept { return value_; }
    const T &operator*() const & noexcept { return value_; }
    T &&operator*() && noexcept { return std::move(value_); }
    T *operator->() noexcept { return &value_; }
    const T *operator->() const noexcept { return &value_; }

private:
    // Not a std::optional: moving one that holds an owner makes GCC 12 warn
    // of a use before initialisation that cannot happen.
    T value_{};
    std::error_code error_;
};

/* ------------------------------------------------------------------------
 * Text cleaning
 * ------------------------------------------------------------------------ */

// Owns a malloc()ed string; an empty text holds none and reads as "".
class text {
public:
    text() noexcept = default;
    explicit text(char *owned) noexcept : s_(owned) {}

    const char *c_str() const noexcept { return s_ ? s_.get() : ""; }
    std::string_view view() const noexcept { return c_str(); }
    operator std::string_view() const noexcept { return view(); }
    // The string, now the caller's to free(); the text is empty after.
    char *release() noexcept { return s_.release(); }

private:
    std::unique_ptr<char, detail::free_text> s_;
};

// A null-terminated text borrowed for one call.
class c_string {
public:
    c_string(const char *s) noexcept : s_(s) {}
    c_string(const std::string &s) noexcept : s_(s.c_str()) {}
    c_string(const text &s) noexcept : s_(s.c_str()) {}

    const char *get() const noexcept { return s_; }

private:
    const char *s_;
};

namespace detail {

inline result<text> owned_copy(char *copy) noexcept
{
    if (!copy)
        return last_error();
    return text(copy);
}

} // namespace detail

// The copying cleaners of quillet.h, as owned texts; ENOMEM when the copy
// cannot be made. nonl(), which works in place, is used as it is.
inline result<text> noquotes(c_string s) noexcept { return detail::owned_copy(::noquotes(s.get())); }
inline result<text> rstrip(c_string s) noexcept { return detail::owned_copy(::rstrip(s.get())); }
inline result<text> lstrip(c_string s) noexcept { return detail::owned_copy(::lstrip(s.get())); }
inline result<text> strip(c_string s) noexcept { return detail::owned_copy(::strip(s.get())); }
inline result<text> preproc(c_string s) noexcept { return detail::owned_copy(::preproc(s.get())); }

/* ------------------------------------------------------------------------
 * Configuration
 * ------------------------------------------------------------------------ */

// Owns a configuration list; an empty conf holds the null list, which the C
// functions take as a list without entries.
class conf {
public:
    using entry = std::pair<std::string_view, std::string_view>;

    // Ends a walk where the C functions end it: at the first entry whose key
    // or value is null.
    struct sentinel {};

    // Walks the entries in their order as views of the list's own texts,
    // valid until the next set() or the end of the list.
    class iterator {
    public:
        using iterator_concept = std::forward_iterator_tag;
        using value_type = entry;
        using difference_type = std::ptrdiff_t;

        iterator() noexcept = default;
        explicit iterator(const conf_entry *at) noexcept : at_(at) {}

        entry operator*() const noexcept { return {at_->key, at_->value}; }
        iterator &operator++() noexcept
        {
            ++at_;
            return *this;
        }
        iterator operator++(int) noexcept
        {
            iterator before = *this;
            ++at_;
            return before;
        }
        bool operator==(const iterator &) const noexcept = default;
        bool operator==(sentinel) const noexcept { return !at_ || !at_->key || !at_->value; }

    private:
        const conf_entry *at_ = nullptr;
    };

    conf() noexcept = default;
    explicit conf(conf_entry *owned) noexcept : list_(owned) {}

    // read_conf(path, fallback): path, or fallback when path is null or does
    // not open. The null fallback that read_conf() reports as errno -22 is
    // EINVAL here; every other error is errno as read_conf() left it.
    static result<conf> read(c_string path, c_string fallback) noexcept
    {
        conf_entry *list = ::read_conf(path.get(), fallback.get());
        if (!list)
            return detail::system_error(errno < 0 ? -errno : errno);
        return conf(list);
    }

    // The file at path alone: read_conf(nullptr, path).
    static result<conf> read(c_string path) noexcept { return read(nullptr, path); }

    // The value of the first entry whose key is key, as get_conf() finds it,
    // but a view into the list (valid until the next set()): nothing is
    // copied, so nothing can fail.
    std::optional<std::string_view> find(c_string key) const noexcept
    {
        const std::string_view wanted = key.get();
        for (auto [k, v] : *this) {
            if (k == wanted)
                return v;
        }
        return std::nullopt;
    }

    // set_conf(): replaces the first entry with key or appends one. ENOMEM
    // leaves the list as it was; errno is kept when the call succeeds.
    [[nodiscard]] std::error_code set(c_string key, c_string value) noexcept
    {
        const int saved = errno;
        errno = 0;
        conf_entry *list = list_.release();
        ::set_conf(&list, key.get(), value.get());
        list_.reset(list);
        if (errno == ENOMEM)
            return detail::last_error();
        errno = saved;
        return {};
    }

    // write_conf(path, list): errno as it reports, EOVERFLOW among them.
    [[nodiscard]] std::error_code write(c_string path) const noexcept
    {
        if (::write_conf(path.get(), list_.get()) != 0)
            return detail::last_error();
        return {};
    }

    // script_path(list, name): the path of the script name below the
    // configured scriptdir; ENOMEM when it cannot be made.
    result<text> script_path(c_string name) const noexcept
    {
        return detail::owned_copy(::script_path(list_.get(), name.get()));
    }

    iterator begin() const noexcept { return iterator(list_.get()); }
    sentinel end() const noexcept { return {}; }
    std::size_t size() const noexcept
    {
        return static_cast<std::size_t>(std::ranges::distance(begin(), end()));
    }
    bool empty() const noexcept { return begin() == end(); }

    const conf_entry *get() const noexcept { return list_.get(); }
    // The list, now the caller's to free_conf(); the conf is empty after.
    conf_entry *release() noexcept { return list_.release(); }

private:
    std::unique_ptr<conf_entry, detail::free_list> list_;
};

/* ------------------------------------------------------------------------
 * Launching
 *
 * The C function is chosen at compile time by the number of texts. Callbacks
 * may be any callable, captures included. A plain function goes to the C
 * function as it is; for any other, each call points a thread_local pointer
 * of the callable's type at it for its length, then puts back the one it
 * found, so a callback may launch in turn and threads launch at once.
 * ------------------------------------------------------------------------ */

// A wait status, as writeData() gives it, decoded.
class wait_status {
public:
    constexpr wait_status() noexcept = default;
    constexpr explicit wait_status(int raw) noexcept : raw_(raw) {}

    constexpr int raw() const noexcept { return raw_; }
    constexpr bool exited() const noexcept { return WIFEXITED(raw_); }
    // The program's exit code, when exited().
    constexpr int exit_code() const noexcept { return WEXITSTATUS(raw_); }
    constexpr bool signaled() const noexcept { return WIFSIGNALED(raw_); }
    // The number of the signal that ended the program, when signaled().
    constexpr int signal() const noexcept { return WTERMSIG(raw_); }

private:
    int raw_ = 0;
};

namespace detail {

template <class T>
concept text_argument = std::is_convertible_v<const std::remove_reference_t<T> &, c_string>;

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

// The callable a trampoline of type F calls on this thread.
template <class F>
inline thread_local F *current_callable = nullptr;

// Makes f the current callable of its type for as long as it lives, then
// puts back the one before, which an outer call on this thread still needs.
template <class F>
class callable_scope {
public:
    explicit callable_scope(F &f) noexcept : outer_(current_callable<F>) { current_callable<F> = &f; }
    callable_scope(const callable_scope &) = delete;
    callable_scope &operator=(const callable_scope &) = delete;
    ~callable_scope() { current_callable<F> = outer_; }

private:
    F *outer_;
};

// The trampoline: the C functions call back on the thread that called
// them, so the thread_local pointer is the callable of this very call.
template <class F, class R>
R call_current(int fd) noexcept
{
    if constexpr (std::is_void_v<R>)
        std::invoke(*current_callable<F>, fd);
    else
        return static_cast<R>(std::invoke(*current_callable<F>, fd));
}

// Calls c_call with f as a C callback of type Callback: f itself when it is
// a plain function already (a function pointer, a lambda without captures; a
// null pointer included), else the trampoline, with f current meanwhile.
template <class Callback, class F, class CCall>
auto with_c_callback(F &f, CCall c_call) noexcept
{
    if constexpr (std::is_convertible_v<F &, Callback>) {
        return c_call(static_cast<Callback>(f));
    } else {
        callable_scope<F> scope(f);
        return c_call(&call_current<F, std::invoke_result_t<Callback, int>>);
    }
}

// Calls fn(last, first...) with args split so: the callable goes last on the
// wrappers' command lines, where a parameter pack cannot stand.
template <class Fn, class... Args, std::size_t... I>
decltype(auto) call_with_last_first(Fn &&fn, std::tuple<Args &...> args,
                                    std::index_sequence<I...>) noexcept
{
    return fn(std::get<sizeof...(Args) - 1>(args), c_string(std::get<I>(args)).get()...);
}

template <class Fn, class... Args>
decltype(auto) split_callable(Fn &&fn, Args &...args) noexcept
{
    return call_with_last_first(std::forward<Fn>(fn), std::tuple<Args &...>(args...),
                                std::make_index_sequence<sizeof...(Args) - 1>());
}

template <class... Args, std::size_t... I>
constexpr bool leading_texts(std::index_sequence<I...>) noexcept
{
    return (text_argument<std::tuple_element_t<I, std::tuple<Args...>>> && ...);
}

template <class... Args>
using last_t = std::remove_reference_t<std::tuple_element_t<sizeof...(Args) - 1, std::tuple<Args...>>>;

template <std::size_t MaxTexts, class... Args>
concept texts_then_callable = sizeof...(Args) >= 1 && sizeof...(Args) <= MaxTexts + 1 &&
                              leading_texts<Args...>(std::make_index_sequence<sizeof...(Args) - 1>());

} // namespace detail

// execScript() to execScript4() by the number of args (0 to 4): the C result
// as it is, 0 or minus an exit status, an errno of the start or of the
// launch (-2 is a program not found or one that ended with status 2).
template <class... Args>
    requires(sizeof...(Args) <= 4 && (detail::text_argument<Args> && ...))
int run(c_string path, const Args &...args) noexcept
{
    return detail::exec_script(path.get(), c_string(args).get()...);
}

// readData() to readData3(): read_data(path, args..., reader) with 0 to 3
// args and a reader callable as int(int fd). The C result as it is: the
// reader's result when the program ended with status 0, else 0.
template <class... Args>
    requires detail::texts_then_callable<3, Args...> &&
             std::is_invocable_r_v<int, detail::last_t<Args...> &, int>
int read_data(c_string path, Args &&...args) noexcept
{
    return detail::split_callable(
        [&](auto &reader, auto... texts) {
            return detail::with_c_callback<data_reader>(
                reader, [&](data_reader c) { return detail::read_data_c(path.get(), texts..., c); });
        },
        args...);
}

// writeData() and writeData1(): write_data(path, [arg,] writer) with a writer
// callable as void(int fd). The program's wait status (exit code 22 for a
// null text, 2 for a program not found), or errno when none exists.
template <class... Args>
    requires detail::texts_then_callable<1, Args...> &&
             std::is_invocable_v<detail::last_t<Args...> &, int>
result<wait_status> write_data(c_string path, Args &&...args) noexcept
{
    const int status = detail::split_callable(
        [&](auto &writer, auto... texts) {
            return detail::with_c_callback<data_writer>(
                writer, [&](data_writer c) { return detail::write_data_c(path.get(), texts..., c); });
        },
        args...);
    if (status == -1)
        return detail::last_error();
    return wait_status(status);
}

/* ------------------------------------------------------------------------
 * The callback's side of the pipe
 *
 * The callback's end never reaches end of file while the program runs, so a
 * read that waits for more than the program writes would wait for ever.
 * These reads give up at a deadline: now plus the timeout, for each call
 * (a negative timeout is 0). Each goes on after EINTR and short reads.
 * ------------------------------------------------------------------------ */

// What a timed read moved: count bytes, and an empty error when all came;
// else ETIMEDOUT, ENODATA for an end of file, or the errno of poll() or read().
struct bytes_read {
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
inline bytes_read read_rest(int fd, std::span<char> into, std::size_t done,
                            clock::time_point deadline) noexcept
{
    while (done < into.size()) {
        result<std::size_t> got = read_some(fd, into.subspan(done), deadline);
        if (!got)
            return {done, got.error()};
        done += *got;
    }
    return {done, {}};
}

} // namespace detail

// Reads exactly into.size() bytes from fd within timeout; see bytes_read.
inline bytes_read read_exactly(int fd, std::span<char> into, std::chrono::milliseconds timeout) noexcept
{
    return detail::read_rest(fd, into, 0, detail::deadline_after(timeout));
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
    // for the next call; EMSGSIZE drops a line that does not fit.
    result<std::string_view> read_line() noexcept
    {
        const auto deadline = detail::deadline_after(timeout_);
        drop_taken();
        for (std::size_t scanned = 0;;) {
            if (const void *lf = std::memchr(buffer_.data() + scanned, '\n', filled_ - scanned)) {
                const auto length = static_cast<std::size_t>(static_cast<const char *>(lf) - buffer_.data());
                taken_ = length + 1;
                return std::string_view(buffer_.data(), length);
            }
            if (filled_ == capacity) {
                filled_ = 0;
                return detail::system_error(EMSGSIZE);
            }
            scanned = filled_;
            result<std::size_t> got =
                detail::read_some(fd_, std::span(buffer_).subspan(filled_), deadline);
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
    std::array<char, capacity> buffer_;
};

/* ------------------------------------------------------------------------
 * File change monitor
 * ------------------------------------------------------------------------ */

// Owns a monitor. An empty file_monitor (default-constructed or moved from)
// holds none and may only be assigned to or destroyed.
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
    // already is kept as it is. stat()'s errno, or ENOMEM.
    [[nodiscard]] std::error_code watch(c_string path) noexcept
    {
        if (::monitor_file(m_.get(), path.get()) != 0)
            return detail::last_error();
        return {};
    }

    // unmonitor_file(): watched or not, path is not watched after.
    void unwatch(c_string path) noexcept { ::unmonitor_file(m_.get(), path.get()); }

    // touch_entry(): a fresh status for path; stat()'s errno. A path not
    // watched is no error, and nothing is done.
    [[nodiscard]] std::error_code touch(c_string path) noexcept
    {
        if (::touch_entry(m_.get(), path.get()) != 0)
            return detail::last_error();
        return {};
    }

    // has_changes(): whether path's time moved since it was last seen (then
    // the new time is stored); stat()'s errno, or EINVAL for a path not
    // watched, which stat() never gives.
    result<bool> changed(c_string path) noexcept
    {
        switch (::has_changes(m_.get(), path.get())) {
        case 0:
            return true;
        case 1:
            return false;
        case -2:
            return detail::system_error(EINVAL);
        default:
            return detail::last_error();
        }
    }

    // Every watched path whose time moved since it was last seen, in slot
    // order, as views of the entries' own paths (valid while they are
    // watched). It calls check_events(), which stores the time of the first
    // moved file alone, until none has moved, or once per entry, and notes
    // the slot of each stored time: the times left are the C function's.
    // With k files moved that is k + 1 passes over the slots, each ending at
    // the moved file.
    std::vector<std::string_view> changes()
    {
        const std::size_t count = size();
        std::vector<std::time_t> seen(count);
        std::vector<bool> moved(count);
        for (std::size_t i = 0; i < count; ++i)
            seen[i] = m_->entries[i].status.st_mtime;
        for (std::size_t call = 0; call < count && ::check_events(m_.get()) == 0; ++call) {
            std::size_t slot = 0;
            while (slot < count && m_->entries[slot].status.st_mtime == seen[slot])
                ++slot;
            if (slot == count)
                break;
            seen[slot] = m_->entries[slot].status.st_mtime;
            moved[slot] = true;
        }
        std::vector<std::string_view> paths;
        for (std::size_t i = 0; i < count; ++i) {
            if (moved[i])
                paths.emplace_back(m_->entries[i].path);
        }
        return paths;
    }

    // The number of entries.
    std::size_t size() const noexcept { return static_cast<std::size_t>(m_->count); }

    // For the C functions: find_entry(), add_entry(), del_entry() and the
    // fields.
    monitor *get() const noexcept { return m_.get(); }
    // The monitor, now the caller's to destroy_monitor().
    monitor *release() noexcept { return m_.release(); }

private:
    std::unique_ptr<monitor, detail::free_monitor> m_;
};

} // namespace quillet

#endif /* QUILLET_HPP */
