// watch: report each watched file that changes, as it changes, until
// interrupted.
#include "cli.h"

#include "script/launch.h"

#include <quillet_extra.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

namespace quillet::cli {

namespace {

volatile std::sig_atomic_t stop_requested;
// The waiter that a stop ends, once there is one.
quillet_waiter *volatile stopping;

extern "C" void request_stop(int)
{
    stop_requested = 1;
    if (quillet_waiter *w = stopping)
        quillet_waiter_stop(w);
}

// The variable that tells COMMAND which file changed.
constexpr char changed_variable[] = "QUILLET_CHANGED";

struct watch_args {
    std::span<char *const> files;
    std::span<char *const> command; // empty without "-- COMMAND"
    timespec interval{1, 0};
    const char *interval_text = "1"; // as given, for messages
};

// Catches sig unless it was ignored when the command started, as it is for a
// job that a shell put in the background.
void catch_signal(int sig)
{
    struct sigaction sa {};
    struct sigaction old {};
    sa.sa_handler = request_stop;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    if (::sigaction(sig, &sa, &old) == 0 && old.sa_handler == SIG_IGN)
        ::sigaction(sig, &old, nullptr);
}

// Runs COMMAND for the file at path, as the command's own run: with no
// trace line, and a message of the command's own when it cannot be started.
// False after a message when it could not be told the path.
bool run_command_for(const watch_args &w, const char *path)
{
    if (::setenv(changed_variable, path, 1) != 0) {
        complain("watch", "cannot set %s: %s", changed_variable, std::strerror(errno));
        return false;
    }
    std::vector<const char *> argv(w.command.begin(), w.command.end());
    argv.push_back(nullptr);
    std::fflush(stdout);
    const launch_outcome outcome = run_untraced(argv.data());
    if (outcome.ended == launch_outcome::how::not_started)
        complain("watch", "cannot run %s: %s", w.command[0], std::strerror(outcome.value));
    return true;
}

// Prints each file that changed and can be read and runs COMMAND for it, in
// watch order; a file that is gone or cannot be read is reported when it
// is back. False after a message when the output or COMMAND's variable
// failed.
bool report_changes(std::span<const quillet_change> changes, const watch_args &w)
{
    for (const quillet_change &change : changes) {
        if (change.kind != QUILLET_CHANGE_MODIFIED)
            continue;
        std::printf("%s\n", change.path);
        if (finish_output("watch") != exit_ok)
            return false;
        if (!w.command.empty() && !run_command_for(w, change.path))
            return false;
    }
    return true;
}

// Says once that the watch polls, and why.
void tell_polling(const quillet_waiter *waiter, const watch_args &w, bool &told)
{
    const char *why = quillet_waiter_why_polling(waiter);
    if (told || !why)
        return;
    // "1" is the one interval that takes the singular: "1.0" reads as plural.
    const bool one = std::strcmp(w.interval_text, "1") == 0;
    complain("watch", "%s; polling every %s second%s instead", why, w.interval_text,
             one ? "" : "s");
    told = true;
}

struct waiter_free {
    void operator()(quillet_waiter *w) const noexcept { quillet_waiter_free(w); }
};
struct changes_free {
    void operator()(quillet_change *c) const noexcept { std::free(c); }
};

// The poll interval in whole milliseconds, at least 1.
long interval_ms(const timespec &interval)
{
    return std::max(static_cast<long>(interval.tv_sec) * 1000 + interval.tv_nsec / 1'000'000, 1L);
}

int watch_loop(const watch_args &w)
{
    catch_signal(SIGINT);
    catch_signal(SIGTERM);
    const std::unique_ptr<quillet_waiter, waiter_free> waiter(quillet_waiter_new(interval_ms(w.interval)));
    if (!waiter) {
        complain("watch", "cannot watch the files: %s", std::strerror(errno));
        return exit_failed;
    }
    std::size_t added = 0;
    if (quillet_waiter_add_all(waiter.get(), w.files.data(), w.files.size(), &added) != 0) {
        complain("watch", "cannot watch %s: %s", w.files[added], std::strerror(errno));
        return exit_failed;
    }
    stopping = waiter.get();
    bool told = false;
    int status = exit_ok;
    while (!stop_requested) {
        tell_polling(waiter.get(), w, told);
        quillet_change *found = nullptr;
        std::size_t count = 0;
        const int woke = quillet_waiter_wait(waiter.get(), -1, &found, &count);
        const std::unique_ptr<quillet_change, changes_free> changes(found);
        if (woke < 0) {
            complain("watch", "cannot wait for changes: %s", std::strerror(errno));
            status = exit_failed;
            break;
        }
        if (woke == 1)
            break;
        if (!report_changes({found, count}, w)) {
            status = exit_failed;
            break;
        }
    }
    stopping = nullptr;
    return status;
}

} // namespace

int run_watch(arguments args)
{
    watch_args w;
    const char *interval = nullptr;
    std::span<char *const> rest;
    const command_arg line[] = {value_option("interval", "SECONDS", &interval),
                                rest_operands("FILE... [-- COMMAND [ARG...]]", &rest)};
    read_command_line("watch", args, line);
    if (interval) {
        std::optional<timespec> parsed = parse_seconds(interval, 1'000'000);
        if (!parsed)
            return usage_error("watch", line,
                               "invalid interval '%s': give seconds as a decimal number, "
                               "from 0.001 to a year",
                               interval);
        w.interval = *parsed;
        w.interval_text = interval;
    }
    const auto dashes = std::ranges::find_if(
        rest, [](const char *arg) { return std::strcmp(arg, "--") == 0; });
    w.files = rest.first(static_cast<std::size_t>(dashes - rest.begin()));
    if (w.files.empty())
        return usage_error("watch", line, "missing FILE");
    if (dashes != rest.end()) {
        w.command = rest.subspan(w.files.size() + 1);
        if (w.command.empty())
            return usage_error("watch", line, "missing COMMAND after '--'");
    }

    return watch_loop(w);
}

} // namespace quillet::cli
