// The launch core shared by the execScript, readData and writeData families:
// one way to start a child, run a prepared plan in it and wait for it.
//
// The parent prepares everything (command line, trace line, descriptor text)
// before the child exists. The child shares the parent's memory until its
// program starts, so child-side code (launch_child.cpp) keeps to
// async-signal-safe calls and never allocates, returns or runs exit handlers.
#ifndef QUILLET_SCRIPT_LAUNCH_H
#define QUILLET_SCRIPT_LAUNCH_H

#include "internal.h"

#include <array>
#include <csignal>
#include <cstddef>
#include <optional>
#include <string_view>
#include <sys/types.h>

namespace quillet {

// Code run in a new child with the plan the parent handed over. It must end
// the child with _exit() (directly or by starting a program): it never
// returns.
using child_main = void (*)(const void *plan) noexcept;

// Creates a child that runs main(plan) and returns its pid once the child
// has started its program or ended. Returns -1 with errno set when the child
// cannot be created. errno is otherwise as the caller had it: what the child
// does to errno never reaches the caller.
pid_t start_child(child_main main, const void *plan) noexcept;

// Waits for the child pid alone, and again after every interruption by a
// signal. Returns its wait status, or nothing with errno set (ECHILD when
// the caller has children reaped automatically). errno is kept on success.
std::optional<int> wait_for_child(pid_t pid) noexcept;

// What start_child() hands to the new child: the code to run and its plan,
// and the signal mask of the calling thread, to be restored in the child
// once no signal handler of the caller can run there any more.
struct child_start {
    child_main main;
    const void *plan;
    sigset_t caller_mask;
};

// The first code of every child, called by clone() on the child's stack.
QUILLET_CHILD_SIDE int enter_child(void *start) noexcept;

// An execScript launch: the child writes trace, starts argv[0] with argv
// (null-terminated), and after a failed start writes the error line and
// ends with errno as its status.
struct script_plan {
    const char *const *argv;
    std::string_view trace;
};

QUILLET_CHILD_SIDE [[noreturn]] void run_script_child(const void *plan) noexcept;

// A readData or writeData launch. Any text may be null: the child finds it
// and fails with EINVAL. The child's end is named on the command line by
// fd_text; both ends stay open in the program.
struct exchange_plan {
    const char *path;
    std::array<const char *, 3> texts;
    std::size_t text_count;
    const char *fd_text;
    std::string_view trace; // empty when a text is null
    int parent_end;
    int child_end;
};

QUILLET_CHILD_SIDE [[noreturn]] void run_exchange_child(const void *plan) noexcept;

} // namespace quillet

#endif
