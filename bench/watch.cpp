// quillet watch's waiter over 30,000 files: putting them under watch, and
// one wait in which every one of them changed, each against a bare stat()
// loop over the same paths, the least either can cost. For reference, the
// start made of one monitor_file() per path, which looks for the path among
// the entries first (a cost that grows with N squared), timed once. Both
// are timed through the waiter of quillet_extra.h that the command uses.
//
// The ratios are timed in pairs (bench/pairs.h). Two more rows run the
// command itself, `quillet watch FILE` at its default interval: the time
// from a change of the file to its line on the command's standard output
// (the median of 50 changes), and how often the command wakes while
// nothing changes for 10 s (the voluntary context switches that
// /proc/PID/status counts). A last row holds the CPU time of 10 s of
// file_monitor::wait_for_changes() on 50,000 quiet files to that of the
// command on them.
#include "empty_files.h"
#include "pairs.h"
#include "process.h"

#include <quillet.hpp>
#include <quillet_extra.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

#include <benchmark/benchmark.h>

namespace {

constexpr long watched = 30000;

// The watched files, in a temporary directory of their own that goes with
// them at exit.
class watched_files {
public:
    explicit watched_files(long n)
    {
        const char *base = std::getenv("TMPDIR");
        dir_ = std::string(base && *base ? base : "/tmp") + "/quillet-watch-XXXXXX";
        if (!::mkdtemp(dir_.data()))
            std::abort();
        for (long i = 0; i < n; ++i) {
            names_.push_back(dir_ + "/settings-" + std::to_string(i) + ".conf");
            const int fd = ::open(names_.back().c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0)
                std::abort();
            ::close(fd);
        }
        for (std::string &name : names_)
            argv_.push_back(name.data());
        // Times set once, so that the first loop to stat() them finds them
        // as warm as the next.
        set_times(1000);
    }
    ~watched_files()
    {
        for (const std::string &name : names_)
            ::unlink(name.c_str());
        ::rmdir(dir_.c_str());
    }

    // The paths as the command's arguments hold them.
    std::span<char *const> paths() const { return argv_; }

    // Gives every file the modification time seconds.
    void set_times(long seconds) const
    {
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        for (const std::string &name : names_) {
            if (::utimensat(AT_FDCWD, name.c_str(), times, 0) != 0)
                std::abort();
        }
    }

private:
    std::string dir_;
    std::vector<std::string> names_;
    std::vector<char *> argv_;
};

watched_files &files()
{
    static watched_files made(watched);
    return made;
}

bench::contender stat_loop_once()
{
    return [] {
        struct stat status;
        return bench::seconds_of([&] {
            for (const char *path : files().paths())
                benchmark::DoNotOptimize(::stat(path, &status));
        });
    };
}

struct waiter_free {
    void operator()(quillet_waiter *w) const noexcept { quillet_waiter_free(w); }
};
using waiter_ptr = std::unique_ptr<quillet_waiter, waiter_free>;

// A waiter on every file, or null.
waiter_ptr watching_all()
{
    waiter_ptr w(quillet_waiter_new(1000));
    const std::span<char *const> paths = files().paths();
    if (!w || quillet_waiter_add_all(w.get(), paths.data(), paths.size(), nullptr) != 0)
        return nullptr;
    return w;
}

// The start alone: the waiter is released after the clock has stopped, as
// a watch ends long after it started.
bench::contender starting_watch()
{
    return [] {
        waiter_ptr w;
        const double s = bench::seconds_of([&] { w = watching_all(); });
        return w ? s : -1;
    };
}

bench::contender monitor_file_each()
{
    return [] {
        bool ok = true;
        const double s = bench::seconds_of([&] {
            quillet::result<quillet::file_monitor> m = quillet::file_monitor::create(0);
            for (const char *path : files().paths()) {
                if (!m || !m->watch(path)) {
                    ok = false;
                    return;
                }
            }
        });
        return ok ? s : -1;
    };
}

// The waits after every watched file got a new time (given untimed), until
// they have reported them all: the events overflow inotify's queue, so the
// waiter looks at every path.
bench::contender polling_all_changed()
{
    return [] {
        static const waiter_ptr w = watching_all();
        static long seconds = 1000;
        if (!w)
            return -1.0;
        files().set_times(++seconds);
        std::size_t reported = 0;
        const double s = bench::seconds_of([&] {
            while (reported < files().paths().size()) {
                quillet_change *changes = nullptr;
                std::size_t count = 0;
                if (quillet_waiter_wait(w.get(), 1000, &changes, &count) != 0 || count == 0)
                    return;
                reported += count;
                std::free(changes);
            }
        });
        return reported == files().paths().size() ? s : -1;
    };
}

// `quillet watch FILE`, its standard output a pipe that this program reads,
// or /dev/null; ended with SIGTERM, as a user ends it.
class watch_command : public bench::process {
public:
    watch_command(const std::string &file, bool read_output)
        : bench::process({QUILLET_BENCH_COMMAND, "watch", file}, read_output)
    {
    }
    ~watch_command()
    {
        ::kill(pid(), SIGTERM);
        wait();
    }

