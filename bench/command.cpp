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
// The watch is ready when it reports a change of its first file, which is
// given a new time every 0.2 ms from the start on: the first change after
// the watch has taken its snapshot is reported.
//
// Also, with --stat-loop FILE...: the stat loop process itself, run by the
// watch row.
#include "pairs.h"
#include "process.h"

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
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
