// watch: report each watched file that changes, as it changes, until
// interrupted.
#include "change_waiter.h"
#include "cli.h"
#include "watch_list.h"

#include <array>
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

// A decimal number of seconds, digits with at most one point among them
// (2, 0.5, .25), from 0.001 to a year; nothing when text is not one.
// Digits past the ninth after the point are below a nanosecond.
std::optional<timespec> parse_interval(std::string_view text)
{
    constexpr long long nanos_per_second = 1'000'000'000;
    constexpr long long most_seconds = 365LL * 86400;
    long long seconds = 0, nanos = 0, place = nanos_per_second;
    bool point = false, digits = false;
    for (char c : text) {
        if (c == '.' && !point) {
            point = true;
        } else if (c < '0' || c > '9') {
            return std::nullopt;
        } else if (!point) {
            digits = true;
            seconds = seconds * 10 + (c - '0');
            if (seconds > most_seconds)
                return std::nullopt;
        } else {
            digits = true;
            place /= 10;
            nanos += (c - '0') * place;
        }
    }
    const long long total = seconds * nanos_per_second + nanos;
    if (!digits || total < nanos_per_second / 1000 || total > most_seconds * nanos_per_second)
        return std::nullopt;
    return timespec{static_cast<std::time_t>(seconds), static_cast<long>(nanos)};
}

// Fills w from the arguments. Returns nothing, or the status to exit with
// after --help or a usage error.
std::optional<int> read_watch_args(arguments args, watch_args &w)
{
    constexpr std::array<option_def, 1> defs{{{"interval", true}}};
    std::array<const char *, 1> interval{};
    if (auto done = read_options("watch", args, defs, interval))
        return done;
    if (interval[0]) {
        std::optional<timespec> parsed = parse_interval(interval[0]);
        if (!parsed)
            return usage_error("watch",
                               "invalid interval '%s': give seconds as a decimal number, "
                               "from 0.001 to a year",
                               interval[0]);
        w.interval = *parsed;
        w.interval_text = interval[0];
    }
    std::span<char *const> rest = args.rest();
    std::size_t files = 0;
    while (files < rest.size() && std::strcmp(rest[files], "--") != 0)
        ++files;
    w.files = rest.first(files);
    if (w.files.empty())
        return usage_error("watch", "missing FILE");
    if (files < rest.size()) {
        w.command = rest.subspan(files + 1);
        if (w.command.empty())
            return usage_error("watch", "missing COMMAND after '--'");
        if (w.command.size() - 1 > script_args_max)
            return usage_error("watch", "at most %zu arguments for COMMAND, not %zu",
                               script_args_max, w.command.size() - 1);
    }
    return std::nullopt;
}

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

// Runs COMMAND for the file at path. False after a message when it could
// not be told the path.
bool run_command_for(const watch_args &w, const stop_signals &signals, const char *path)
{
    if (::setenv(changed_variable, path, 1) != 0) {
        complain("watch", "cannot set %s: %s", changed_variable, std::strerror(errno));
        return false;
    }
    // The program inherits the signal mask: it must not start with SIGINT
    // and SIGTERM blocked.
    ::sigprocmask(SIG_SETMASK, &signals.waiting, nullptr);
    run_program(w.command[0], w.command.subspan(1));
    ::sigprocmask(SIG_BLOCK, &signals.stops, nullptr);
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
    complain("watch", "%s; polling every %s seconds instead", waiter.why_polling().c_str(),
             w.interval_text);
    told = true;
}

int watch_loop(watch_list &files, const watch_args &w)
{
    const stop_signals signals;
    change_waiter waiter(files);
    bool told = false;
    // What changed while the watch was set up is seen by this first poll.
    std::vector<std::size_t> changed = files.poll();
    while (!stop_requested) {
        tell_polling(waiter, w, told);
        if (!report_changes(files, changed, w, signals))
            return exit_failed;
        waiter.follow_links(changed);
        if (stop_requested)
            break;
        change_waiter::wake woke = waiter.wait(w.interval, signals.waiting);
        changed = woke.all ? files.poll() : files.poll(woke.slots);
    }
    return exit_ok;
}

} // namespace

int run_watch(arguments args)
{
    watch_args w;
    if (auto done = read_watch_args(args, w))
        return *done;
    watch_list files;
    const char *failed = nullptr;
    if (std::error_code error = files.start(w.files, &failed)) {
        if (failed)
            complain("watch", "cannot watch %s: %s", failed, std::strerror(error.value()));
        else
            complain("watch", "cannot watch the files: %s", std::strerror(error.value()));
        return exit_failed;
    }
    return watch_loop(files, w);
}

} // namespace quillet::cli
