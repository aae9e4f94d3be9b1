// The execScript family: run a program with up to four arguments, wait for
// it, and return its exit status negated.
#include "quillet.h"
#include "format_text.h"
#include "launch.h"

#include <initializer_list>
#include <sys/wait.h>

using namespace quillet;

namespace {

// The most texts a member takes: the path and four arguments.
constexpr std::size_t max_texts = 5;

// Runs texts[0] with texts as its argument vector, the child writing the
// trace line that trace_format makes of them first, and waits for it.
int run_script(std::string_view trace_format, std::initializer_list<const char *> texts) noexcept
{
    std::array<const char *, max_texts + 1> argv{};
    std::size_t n = 0;
    for (const char *text : texts) {
        if (!text)
            return -EINVAL;
        argv[n++] = text;
    }
    const formatted_text trace = format_text(trace_format, texts);
    if (!trace)
        return -errno;
    cancellation_off no_cancel;
    const script_plan plan{argv.data(), trace.view()};
    const pid_t pid = start_child(run_script_child, &plan);
    if (pid < 0)
        return -errno;
    const std::optional<int> status = wait_for_child(pid);
    if (!status)
        return -errno;
    // Bits 8 to 15 alone, whatever ended the child: a signal leaves them 0.
    return -WEXITSTATUS(*status);
}

} // namespace

extern "C" {

int execScript(const char *path) { return run_script("exec: %s\n", {path}); }

int execScript1(const char *path, const char *arg1)
{
    return run_script("exec: %s %s\n", {path, arg1});
}

// "exed", without a colon: the line as callers' log readers know it.
int execScript2(const char *path, const char *arg1, const char *arg2)
{
    return run_script("exed %s %s %s\n", {path, arg1, arg2});
}

// "exec" without a colon, likewise kept as it has always been written.
int execScript3(const char *path, const char *arg1, const char *arg2, const char *arg3)
{
    return run_script("exec %s %s %s %s\n", {path, arg1, arg2, arg3});
}

int execScript4(const char *path, const char *arg1, const char *arg2, const char *arg3,
                const char *arg4)
{
    return run_script("exec: %s %s %s %s %s\n", {path, arg1, arg2, arg3, arg4});
}

} // extern "C"
