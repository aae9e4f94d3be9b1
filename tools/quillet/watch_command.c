/* watch: poll files for a new modification time until interrupted. */
#include "cli.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>

static volatile sig_atomic_t stop_requested;

static void request_stop(int sig)
{
    (void)sig;
    stop_requested = 1;
}

/* A positive number of seconds, fractions allowed, up to a year. */
static int parse_interval(const char *text, struct timespec *out)
{
    char *end;
    errno = 0;
    double s = strtod(text, &end);
    if (end == text || *end || errno || !(s >= 1e-3 && s <= 365.0 * 86400))
        return -1;
    out->tv_sec = (time_t)s;
    out->tv_nsec = (long)((s - (double)out->tv_sec) * 1e9);
    return 0;
}

/* The slot of the first watched file whose modification time changed, or -1.
 * check_events() tells only that one did: it stores the new time of that
 * file alone, so the slot whose stored time moved is the one. */
static int next_change(monitor *m, time_t *seen)
{
    for (int i = 0; i < m->count; ++i)
        seen[i] = m->entries[i].status.st_mtime;
    if (check_events(m) != 0)
        return -1;
    for (int i = 0; i < m->count; ++i) {
        if (m->entries[i].status.st_mtime != seen[i])
            return i;
    }
    return -1;
}

struct watch_args {
    char **files;
    int nfiles;
    char **command; /* null without "-- COMMAND" */
    int nargs;      /* arguments after COMMAND */
    struct timespec interval;
};

/* Returns watch_can_start, or the exit status after --help or a usage error. */
enum { watch_can_start = -1 };

static int read_watch_args(int argc, char **argv, struct watch_args *w)
{
    static const struct option_def defs[] = {{"interval", 1}, {NULL, 0}};
    const char *interval[1] = {NULL};
    struct cursor c = {argc, argv, 0};
    enum options_result r = read_options("watch", &c, defs, interval, 0);
    if (r != OPTIONS_OK)
        return options_exit(r);
    w->interval.tv_sec = 1;
    w->interval.tv_nsec = 0;
    if (interval[0] && parse_interval(interval[0], &w->interval) != 0)
        return usage_error("watch", "invalid interval '%s': give seconds, from "
                                    "0.001 to a year",
                           interval[0]);
    w->files = c.argv + c.next;
    while (c.next < c.argc && strcmp(c.argv[c.next], "--") != 0)
        c.next++;
    w->nfiles = (int)(c.argv + c.next - w->files);
    if (w->nfiles == 0)
        return usage_error("watch", "missing FILE");
    w->command = NULL;
    if (c.next < c.argc) {
        c.next++;
        if (c.next >= c.argc)
            return usage_error("watch", "missing COMMAND after '--'");
        w->command = c.argv + c.next;
        w->nargs = c.argc - c.next - 1;
        if (w->nargs > program_args_max)
            return usage_error("watch", "at most %d arguments for COMMAND, not %d",
                               program_args_max, w->nargs);
    }
    return watch_can_start;
}

/* Catches sig unless it was ignored when the command started, as it is for a
 * job that a shell put in the background. */
static void catch_signal(int sig)
{
    struct sigaction sa, old;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = request_stop;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    if (sigaction(sig, &sa, &old) == 0 && old.sa_handler == SIG_IGN)
        sigaction(sig, &old, NULL);
}

/* SIGINT and SIGTERM only set stop_requested: they are blocked except while
 * the loop waits in pselect(), which they end, or while COMMAND runs. They
 * restart the wait for COMMAND, whose own signals are its affair. */
static void catch_stop_signals(sigset_t *stops, sigset_t *waiting)
{
    catch_signal(SIGINT);
    catch_signal(SIGTERM);
    sigemptyset(stops);
    sigaddset(stops, SIGINT);
    sigaddset(stops, SIGTERM);
    sigprocmask(SIG_BLOCK, stops, waiting);
    sigdelset(waiting, SIGINT);
    sigdelset(waiting, SIGTERM);
}

static int watch_loop(monitor *m, const struct watch_args *w, time_t *seen)
{
    sigset_t stops, waiting;
    catch_stop_signals(&stops, &waiting);
    while (!stop_requested) {
        int i = next_change(m, seen);
        if (i < 0) {
            struct timespec t = w->interval;
            pselect(0, NULL, NULL, NULL, &t, &waiting);
            continue;
        }
        printf("%s\n", m->entries[i].path);
        if (finish_output("watch") != EXIT_OK)
            return EXIT_FAIL;
        if (w->command) {
            /* The program inherits the signal mask: it must not start with
             * SIGINT and SIGTERM blocked. */
            sigprocmask(SIG_SETMASK, &waiting, NULL);
            run_program(w->command[0], w->nargs, w->command + 1);
            sigprocmask(SIG_BLOCK, &stops, NULL);
        }
    }
    return EXIT_OK;
}

int cmd_watch(int argc, char **argv)
{
    struct watch_args w = {NULL, 0, NULL, 0, {1, 0}};
    int usage = read_watch_args(argc, argv, &w);
    if (usage != watch_can_start)
        return usage;

    monitor *m = init_monitor(w.nfiles);
    time_t *seen = malloc((size_t)w.nfiles * sizeof *seen);
    int status = EXIT_FAIL;
    if (!m || !seen) {
        complain("watch", "out of memory");
        goto done;
    }
    for (int i = 0; i < w.nfiles; ++i) {
        if (monitor_file(m, w.files[i]) != 0) {
            complain("watch", "cannot watch %s: %s", w.files[i], strerror(errno));
            goto done;
        }
    }
    status = watch_loop(m, &w, seen);
done:
    free(seen);
    if (m)
        destroy_monitor(m);
    return status;
}