    // Whether a line came within timeout_ms; it is read and dropped with
    // whatever else came.
    bool line_within(int timeout_ms) { return take_output_within(timeout_ms); }

    // Reads and drops what the command printed in the last settle_ms.
    void drain(int settle_ms)
    {
        while (line_within(settle_ms)) {
        }
    }
};

// A file of its own for the command to watch, in a directory of its own.
class lone_file {
public:
    lone_file()
    {
        const char *base = std::getenv("TMPDIR");
        dir_ = std::string(base && *base ? base : "/tmp") + "/quillet-watch-one-XXXXXX";
        if (!::mkdtemp(dir_.data()))
            std::abort();
        path_ = dir_ + "/watched.conf";
        change();
    }
    lone_file(const lone_file &) = delete;
    lone_file &operator=(const lone_file &) = delete;
    ~lone_file()
    {
        ::unlink(path_.c_str());
        ::rmdir(dir_.c_str());
    }

    const std::string &path() const { return path_; }

    // Rewrites the file's text in one write, as a program that saves it in
    // place does.
    void change()
    {
        char text[32];
        const int n = std::snprintf(text, sizeof text, "change = %06d\n", ++changes_);
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0 || ::pwrite(fd, text, static_cast<std::size_t>(n), 0) != n)
            std::abort();
        ::close(fd);
    }

private:
    std::string dir_, path_;
    int changes_ = 0;
};

// From a change to the command's line, for 50 changes. A change with no
// line within 2 s counts as 2 s. After each line the output is drained for
// 20 ms, so that a second line for the same change is not taken for the
// next. Counters: latency_ms (the median), changes, missed.
void watch_latency(benchmark::State &state)
{
    constexpr int wanted = 50, timeout_ms = 2000, settle_ms = 20;
    std::vector<double> latencies;
    int missed = 0;
    for (auto _ : state) {
        lone_file file;
        watch_command command(file.path(), true);
        // Started once a change of the file is seen.
        bool seen = false;
        for (int tries = 0; tries < 10 && !seen; ++tries) {
            file.change();
            seen = command.line_within(timeout_ms / 2);
        }
        if (!seen) {
            state.SkipWithError("quillet watch reported no change");
            break;
        }
        const bench::clock::time_point start = bench::clock::now();
        for (int i = 0; i < wanted && bench::seconds_since(start) < 15; ++i) {
            command.drain(settle_ms);
            const bench::clock::time_point changed = bench::clock::now();
            file.change();
            if (command.line_within(timeout_ms)) {
                latencies.push_back(bench::seconds_since(changed));
            } else {
                latencies.push_back(timeout_ms / 1e3);
                ++missed;
            }
        }
        state.SetIterationTime(bench::seconds_since(start));
    }
    state.counters["latency_ms"] = bench::median(latencies) * 1e3;
    state.counters["changes"] = static_cast<double>(latencies.size());
    state.counters["missed"] = missed;
}

// The voluntary context switches of process pid so far, or -1.
long voluntary_switches(pid_t pid)
{
    char name[64];
    std::snprintf(name, sizeof name, "/proc/%d/status", static_cast<int>(pid));
    std::FILE *f = std::fopen(name, "r");
    if (!f)
        return -1;
    long count = -1;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &count) == 1)
            break;
    }
    std::fclose(f);
    return count;
}

// The command's wake-ups in 10 s while its file does not change, counted
// from 1 s after its start. Counter: wakeups.
void watch_idle_wakeups(benchmark::State &state)
{
    long wakeups = -1;
    for (auto _ : state) {
        lone_file file;
        watch_command command(file.path(), false);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const long before = voluntary_switches(command.pid());
        const bench::clock::time_point start = bench::clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const long after = voluntary_switches(command.pid());
        state.SetIterationTime(bench::seconds_since(start));
        if (before < 0 || after < 0) {
            state.SkipWithError("the command's context switches cannot be read");
            break;
        }
        wakeups = after - before;
    }
    state.counters["wakeups"] = static_cast<double>(wakeups);
}

