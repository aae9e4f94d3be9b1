// check_events over N unchanged files against a bare stat() loop over the
// same paths, the least that one poll of N files can cost. For reference, the
// same poll made of one has_changes() per entry, which looks every entry up
// again by its path (a cost that grows with N squared), up to 10,000 files.
//
// For each N the three are timed in the same interleaved rounds (a group,
// bench/pairs.h), so that check_events has one time beside both peers; the
// picture draws those times, and the table shows the groups at 10,000 and
// 50,000 files. Also timed as a pair: quillet.hpp's file_monitor::changes()
// with all of 10,000 files changed against the stat loop over them. At
// 1,000,000 files the poll is timed against the stat loop too, and the
// memory it holds while it runs is counted per entry.
#include "empty_files.h"
#include "pairs.h"

#include <quillet.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

bench::empty_files files("watched");

// One monitor per N, watching that N's files, kept for every run. Each entry
// is made as monitor_file() makes it, without its search of the entries
// before (N squared string comparisons at a million files).
class Monitors {
public:
    ~Monitors()
    {
        for (auto &[n, m] : monitors_)
            destroy_monitor(m);
    }

    monitor *get(long n)
    {
        monitor *&m = monitors_[n];
        if (m)
            return m;
        m = init_monitor(0);
        if (!m)
            std::abort();
        for (const std::string &p : files.get(n)) {
            monitor_entry *entry = add_entry(m, p.c_str());
            if (!entry || stat(p.c_str(), &entry->status) != 0)
                std::abort();
        }
        return m;
    }

private:
    std::map<long, monitor *> monitors_;
};

Monitors monitors;

bench::contender stat_loop_once(long n)
{
    return [n] {
        const std::vector<std::string> &paths = files.get(n);
        struct stat st;
        return bench::seconds_of([&] {
            for (const std::string &p : paths)
                benchmark::DoNotOptimize(stat(p.c_str(), &st));
        });
    };
}

bench::contender check_events_once(long n)
{
    return [n] {
        monitor *m = monitors.get(n);
        int result = 0;
        const double s = bench::seconds_of([&] { result = check_events(m); });
        return result == 1 ? s : -1;
    };
}

// Gives every file of the set the modification time seconds.
void set_times(const std::vector<std::string> &paths, long seconds)
{
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    for (const std::string &p : paths) {
        if (utimensat(AT_FDCWD, p.c_str(), times, 0) != 0)
            std::abort();
    }
}

// One changes() of a file_monitor over n files after every one of them got
// a new time (untimed): each call must report all n.
bench::contender all_changes_once(long n)
{
    return [n] {
        static quillet::file_monitor watched = [n] {
            quillet::result<quillet::file_monitor> m = quillet::file_monitor::create(0);
            if (!m)
                std::abort();
            for (const std::string &p : files.get(n)) {
                if (!m->watch(p.c_str()))
                    std::abort();
            }
            return std::move(*m);
        }();
        static long seconds = 1000;
        set_times(files.get(n), ++seconds);
        std::size_t reported = 0;
        const double s = bench::seconds_of([&] { reported = watched.changes().size(); });
        return reported == static_cast<std::size_t>(n) ? s : -1;
    };
}

// A figure of /proc/self/status in bytes (its "NAME:" line, in kB), or -1.
long status_bytes(const char *name)
{
    std::FILE *f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    long kb = -1;
    char line[256];
    const std::size_t len = std::strlen(name);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, name, len) == 0 && line[len] == ':') {
            kb = std::atol(line + len + 1);
            break;
        }
    }
    std::fclose(f);
    return kb < 0 ? -1 : kb * 1024;
}

// The memory that one check_events() over N unchanged files holds while it
// runs, whatever it comes from (the heap or a mapping of its own): the peak
// of the resident set above what it was before the call, which the kernel
// counts from the reset of its high-water mark. Counter: bytes_per_entry.
void check_events_memory(benchmark::State &state)
{
    const long n = state.range(0);
    monitor *m = monitors.get(n);
    double per_entry = -1;
    for (auto _ : state) {
        std::FILE *reset = std::fopen("/proc/self/clear_refs", "w");
        if (!reset || std::fputs("5", reset) < 0 || std::fclose(reset) != 0) {
            state.SkipWithError("the resident set's high-water mark cannot be reset");
            break;
        }
        const long before = status_bytes("VmRSS");
        const bench::clock::time_point start = bench::clock::now();
        if (check_events(m) != 1)
            state.SkipWithError("check_events saw a change");
        state.SetIterationTime(bench::seconds_since(start));
        const long peak = status_bytes("VmHWM");
        if (before < 0 || peak < 0) {
            state.SkipWithError("the resident set cannot be read");
            break;
        }
        per_entry = static_cast<double>(peak - before) / static_cast<double>(n);
    }
    state.counters["bytes_per_entry"] = per_entry;
}

// One poll made of one has_changes() per entry, each looking the entry up by
// its path.
bench::contender has_changes_each_once(long n)
{
    return [n] {
        monitor *m = monitors.get(n);
        bool unchanged = true;
        const double s = bench::seconds_of([&] {
            for (int i = 0; i < m->count; ++i)
                unchanged &= has_changes(m, m->entries[i].path) == 1;
        });
        return unchanged ? s : -1;
    };
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Each poll of 100 or 1,000 files is short: batches of about 30,000
    // stat()s. has_changes() each, which grows with N squared, up to 10,000
    // files, one call a round.
    for (long n : {100L, 1000L, 10000L, 50000L}) {
        std::vector<bench::peer> peers = {{stat_loop_once(n)}};
        if (n <= 10000)
            peers.push_back({has_changes_each_once(n), 1});
        bench::register_group("poll/" + std::to_string(n),
                              {.rounds = n >= 10000 ? 25 : 15,
                               .batch = static_cast<int>(std::max(1L, 30000 / n)),
                               .budget = 20},
                              check_events_once(n), std::move(peers));
    }
    // A million files: one poll takes about two seconds, and its memory is
    // held to a limit of its own. The first call makes the files, which
    // takes most of the budget's first half.
    constexpr long million = 1000000;
    bench::register_pair("check_events-stat_loop/1000000", {.rounds = 9, .budget = 70},
                         check_events_once(million), stat_loop_once(million));
    benchmark::RegisterBenchmark("check_events_memory", check_events_memory)
        ->Arg(million)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    // Every file changed: far slower while changes() is not linear, so the
    // first round counts and the budget ends it early.
    bench::register_pair("changes-stat_loop/10000",
                         {.rounds = 15, .budget = 5, .min_rounds = 1, .warm_up = false},
                         all_changes_once(10000), stat_loop_once(10000));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
