// The execScript family: run a program with up to four arguments, wait for
// it, and return how it ended as one integer.
#include "quillet.h"
#include "launch.h"

#include <array>
#include <initializer_list>

using namespace quillet;

namespace {

// Each member's trace line begins so; the texts follow, joined by blanks.
// "exed" and "exec" without a colon are the lines as callers' log readers
// know them.
constexpr std::array<std::string_view, script_args_max + 1> trace_prefixes{
    "exec: ", "exec: ", "exed ", "exec ", "exec: "};

int run(std::initializer_list<const char *> texts) noexcept
{
    return script_result(run_script({texts.begin(), texts.size()}));
}

} // namespace

namespace quillet {

launch_outcome run_script(std::span<const char *const> path_and_args) noexcept
{
    launch_plan plan;
    if (path_and_args.empty() || !fill_command_line(plan, path_and_args) || plan.has_null_text)
        return {launch_outcome::how::not_started, EINVAL};
    const trace_line trace =
        make_trace_line(trace_prefixes[path_and_args.size() - 1], path_and_args);
    if (!trace)
        return {launch_outcome::how::not_started, errno};
    plan.trace = trace.view();
    cancellation_off no_cancel;
    const started_child child = start_child(plan);
    return outcome_of(child, child.pid < 0 ? std::nullopt : wait_for_child(child.pid));
}

// A shell shows a program that signal N ended as 128 + N; negated, as every
// other result of the family, it cannot be mistaken for success.
int script_result(const launch_outcome &outcome) noexcept
{
    switch (outcome.ended) {
    case launch_outcome::how::exited:
    case launch_outcome::how::not_started:
        return -outcome.value;
    case launch_outcome::how::signaled:
        return -(128 + outcome.value);
    }
    return -outcome.value;
}

} // namespace quillet

extern "C" {

int execScript(const char *path) { return run({path}); }

int execScript1(const char *path, const char *arg1) { return run({path, arg1}); }

int execScript2(const char *path, const char *arg1, const char *arg2)
{
    return run({path, arg1, arg2});
}

int execScript3(const char *path, const char *arg1, const char *arg2, const char *arg3)
{
    return run({path, arg1, arg2, arg3});
}

int execScript4(const char *path, const char *arg1, const char *arg2, const char *arg3,
                const char *arg4)
{
    return run({path, arg1, arg2, arg3, arg4});
}

} // extern "C"
