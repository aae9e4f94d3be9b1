// quillet/run.hpp - runs and pipes of quillet.hpp: run(), read_data(),
// write_data() and the callback's side of the pipe.
#ifndef QUILLET_RUN_HPP
#define QUILLET_RUN_HPP

#include "quillet/text.hpp"
#if defined(__cplusplus) && __cplusplus >= 202002L

#include "quillet.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <type_traits>
#include <utility>

#if defined(__cpp_exceptions)
#include <exception>
#endif

#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillet {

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

namespace detail {

// A number as the C function gave it, kept as it is: the classes below
// name it and decode it.
class given_int {
public:
    explicit constexpr given_int(int given) noexcept : given_(given) {}
    constexpr int get() const noexcept { return given_; }

private:
    int given_;
};

} // namespace detail

// The callback's end of the pipe, for the call alone. The C function owns
// the descriptor and closes it after the callback: the face has no way to
// close it, nor a conversion to int that would hand it to close(), so that a
// descriptor the callback opens cannot take its number and be closed by the
// library. get() gives the number for read(), write() or poll().
class pipe_end : detail::given_int {
public:
    using given_int::given_int;
    using given_int::get;
};

// How a program that run() started ended, as its result tells, by the rules
// of the execScript family: 0 for an exit with status 0; -N for status N
// (1 to 255), where N may also be the errno of a start that failed (an
// error line is then on standard error: 2 not found, 13 not executable),
// of a launch or a wait that failed (11, 12, 10), or 22 for a null text;
// -(128 + S) for a program ended by signal S, as a shell's $? shows it,
// which an exit with status 128 + S gives as well.
class run_status : detail::given_int {
public:
    using given_int::given_int;

    constexpr int raw() const noexcept { return get(); }

    constexpr bool succeeded() const noexcept { return raw() == 0; }
    // 0 to 255, as a shell's $? would show it.
    constexpr int status() const noexcept { return -raw(); }
    // The signal S for a status of 128 + S, S a signal number.
    constexpr std::optional<int> signal() const noexcept
    {
        const int s = status() - 128;
        if (s < 1 || s >= NSIG)
            return std::nullopt;
        return s;
    }
};

// A wait status, as writeData() gives it, decoded. There is no default one:
// each comes from a program that was waited for.
class wait_status : detail::given_int {
public:
    using given_int::given_int;

    constexpr int raw() const noexcept { return get(); }

    constexpr bool exited() const noexcept { return WIFEXITED(raw()); }
    constexpr bool signaled() const noexcept { return WIFSIGNALED(raw()); }
    // The program's exit code, when exited().
    constexpr int exit_code() const noexcept { return WEXITSTATUS(raw()); }
    // The number of the signal that ended the program, when signaled().
    constexpr int signal() const noexcept { return WTERMSIG(raw()); }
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
            detail::invoke(scope.callable, pipe_end(fd));
        else
            return static_cast<R>(detail::invoke(scope.callable, pipe_end(fd)));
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

} // namespace quillet

#endif // C++20
#endif