// The CPU time that the single-threaded process pid has used so far, in
// milliseconds, or -1: the scheduler's own count in nanoseconds, where
// /proc/PID/stat would give it to the clock tick (10 ms), a tenth of what
// the command uses here.
double cpu_ms_of(pid_t pid)
{
    char name[64];
    std::snprintf(name, sizeof name, "/proc/%d/schedstat", static_cast<int>(pid));
    std::FILE *f = std::fopen(name, "r");
    if (!f)
        return -1;
    unsigned long long on_cpu_ns = 0;
    const bool read = std::fscanf(f, "%llu", &on_cpu_ns) == 1;
    std::fclose(f);
    return read ? static_cast<double>(on_cpu_ns) / 1e6 : -1;
}

double thread_cpu_ms()
{
    timespec now;
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// 10 s of waiting on 50,000 files that do not change: a loop of 1 s
// wait_for_changes() calls on one file_monitor (its CPU time from its
// first call, which sets the waiter up), against `quillet watch` on the
// same files (its CPU time from its start, which sets its waiter up).
// Counters, the medians of the rounds: ours_cpu_ms, watch_cpu_ms, ratio.
void wait_idle_cpu(benchmark::State &state)
{
    constexpr long n = 50000;
    static bench::empty_files quiet("idle");
    const std::vector<std::string> &paths = quiet.get(n);
    // Names relative to their directory, for both: so that 50,000 of them
    // fit in the command's line, and so that both resolve paths alike.
    const std::string dir = paths[0].substr(0, paths[0].rfind('/'));
    std::vector<std::string> names;
    for (const std::string &p : paths)
        names.push_back(p.substr(dir.size() + 1));
    // Each side's CPU time is mostly the kernel's, for 50,000 lookups, and
    // one round of each varies by a fifth: the median of three rounds.
    constexpr int rounds = 3;
    std::vector<double> ours, theirs, ratios;
    for (auto _ : state) {
        const bench::clock::time_point began = bench::clock::now();
        for (int round = 0; round < rounds; ++round) {
            const int back = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (back < 0 || ::chdir(dir.c_str()) != 0)
                std::abort();
            const bench::clock::time_point start = bench::clock::now();
            bool idle = true;
            {
                // The files were made by this program: they can be watched.
                auto m = quillet::file_monitor::watching(names);
                if (!m)
                    std::abort();
                const double before = thread_cpu_ms();
                while (idle && bench::seconds_since(start) < 10) {
                    auto got = m->wait_for_changes(std::chrono::seconds(1));
                    idle = got && got->empty();
                }
                ours.push_back(thread_cpu_ms() - before);
            }
            // The monitor is gone before the command starts: the first
            // inotify watch of a directory marks each of its names in the
            // kernel, which a watch that comes while another is held is
            // spared.
            if (::fchdir(back) != 0)
                std::abort();
            ::close(back);
            if (!idle) {
                state.SkipWithError("the wait failed or found a change");
                return;
            }
            std::vector<std::string> args{QUILLET_BENCH_COMMAND, "watch"};
            args.insert(args.end(), names.begin(), names.end());
            bench::process command(args, false, dir);
            std::this_thread::sleep_for(std::chrono::seconds(10));
            theirs.push_back(cpu_ms_of(command.pid()));
            ratios.push_back(theirs.back() > 0 ? ours.back() / theirs.back() : -1);
        }
        state.SetIterationTime(bench::seconds_since(began));
    }
    state.counters["ours_cpu_ms"] = bench::median(ours);
    state.counters["watch_cpu_ms"] = bench::median(theirs);
    state.counters["ratio"] = bench::median(ratios);
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    files(); // made before any timing
    // Appended, not joined with +: GCC 12 warns wrongly (-Wrestrict) on that.
    std::string n = "/";
    n += std::to_string(watched);
    // Against the stat loop and, in the first round alone since it grows
    // with N squared, one monitor_file() per file: one time of the start
    // for both.
    bench::register_group("watch_start" + n, {.rounds = 20}, starting_watch(),
                          {{stat_loop_once()}, {monitor_file_each(), 1, 1}});
    bench::register_pair("watch_poll_all_changed-stat_loop" + n, {.rounds = 20},
                         polling_all_changed(), stat_loop_once());
    const struct {
        const char *name;
        void (*run)(benchmark::State &);
    } command_rows[] = {{"watch_latency", watch_latency},
                        {"watch_idle_wakeups", watch_idle_wakeups},
                        {"wait_idle_cpu/50000", wait_idle_cpu}};
    for (const auto &row : command_rows) {
        benchmark::RegisterBenchmark(row.name, row.run)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
