// Everything a child runs between its creation and the start of its program,
// or its end after a failed start.
//
// Until its program starts, the child runs on the caller's memory
// (CLONE_VM), as the calling thread (same thread-local data, errno
// included), which sleeps meanwhile (CLONE_VFORK), while the caller's other
// threads go on. A lock it took would be taken in the sleeping thread's
// name, from under threads that may be waiting for that one; memory it
// allocated would be the caller's and never freed. Under a tool that makes
// the child a copy instead (valgrind), a lock that another thread held at
// that moment is never released in the copy: the child would hang for ever,
// and the caller with it. So everything here keeps to async-signal-safe
// calls: no stdio, no malloc, no strerror() (it may load translations), no
// exit(). Lines are composed on this stack and written with one write(2);
// the child ends with _exit().
//
// The child writes its lines only to a descriptor 2 that its program would
// have: one that is open and not close-on-exec. Every descriptor the library
// opens is close-on-exec from the moment it exists, so a file or pipe that
// another thread's call just opened as descriptor 2 (in a caller that closed
// its standard error) never receives a trace line, also before that call has
// moved it above 2.
#include "launch.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace quillet {

namespace {

// Writes text to standard error in one write(2) where the stream takes it
// whole, which keeps the line whole against other writers, and ignores the
// result: a line that cannot be written must not stop the launch. So SIGPIPE
// is ignored for the write (a standard error whose reader has gone would
// otherwise end the child before its program starts) and put back as the
// program is to start with; ignoring it once more first discards a SIGPIPE
// that a blocked mask kept pending. errno is kept, since it becomes the
// child's exit status.
QUILLET_CHILD_SIDE void write_stderr(std::string_view text) noexcept
{
    if (text.empty())
        return;
    const errno_guard keep;
    struct sigaction ignore {};
    struct sigaction old {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, &old);
    write_all(STDERR_FILENO, text.data(), text.size());
    ::sigaction(SIGPIPE, &ignore, nullptr);
    ::sigaction(SIGPIPE, &old, nullptr);
}

// A line built on the child's stack; what does not fit is cut.
class stack_line {
public:
    QUILLET_CHILD_SIDE void append(std::string_view text) noexcept
    {
        const std::size_t n = text.size() < bytes_.size() - size_ ? text.size()
                                                                  : bytes_.size() - size_;
        std::memcpy(bytes_.data() + size_, text.data(), n);
        size_ += n;
    }
    std::string_view text() const noexcept { return {bytes_.data(), size_}; }

private:
    std::array<char, 256> bytes_;
    std::size_t size_ = 0;
};

// Writes the error line for error: its text, a colon, a blank, the text again
// and a line feed, as perror() prints it in the C locale with that text as
// prefix. strerrordesc_np() is a plain table lookup, with no locale and no
// lock; a number it does not know reads as "Unknown error N", as in perror().
QUILLET_CHILD_SIDE void write_error_line(int error) noexcept
{
    std::array<char, 32> unknown;
    std::string_view text;
    if (const char *known = strerrordesc_np(error)) {
        text = known;
    } else {
        constexpr std::string_view prefix = "Unknown error ";
        std::memcpy(unknown.data(), prefix.data(), prefix.size());
        const auto end = std::to_chars(unknown.data() + prefix.size(),
                                       unknown.data() + unknown.size(), error)
                             .ptr;
        text = {unknown.data(), static_cast<std::size_t>(end - unknown.data())};
    }
    stack_line line;
    line.append(text);
    line.append(": ");
    line.append(text);
    line.append("\n");
    write_stderr(line.text());
}

// A handler of the caller run in the child would work on the caller's
// memory, on a stack it knows nothing of, and could take the very locks this
// file avoids: every caught signal goes back to its default before any
// signal is let through again. Ignored signals stay ignored, as they would
// across a program start. The C library's own signals, which sigaction()
// refuses, are never sent to the child.
QUILLET_CHILD_SIDE void reset_caught_signals() noexcept
{
    struct sigaction by_default {};
    by_default.sa_handler = SIG_DFL;
    for (int sig = 1; sig < _NSIG; ++sig) {
        struct sigaction current;
        if (::sigaction(sig, nullptr, &current) != 0)
            continue;
        if (current.sa_handler == SIG_DFL || current.sa_handler == SIG_IGN)
            continue;
        ::sigaction(sig, &by_default, nullptr);
    }
}

// Whether descriptor 2 is a standard error that the program would inherit.
QUILLET_CHILD_SIDE bool stderr_is_inherited() noexcept
{
    const int flags = ::fcntl(STDERR_FILENO, F_GETFD);
    return flags >= 0 && !(flags & FD_CLOEXEC);
}

// Ends a child whose program did not start, after count error lines for
// error, with error as its exit status. The parent, sleeping until this
// child ends, learns of the failed start through start_error, which lies in
// its memory. (Under a tool that runs the child as a copy instead, the copy's
// write is lost, and the failed start reads as an exit with status error.)
QUILLET_CHILD_SIDE [[noreturn]] void fail_start(int error, int count, bool lines,
                                                int *start_error) noexcept
{
    for (int i = 0; lines && i < count; ++i)
        write_error_line(error);
    *start_error = error;
    // _exit(), not exit(): exit() would run the caller's exit handlers and
    // write out what the caller had buffered in its streams a second time.
    _exit(error);
}

} // namespace

int run_child(void *start_ptr) noexcept
{
    const auto &start = *static_cast<const child_start *>(start_ptr);
    const launch_plan &plan = *start.plan;
    reset_caught_signals();
    // The program inherits the mask of the thread that launched it, as it
    // would after fork().
    ::pthread_sigmask(SIG_SETMASK, &start.caller_mask, nullptr);
    const bool lines = stderr_is_inherited();
    // A null text leaves errno as the caller had it, possibly 0, which the
    // parent would read as a program that succeeded: the child fails with
    // EINVAL.
    if (plan.has_null_text)
        fail_start(EINVAL, 1, lines, start.start_error);
    // The descriptors are close-on-exec in the caller, so that programs that
    // other threads start do not inherit them; this child's descriptor table
    // is its own, and here they pass to the program.
    for (int fd : plan.passed_on) {
        if (fd >= 0)
            ::fcntl(fd, F_SETFD, 0);
    }
    if (lines)
        write_stderr(plan.trace);
    ::execvp(plan.command_line()[0], const_cast<char *const *>(plan.command_line()));
    fail_start(errno, plan.error_lines, lines, start.start_error);
}

} // namespace quillet
