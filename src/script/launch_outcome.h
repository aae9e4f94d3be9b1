// How a launched program ended, as the library's own parts need to know it:
// the execScript family folds it into one integer, from which a failed
// start, a program's exit status and a signal cannot all be told apart.
#ifndef QUILLET_SCRIPT_LAUNCH_OUTCOME_H
#define QUILLET_SCRIPT_LAUNCH_OUTCOME_H

#include <cstddef>
#include <span>

namespace quillet {

struct launch_outcome {
    enum class how {
        exited,      // value: the program's exit status
        signaled,    // value: the number of the signal that ended it
        not_started, // value: the errno of the failed start (the program or
                     // its interpreter not found, not executable...), of a
                     // child that could not be created (EAGAIN), or of a wait
                     // that lost the child's status (ECHILD)
    };
    how ended;
    int value;
    // not_started: the start failed in a child, which wrote the launch's
    // error lines (where descriptor 2 was open and not close-on-exec);
    // false when no child was made or the wait lost it.
    bool in_child = false;
};

// The most arguments a program takes after its path.
inline constexpr std::size_t script_args_max = 4;

// Runs path_and_args[0] with the rest as its arguments (0 to script_args_max,
// none null) exactly as the execScript member of that many arguments does,
// with its trace line, and says how the program ended. A null text, or too
// many, gives not_started with EINVAL before anything starts, and errno is
// kept; errno is otherwise kept unless no child was created or waited for.
launch_outcome run_script(std::span<const char *const> path_and_args) noexcept;

// The execScript family's result for an outcome: 0 for exit status 0; -N
// for exit status N or the errno N of a failed start; -(128 + N) for
// signal N.
int script_result(const launch_outcome &outcome) noexcept;

} // namespace quillet

#endif
