// The parent's side of a launch: the child's stack, its creation and the
// wait for it. The child's side is in launch_child.cpp.
#include "launch.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillet {

namespace {

// The child's own code needs little stack; execvp() takes up to PATH_MAX +
// NAME_MAX more for its search of PATH, and a sanitizer build more again.
constexpr std::size_t child_stack_size = 64 * 1024;

// A stack for one child, with a guard page below it so that an overflow
// faults instead of writing over the parent's memory. A mapping of its own
// rather than a part of the caller's stack, whose size the library does not
// know.
class child_stack {
public:
    child_stack() noexcept
    {
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        void *base = ::mmap(nullptr, child_stack_size + page, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
        if (base == MAP_FAILED)
            return;
        base_ = static_cast<char *>(base);
        size_ = child_stack_size + page;
        if (::mprotect(base_, page, PROT_NONE) != 0) {
            release();
            return;
        }
    }
    child_stack(const child_stack &) = delete;
    child_stack &operator=(const child_stack &) = delete;
    ~child_stack() { release(); }

    explicit operator bool() const noexcept { return base_ != nullptr; }
    // Stacks grow down on every platform this builds for.
    void *top() const noexcept { return base_ + size_; }

private:
    void release() noexcept
    {
        if (!base_)
            return;
        errno_guard keep;
        ::munmap(base_, size_);
        base_ = nullptr;
    }

    char *base_ = nullptr;
    std::size_t size_ = 0;
};

// Blocks every signal in the calling thread and turns its cancellation off,
// for as long as it lives. The child inherits the mask: until it has reset
// the caller's handlers, a signal delivered to it would run one of them on
// the child's stack over the caller's memory. The child's close() and
// write() are cancellation points that read the calling thread's state,
// which the child shares: a pending cancellation would unwind the caller's
// frames in the child.
class launch_guard {
public:
    launch_guard() noexcept
    {
        sigset_t all;
        ::sigfillset(&all);
        const int error = ::pthread_sigmask(SIG_BLOCK, &all, &caller_mask_);
        blocked_ = error == 0;
        if (!blocked_)
            errno = error;
    }
    launch_guard(const launch_guard &) = delete;
    launch_guard &operator=(const launch_guard &) = delete;
    ~launch_guard()
    {
        if (blocked_)
            ::pthread_sigmask(SIG_SETMASK, &caller_mask_, nullptr);
    }

    // False when the signals could not be blocked: then no child may be
    // made, and the caller's mask is unknown.
    explicit operator bool() const noexcept { return blocked_; }
    const sigset_t &caller_mask() const noexcept { return caller_mask_; }

private:
    cancellation_off no_cancel_;
    sigset_t caller_mask_;
    bool blocked_ = false;
};

} // namespace

bool fill_command_line(launch_plan &plan, std::span<const char *const> texts) noexcept
{
    if (texts.size() > command_line_max)
        return false;
    std::size_t n = 0;
    for (const char *text : texts) {
        plan.has_null_text = plan.has_null_text || !text;
        plan.argv[n++] = text;
    }
    plan.argv[n] = nullptr;
    return true;
}

namespace {

// A control byte (below 0x20, and 0x7f) of a text is written as \xHH in the
// trace line, so that a text holding a line feed cannot add a line of its
// own to the log that an operator reads: each launch writes one line.
bool escaped_in_trace(unsigned char byte) noexcept { return byte < 0x20 || byte == 0x7f; }

constexpr std::size_t escape_size = 4; // \xHH

std::size_t trace_size_of(std::string_view text) noexcept
{
    std::size_t size = text.size();
    for (const char c : text)
        size += escaped_in_trace(static_cast<unsigned char>(c)) ? escape_size - 1 : 0;
    return size;
}

char *put_trace_text(char *at, std::string_view text) noexcept
{
    static constexpr char hex[] = "0123456789abcdef";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (!escaped_in_trace(byte)) {
            *at++ = c;
            continue;
        }
        *at++ = '\\';
        *at++ = 'x';
        *at++ = hex[byte >> 4];
        *at++ = hex[byte & 0xf];
    }
    return at;
}

} // namespace

trace_line make_trace_line(std::string_view prefix, std::span<const char *const> texts) noexcept
{
    std::size_t size = prefix.size() + 1;
    for (const char *text : texts)
        size += trace_size_of(text) + 1;
    --size; // n texts take n - 1 blanks
    trace_line line{malloc_ptr<char>(static_cast<char *>(allocate(size + 1))), size};
    if (!line)
        return line;
    char *at = line.bytes.get();
    at = std::copy(prefix.begin(), prefix.end(), at);
    bool first = true;
    for (const char *text : texts) {
        if (!first)
            *at++ = ' ';
        at = put_trace_text(at, text);
        first = false;
    }
    *at++ = '\n';
    *at = '\0';
    return line;
}

started_child start_child(const launch_plan &plan) noexcept
{
    started_child child;
    child_stack stack;
    if (!stack) {
        child.start_error = errno;
        return child;
    }

    // The child's errno is the calling thread's, which it shares: what the
    // child leaves there must not reach the caller.
    errno_guard keep;
    int clone_errno;
    {
        launch_guard guard;
        if (!guard) {
            child.start_error = errno;
            keep.dismiss();
            return child;
        }
        child_start start{&plan, &child.start_error, guard.caller_mask()};
        // CLONE_VM: the child borrows the parent's memory instead of a copy
        // of its page tables, so a launch costs the same from a small caller
        // as from one with gigabytes resident, and a failed start is
        // reported in child.start_error. CLONE_VFORK: the parent sleeps
        // until the child has started its program or ended, so the two never
        // run on the shared memory at once, and the stack and plan may be
        // released on return. SIGCHLD makes it an ordinary child for
        // waitpid().
        child.pid = ::clone(run_child, stack.top(), CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
        clone_errno = errno;
    }
    if (child.pid < 0) {
        child.start_error = clone_errno;
        errno = clone_errno;
        keep.dismiss();
    }
    return child;
}

std::optional<int> wait_for_child(pid_t pid) noexcept
{
    errno_guard keep;
    int status;
    // Retried on EINTR: a handler the caller installed without SA_RESTART
    // must not turn a running program into a lost status and a zombie.
    while (::waitpid(pid, &status, 0) != pid) {
        if (errno != EINTR) {
            keep.dismiss();
            return std::nullopt;
        }
    }
    return status;
}

launch_outcome outcome_of(const started_child &child, const std::optional<int> &status) noexcept
{
    using how = launch_outcome::how;
    if (child.start_error != 0)
        return {how::not_started, child.start_error, child.pid >= 0};
    if (!status)
        return {how::not_started, errno};
    if (WIFSIGNALED(*status))
        return {how::signaled, WTERMSIG(*status)};
    return {how::exited, WEXITSTATUS(*status)};
}

launch_outcome run_untraced(const char *const *argv) noexcept
{
    launch_plan plan;
    plan.long_argv = argv;
    plan.error_lines = 0;
    cancellation_off no_cancel;
    const started_child child = start_child(plan);
    return outcome_of(child, child.pid < 0 ? std::nullopt : wait_for_child(child.pid));
}

} // namespace quillet
