// The quillet command at the cost of its work, each row a process started
// and waited for, as a shell runs it, against the least a process doing
// that work can cost:
//   get, on a file of 100,000 entries, of the key on its first line against
//   `grep -m1` for that line, and of the key on its last line;
//   set of the last key, the byte-exact edit against set --rewrite;
//   set of the last key of a file of 31 lines against `sed -i` changing
//   that line, which neither flushes nor locks (for reference);
//   watch of 100,000 files, from its start to the moment it is watching,
//   against a process that stat()s every file once and exits.
// And, as figures of their own, the peak memory of set and unset of a key
// in the middle of a file of 120 MB: the most resident at once, less the
// command's own on an empty file, per byte of the file. An edit holds the
// file once and writes the new text as it goes, never whole.
// The watch is ready when it reports a change of its first file, which is
// given a new time every 0.2 ms from the start on: the first change after
// the watch has taken its snapshot is reported.
//
// Also, with --stat-loop FILE...: the stat loop process itself, run by the
// watch row; with --peak-rss OUT COMMAND...: COMMAND run, and the most
// memory it held resident, in KiB, written to OUT. A process started by
// this one begins with this one's resident memory as its peak, and so
// does each it starts in turn: this one, run anew, is small, and the
// command it starts begins with that.
#include "pairs.h"
#include "process.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

constexpr int entries = 100000;
constexpr int watched = 100000;

std::string self_path;

// The seconds from the start of args to its end, or -1 when it fails.
double seconds_of_run(const std::vector<std::string> &args, const std::string &dir = "")
{
    int status = -1;
    const double s = bench::seconds_of([&] {
        bench::process p(args, false, dir);
        status = p.wait();
    });
    return status == 0 ? s : -1;
}

// A directory that goes with its files at exit.
class scratch {
public:
    scratch() : dir_(bench::scratch_dir()) {}
    ~scratch()
    {
        for (const std::string &name : names_)
            ::unlink((dir_ + "/" + name).c_str());
        ::rmdir(dir_.c_str());
    }

    const std::string &dir() const { return dir_; }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }

    // Makes the file name with text.
    void write(const std::string &name, const std::string &text)
    {
        const int fd = ::open(path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            std::abort();
        ::close(fd);
        names_.push_back(name);
    }

    // Notes a file made by another, to be removed.
    void owns(const std::string &name) { names_.push_back(name); }

private:
    std::string dir_;
    std::vector<std::string> names_;
};

scratch &files()
{
    static scratch made;
    return made;
}

// A directory of its own for the small file, away from the watched files:
// a write's cost may grow with what else its directory holds.
scratch &small_files()
{
    static scratch made;
    return made;
}

std::string key_of(int i)
{
    char key[32];
    std::snprintf(key, sizeof key, "key%06d", i);
    return key;
}

// A settings file of lines lines "keyNNNNNN = valueNNNNNN".
std::string settings_text(int lines = entries)
{
    std::string text;
    for (int i = 0; i < lines; ++i)
        text += key_of(i) + " = value" + std::to_string(i) + "\n";
    return text;
}

bench::contender run_of(std::vector<std::string> args)
{
    return [args] { return seconds_of_run(args); };
}

// A set of key in file, to a value that differs from the last.
bench::contender setting(const std::string &file, const std::string &key, bool rewrite)
{
    return [file, key, rewrite, n = 0]() mutable {
        std::vector<std::string> args{QUILLET_BENCH_COMMAND, "set"};
        if (rewrite)
            args.push_back("--rewrite");
        args.insert(args.end(), {file, key, std::to_string(++n % 2)});
        return seconds_of_run(args);
    };
}

// The same by sed -i.
bench::contender setting_by_sed(const std::string &file, const std::string &key)
{
    return [file, key, n = 0]() mutable {
        return seconds_of_run({"sed", "-i", "s/^" + key + " = .*/" + key + " = " + std::to_string(++n % 2) + "/", file});
    };
}

// The watched files' names, relative to their directory: short, so that
// 100,000 of them fit in a command line.
std::vector<std::string> &watched_names()
{
    static std::vector<std::string> names = [] {
        std::vector<std::string> made;
        for (int i = 0; i < watched; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "w%05d", i);
            made.push_back(name);
            files().write(name, "");
        }
        return made;
    }();
    return names;
}

