// The execScript family: run a program with up to four arguments, wait for
// it, and return its exit status negated.
#include "quillet.h"
#include "format_text.h"
#include "launch.h"

#include <sys/wait.h>

using namespace quillet;

namespace {

// Runs argv[0] with argv (path first, null-terminated) and the trace line
// made for it, and waits for it. trace is null when the line could not be
// made; then nothing starts.
int run_script(const char *const *argv, const malloc_ptr<char> &trace,
               std::size_t trace_length) noexcept
{
    if (!trace)
        return -errno;
    cancellation_off no_cancel;
    const script_plan plan{argv, {trace.get(), trace_length}};
    const pid_t pid = start_child(run_script_child, &plan);
    if (pid < 0)
        return -errno;
    int status;
    if (wait_for_child(pid, status) != 0)
        return -errno;
    // Bits 8 to 15 alone, whatever ended the child: a signal leaves them 0.
    return -WEXITSTATUS(status);
}

} // namespace

extern "C" {

int execScript(const char *path)
{
    if (!path)
        return -EINVAL;
    std::size_t length = 0;
    const auto trace = format_text(length, "exec: %s\n", {path});
    const char *const argv[] = {path, nullptr};
    return run_script(argv, trace, length);
}

int execScript1(const char *path, const char *arg1)
{
    if (!path || !arg1)
        return -EINVAL;
    std::size_t length = 0;
    const auto trace = format_text(length, "exec: %s %s\n", {path, arg1});
    const char *const argv[] = {path, arg1, nullptr};
    return run_script(argv, trace, length);
}

int execScript2(const char *path, const char *arg1, const char *arg2)
{
    if (!path || !arg1 || !arg2)
        return -EINVAL;
    std::size_t length = 0;
    // "exed", without a colon: the line as callers' log readers know it.
    const auto trace = format_text(length, "exed %s %s %s\n", {path, arg1, arg2});
    const char *const argv[] = {path, arg1, arg2, nullptr};
    return run_script(argv, trace, length);
}

int execScript3(const char *path, const char *arg1, const char *arg2, const char *arg3)
{
    if (!path || !arg1 || !arg2 || !arg3)
        return -EINVAL;
    std::size_t length = 0;
    // "exec" without a colon, likewise kept as it has always been written.
    const auto trace = format_text(length, "exec %s %s %s %s\n", {path, arg1, arg2, arg3});
    const char *const argv[] = {path, arg1, arg2, arg3, nullptr};
    return run_script(argv, trace, length);
}

int execScript4(const char *path, const char *arg1, const char *arg2, const char *arg3,
                const char *arg4)
{
    if (!path || !arg1 || !arg2 || !arg3 || !arg4)
        return -EINVAL;
    std::size_t length = 0;
    const auto trace =
        format_text(length, "exec: %s %s %s %s %s\n", {path, arg1, arg2, arg3, arg4});
    const char *const argv[] = {path, arg1, arg2, arg3, arg4, nullptr};
    return run_script(argv, trace, length);
}

} // extern "C"
