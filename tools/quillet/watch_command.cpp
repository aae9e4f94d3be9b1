// watch: report each watched file that changes, as it changes, until
// interrupted.
#include "cli.h"
#include "watch_list.h"

#include "script/launch.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace quillet::cli {

namespace {

volatile std::sig_atomic_t stop_requested;

extern "C" void request_stop(int)
{
    stop_requested = 1;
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

// SIGINT and SIGTERM only set stop_requested: they are blocked except while
// the loop waits in ppoll(), which they end, or while COMMAND runs. They
// restart the wait for COMMAND, whose own signals are its affair.
struct stop_signals {
    sigset_t stops;
    sigset_t waiting; // the mask while waiting and while COMMAND runs

    stop_signals()
    {
        catch_signal(SIGINT);
        catch_signal(SIGTERM);
        sigemptyset(&stops);
        sigaddset(&stops, SIGINT);
        sigaddset(&stops, SIGTERM);
        ::sigprocmask(SIG_BLOCK, &stops, &waiting);
        sigdelset(&waiting, SIGINT);
        sigdelset(&waiting, SIGTERM);
    }
};

// Runs COMMAND for the file at path, as the command's own run: with no
// trace line, and a message of the command's own when it cannot be started.
// False after a message when it could not be told the path.
bool run_command_for(const watch_args &w, const stop_signals &signals, const char *path)
{
    if (::setenv(changed_variable, path, 1) != 0) {
        complain("watch", "cannot set %s: %s", changed_variable, std::strerror(errno));
        return false;
    }
    std::vector<const char *> argv(w.command.begin(), w.command.end());
    argv.push_back(nullptr);
    std::fflush(stdout);
    // The program inherits the signal mask: it must not start with SIGINT
    // and SIGTERM blocked.
    ::sigprocmask(SIG_SETMASK, &signals.waiting, nullptr);
    const launch_outcome outcome = run_untraced(argv.data());
    ::sigprocmask(SIG_BLOCK, &signals.stops, nullptr);
    if (outcome.ended == launch_outcome::how::not_started)
        complain("watch", "cannot run %s: %s", w.command[0], std::strerror(outcome.value));
    return true;
}

// Prints each changed file and runs COMMAND for it, in watch order. False
// after a message when the output or COMMAND's variable failed.
bool report_changes(const watch_list &files, std::span<const std::size_t> changed,
                    const watch_args &w, const stop_signals &signals)
{
    for (std::size_t slot : changed) {
        const char *path = files.path(slot);
        std::printf("%s\n", path);
        if (finish_output("watch") != exit_ok)
            return false;
        if (!w.command.empty() && !run_command_for(w, signals, path))
            return false;
    }
    return true;
}

// Says once that the watch polls, and why.
void tell_polling(const change_waiter &waiter, const watch_args &w, bool &told)
{
    if (told || waiter.why_polling().empty())
        return;
    // "1" is the one interval that takes the singular: "1.0" reads as plural.
    const bool one = std::strcmp(w.interval_text, "1") == 0;
    complain("watch", "%s; polling every %s second%s instead", waiter.why_polling().c_str(),
             w.interval_text, one ? "" : "s");
    told = true;
}

// Watches, once the snapshot tells them, the watched directories themselves
// and where the links lead, and returns their slots: a change between the
// snapshot and these watches is seen only by a poll of them. A waiter that
// polls watches nothing, and its polls look at every file.
std::vector<std::size_t> watch_found(const watch_list &files, change_waiter &waiter)
{
    std::vector<std::size_t> found;
    for (std::size_t slot = 0; slot < files.size() && waiter.why_polling().empty(); ++slot) {
        const bool directory = S_ISDIR(files.status(slot).st_mode);
        if (directory)
            waiter.watch_directory(files.path(slot), slot);
        if (files.is_link(slot))
            waiter.follow_link(files.path(slot), slot);
        if (directory || files.is_link(slot))
            found.push_back(slot);
    }
    return found;
}

// Puts the files under watch: the inotify watches of their names first,
// then the one stat() of each that takes its snapshot, so that a change
// made meanwhile is not lost. False after a message.
bool start_watch(watch_list &files, change_waiter &waiter, std::vector<std::size_t> &changed,
                 const watch_args &w)
{
    const char *failed = nullptr;
    std::error_code error = files.add(w.files);
    if (!error) {
        for (std::size_t slot = 0; slot < files.size(); ++slot)
            waiter.watch(files.path(slot), slot);
        error = files.snapshot(&failed);
    }
    if (error) {
        if (failed)
            complain("watch", "cannot watch %s: %s", failed, std::strerror(error.value()));
        else
            complain("watch", "cannot watch the files: %s", std::strerror(error.value()));
        return false;
    }
    // Directories and links are watched once the snapshot tells them, and
    // looked at again for what changed in between.
    changed = files.poll(watch_found(files, waiter));
    return true;
}

int watch_loop(const watch_args &w)
{
    const stop_signals signals;
    watch_list files;
    change_waiter waiter;
    std::vector<std::size_t> changed;
    if (!start_watch(files, waiter, changed, w))
        return exit_failed;
    bool told = false;
    while (!stop_requested) {
        tell_polling(waiter, w, told);
        if (!report_changes(files, changed, w, signals))
            return exit_failed;
        // Where a link leads may have changed with it.
        for (std::size_t slot : changed)
            if (files.is_link(slot))
                waiter.follow_link(files.path(slot), slot);
        if (stop_requested)
            break;
        const change_waiter::wake woke = waiter.wait(w.interval, nullptr, &signals.waiting);
        changed = woke.all ? files.poll() : files.poll(woke.slots);
    }
    return exit_ok;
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