// From the start of quillet watch to its report of a change of its first
// file, which gets a new time every 0.2 ms meanwhile.
bench::contender watch_until_ready()
{
    return [] {
        std::vector<std::string> args{QUILLET_BENCH_COMMAND, "watch"};
        args.insert(args.end(), watched_names().begin(), watched_names().end());
        const std::string first = files().path(watched_names().front());
        static long seconds = 1000;
        const bench::clock::time_point start = bench::clock::now();
        bench::process watch(args, true, files().dir());
        for (int tries = 0; tries < 50000; ++tries) {
            const timespec times[2] = {{++seconds, 0}, {seconds, 0}};
            if (::utimensat(AT_FDCWD, first.c_str(), times, 0) != 0)
                return -1.0;
            if (watch.output_within(0))
                return bench::seconds_since(start);
            ::usleep(200);
        }
        return -1.0;
    };
}

bench::contender stat_loop_process()
{
    return [] {
        std::vector<std::string> args{self_path, "--stat-loop"};
        args.insert(args.end(), watched_names().begin(), watched_names().end());
        return seconds_of_run(args, files().dir());
    };
}

// The most memory that args held resident at once, in bytes, or -1 when it
// failed: taken through this program run anew (see --peak-rss).
double peak_of_run(const std::vector<std::string> &args)
{
    const std::string out = files().path("peak-rss");
    std::vector<std::string> through{self_path, "--peak-rss", out};
    through.insert(through.end(), args.begin(), args.end());
    if (seconds_of_run(through) < 0)
        return -1;
    double kib = -1;
    if (std::FILE *f = std::fopen(out.c_str(), "r")) {
        if (std::fscanf(f, "%lf", &kib) != 1)
            kib = -1;
        std::fclose(f);
    }
    ::unlink(out.c_str());
    return kib < 0 ? -1 : kib * 1024;
}

// --peak-rss OUT COMMAND...: the command's exit status.
int report_peak_rss(const char *out, const std::vector<std::string> &command)
{
    bench::process p(command, false);
    rusage usage{};
    const int status = p.wait(&usage);
    std::FILE *f = std::fopen(out, "w");
    if (!f || std::fprintf(f, "%ld\n", usage.ru_maxrss) < 0 || std::fclose(f) != 0)
        return 1;
    return status;
}

constexpr long long large_file_bytes = 120LL * 1000 * 1000;

// A settings file of large_file_bytes or a little more, of lines
// "keyNNNNNNNN = valueNNNNNNNN", written a block at a time; the key of its
// middle line.
std::string write_large_settings(const std::string &path)
{
    std::FILE *f = std::fopen(path.c_str(), "w");
    if (!f)
        std::abort();
    long long written = 0;
    int lines = 0;
    char line[64];
    while (written < large_file_bytes) {
        const int n = std::snprintf(line, sizeof line, "key%08d = value%08d\n", lines, lines);
        if (std::fwrite(line, 1, static_cast<std::size_t>(n), f) != static_cast<std::size_t>(n))
            std::abort();
        written += n;
        ++lines;
    }
    if (std::fclose(f) != 0)
        std::abort();
    std::snprintf(line, sizeof line, "key%08d", lines / 2);
    return line;
}

long long size_of(const std::string &path)
{
    struct stat status;
    return ::stat(path.c_str(), &status) == 0 ? static_cast<long long>(status.st_size) : -1;
}

