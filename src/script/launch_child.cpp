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
#include "launch.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <span>
#include <unistd.h>

namespace quillet {

namespace {

// A program's command line is at most the path, three texts, the descriptor
// text and the terminating null.
constexpr std::size_t max_texts = 3;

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

// The launch step that the exchange steps share. The command line is an
// array on this stack, as execlp() would build it: nothing is allocated.
QUILLET_CHILD_SIDE int launch_with_fd(const char *path,
                                      std::span<const char *const> texts,
                                      const char *fd_text,
                                      std::string_view trace) noexcept
{
    if (!path || !fd_text || texts.size() > max_texts)
        return -EINVAL;
    for (const char *text : texts) {
        if (!text)
            return -EINVAL;
    }
    std::array<const char *, max_texts + 3> argv{};
    std::size_t n = 0;
    argv[n++] = path;
    for (const char *text : texts)
        argv[n++] = text;
    argv[n++] = fd_text;

    write_stderr(trace);
    ::execvp(path, const_cast<char *const *>(argv.data()));
    write_error_line(errno);
    return -1;
}

// The launch steps of readData and writeData, and of readData1 and
// writeData1: test every text for null (-EINVAL, nothing written), write
// trace, start path with the command line path, texts..., fd_text. After a
// failed start they write one error line and return -1 with errno as the
// start set it.
QUILLET_CHILD_SIDE int exec_with_fd(const char *path, const char *fd_text,
                                    std::string_view trace) noexcept
{
    return launch_with_fd(path, {}, fd_text, trace);
}

QUILLET_CHILD_SIDE int exec_with_arg_fd(const char *path, const char *arg, const char *fd_text,
                                        std::string_view trace) noexcept
{
    return launch_with_fd(path, {&arg, 1}, fd_text, trace);
}

} // namespace

int enter_child(void *start_ptr) noexcept
{
    const auto &start = *static_cast<const child_start *>(start_ptr);
    reset_caught_signals();
    // The program inherits the mask of the thread that launched it, as it
    // would after fork().
    ::pthread_sigmask(SIG_SETMASK, &start.caller_mask, nullptr);
    start.main(start.plan);
    _exit(127); // not reached: main ends the child itself
}

void run_script_child(const void *plan_ptr) noexcept
{
    const auto &plan = *static_cast<const script_plan *>(plan_ptr);
    write_stderr(plan.trace);
    ::execvp(plan.argv[0], const_cast<char *const *>(plan.argv));
    const int error = errno;
    write_error_line(error);
    // _exit(), not exit(): exit() would run the caller's exit handlers and
    // write out what the caller had buffered in its streams a second time.
    _exit(error);
}

void run_exchange_child(const void *plan_ptr) noexcept
{
    const auto &plan = *static_cast<const exchange_plan *>(plan_ptr);
    // The ends are close-on-exec in the caller; this child's descriptor
    // table is its own, and here both ends pass to the program.
    ::fcntl(plan.parent_end, F_SETFD, 0);
    ::fcntl(plan.child_end, F_SETFD, 0);
    int step;
    switch (plan.text_count) {
    case 0:
        step = exec_with_fd(plan.path, plan.fd_text, plan.trace);
        break;
    case 1:
        step = exec_with_arg_fd(plan.path, plan.texts[0], plan.fd_text, plan.trace);
        break;
    default:
        step = launch_with_fd(plan.path, {plan.texts.data(), plan.text_count},
                              plan.fd_text, plan.trace);
        break;
    }
    // A null text leaves errno as the caller had it, possibly 0, which the
    // parent would read as a program that succeeded: it fails with EINVAL.
    const int error = step == -EINVAL ? EINVAL : errno;
    write_error_line(error);
    ::close(plan.parent_end);
    ::close(plan.child_end);
    _exit(error);
}

} // namespace quillet
