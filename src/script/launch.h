// The launch core behind the execScript, readData and writeData families:
// one plan that says what a child does, one way to start it and wait for
// it.
//
// The parent prepares everything (command line, trace line, descriptor text)
// before the child exists. The child shares the parent's memory until its
// program starts, so child-side code (launch_child.cpp) keeps to
// async-signal-safe calls and never allocates, returns or runs exit handlers.
#ifndef QUILLET_SCRIPT_LAUNCH_H
#define QUILLET_SCRIPT_LAUNCH_H

#include "internal.h"
#include "launch_outcome.h"

#include <array>
#include <csignal>
#include <span>
#include <optional>
#include <string_view>
#include <sys/types.h>

namespace quillet {

// The most elements of a program's command line, its terminating null
// aside: the path and four arguments, or, in the pipe families, the path,
// three texts and the descriptor text.
inline constexpr std::size_t command_line_max = 1 + script_args_max;

// What a child does: write trace, start argv[0] with argv, and after a
// failed start write error_lines error lines and end with errno as its exit
// status. A plan with a null text starts nothing: its child writes one
// error line and ends with EINVAL, the launch of the pipe families, which
// look at their texts only in the child.
struct launch_plan {
    std::array<const char *, command_line_max + 1> argv{};
    std::string_view trace;
    int error_lines = 1;
    bool has_null_text = false;
    // Close-on-exec descriptors of the caller that the program inherits.
    std::array<int, 2> passed_on{-1, -1};
    // When not null, the command line in place of argv: any number of
    // texts, none null, ended by a null (run_untraced()).
    const char *const *long_argv = nullptr;

    const char *const *command_line() const noexcept
    {
        return long_argv ? long_argv : argv.data();
    }
};

// The plan's texts into argv; false when there are too many. Marks a null.
bool fill_command_line(launch_plan &plan, std::span<const char *const> texts) noexcept;

// A started child, or none with errno set (start_error then holds it too).
struct started_child {
    pid_t pid = -1;
    // 0 when the program started; else the errno of its failed start, or of
    // the child that could not be created.
    int start_error = 0;
};

// Creates a child that carries out plan and returns once it has started
// its program or ended. errno is as the caller had it unless no child was
// created: what the child does to errno never reaches the caller.
started_child start_child(const launch_plan &plan) noexcept;

// Waits for the child pid alone, and again after every interruption by a
// signal. Returns its wait status, or nothing with errno set (ECHILD when
// the caller has children reaped automatically). errno is kept on success.
std::optional<int> wait_for_child(pid_t pid) noexcept;

// The outcome of a child that start_child() made, once waited for.
launch_outcome outcome_of(const started_child &child, const std::optional<int> &status) noexcept;

// The trace line of a launch: prefix, then the texts joined by blanks, each
// control byte of a text (below 0x20, and 0x7f) written as \xHH, then a line
// feed; empty with errno ENOMEM when it cannot be allocated.
struct trace_line {
    malloc_ptr<char> bytes;
    std::size_t size = 0;

    explicit operator bool() const noexcept { return bytes != nullptr; }
    std::string_view view() const noexcept { return {bytes.get(), size}; }
};
trace_line make_trace_line(std::string_view prefix, std::span<const char *const> texts) noexcept;

// What the child is handed: the plan, where it reports a failed start, and
// the signal mask of the calling thread, to be restored in the child once no
// signal handler of the caller can run there any more.
struct child_start {
    const launch_plan *plan;
    int *start_error;
    sigset_t caller_mask;
};

// The first code of every child, called by clone() on the child's stack.
QUILLET_CHILD_SIDE int run_child(void *start) noexcept;

// Runs argv[0] with argv (any number of texts, none null, ended by a null)
// as a launch of the execScript family does, but with no trace line and no
// error line: the caller tells of a failed start, from the outcome. For
// the quillet command's own runs (watch's COMMAND). errno is kept unless no
// child was created or waited for.
launch_outcome run_untraced(const char *const *argv) noexcept;

} // namespace quillet

#endif