// The peak memory of set (to a new value) or unset of a key of a file of
// 120 MB (the middle line's, which each unset after the first finds
// appended at the end again), less the peak of the same edit of an empty
// file, per byte of the file; the worst of three edits. Counters: peak_per_byte,
// peak_mib, empty_mib (the edit of the empty file) and file_mib.
void edit_memory(benchmark::State &state, bool unset)
{
    const std::string large = files().path("large.conf"), empty = files().path("empty.conf");
    const std::string key = write_large_settings(large);
    files().owns("large.conf");
    const long long bytes = size_of(large);
    double peak = 0, empty_peak = 0;
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            const std::string value = "changed" + std::to_string(round);
            if (unset && round > 0 && seconds_of_run({QUILLET_BENCH_COMMAND, "set", large, key, value}) < 0) {
                state.SkipWithError("quillet set failed");
                return;
            }
            const double got = unset ? peak_of_run({QUILLET_BENCH_COMMAND, "unset", large, key})
                                     : peak_of_run({QUILLET_BENCH_COMMAND, "set", large, key, value});
            files().write("empty.conf", "");
            const double on_empty = unset ? peak_of_run({QUILLET_BENCH_COMMAND, "unset", empty, key})
                                          : peak_of_run({QUILLET_BENCH_COMMAND, "set", empty, key, value});
            if (got < 0 || on_empty < 0) {
                state.SkipWithError("an edit failed");
                return;
            }
            peak = std::max(peak, got);
            empty_peak = std::max(empty_peak, on_empty);
        }
    }
    ::unlink(large.c_str());
    state.counters["peak_per_byte"] = (peak - empty_peak) / static_cast<double>(bytes);
    state.counters["peak_mib"] = peak / (1024 * 1024);
    state.counters["empty_mib"] = empty_peak / (1024 * 1024);
    state.counters["file_mib"] = static_cast<double>(bytes) / (1024 * 1024);
}

// A command line of 100,000 names needs more room than the default stack
// limit leaves it (a quarter of that limit).
void make_room_for_long_command_lines()
{
    rlimit stack;
    if (::getrlimit(RLIMIT_STACK, &stack) == 0 && stack.rlim_cur != RLIM_INFINITY &&
        stack.rlim_cur < 64 * 1024 * 1024) {
        stack.rlim_cur = std::min<rlim_t>(64 * 1024 * 1024, stack.rlim_max);
        ::setrlimit(RLIMIT_STACK, &stack);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "--peak-rss") == 0)
        return report_peak_rss(argv[2], std::vector<std::string>(argv + 3, argv + argc));
    if (argc >= 2 && std::strcmp(argv[1], "--stat-loop") == 0) {
        struct stat status;
        for (int i = 2; i < argc; ++i)
            benchmark::DoNotOptimize(::stat(argv[i], &status));
        return 0;
    }
    // The stat loop runs in the files' directory: a relative argv[0] would
    // not lead there.
    char *self = ::realpath(argv[0], nullptr);
    if (!self)
        std::abort();
    self_path = self;
    std::free(self);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    make_room_for_long_command_lines();
    const std::string text = settings_text();
    files().write("get.conf", text);
    files().write("set.conf", text);
    files().write("rewrite.conf", text);
    constexpr int small = 31;
    small_files().write("small.conf", settings_text(small));
    small_files().write("small-sed.conf", settings_text(small));
    const std::string get_file = files().path("get.conf");
    const std::string n = "/" + std::to_string(entries);
    bench::register_pair("get_first-grep_m1" + n, {.rounds = 30, .batch = 5},
                         run_of({QUILLET_BENCH_COMMAND, "get", get_file, key_of(0)}),
                         run_of({"grep", "-m1", key_of(0), get_file}));
    bench::register_pair("get_last-grep_m1" + n, {.rounds = 20, .batch = 3},
                         run_of({QUILLET_BENCH_COMMAND, "get", get_file, key_of(entries - 1)}),
                         run_of({"grep", "-m1", key_of(entries - 1), get_file}));
    bench::register_pair("set-set_rewrite" + n, {.rounds = 20, .batch = 3},
                         setting(files().path("set.conf"), key_of(entries - 1), false),
                         setting(files().path("rewrite.conf"), key_of(entries - 1), true));
    bench::register_pair("set-sed_i/" + std::to_string(small), {.rounds = 20, .batch = 5},
                         setting(small_files().path("small.conf"), key_of(small - 1), false),
                         setting_by_sed(small_files().path("small-sed.conf"), key_of(small - 1)));
    watched_names();
    bench::register_pair("watch_ready-stat_loop_process/" + std::to_string(watched),
                         {.rounds = 10}, watch_until_ready(), stat_loop_process());
    for (const bool unset : {false, true})
        benchmark::RegisterBenchmark(unset ? "edit_memory/unset" : "edit_memory/set",
                                     [unset](benchmark::State &state) { edit_memory(state, unset); })
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
