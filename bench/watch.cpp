// quillet watch over 30,000 files: putting them under watch, and one poll
// in which every one of them changed, each against a bare stat() loop over
// the same paths, the least either can cost. For reference, the start made
// of one monitor_file() per path, which looks for the path among the
// entries first (a cost that grows with N squared), timed once.
//
// The poll that finds k changes makes k + 1 calls of check_events(), each
// from the slot after the last change on, and each builds its index over
// the slots it is given: with every file changed that is N squared / 2
// index slots cleared, cheap beside a stat() but not linear.
#include "watch_list.h"

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

void watch_stat_loop(benchmark::State &state)
{
    struct stat status;
    for (auto _ : state) {
        for (const char *path : files().paths())
            benchmark::DoNotOptimize(::stat(path, &status));
    }
}

void watch_start(benchmark::State &state)
{
    for (auto _ : state) {
        quillet::cli::watch_list list;
        const char *failed = nullptr;
        if (list.start(files().paths(), &failed)) {
            state.SkipWithError("a file could not be watched");
            break;
        }
        benchmark::DoNotOptimize(list.size());
    }
}

void monitor_file_each(benchmark::State &state)
{
    for (auto _ : state) {
        quillet::result<quillet::file_monitor> m = quillet::file_monitor::create(0);
        for (const char *path : files().paths()) {
            if (!m || m->watch(path)) {
                state.SkipWithError("a file could not be watched");
                return;
            }
        }
    }
}

void watch_poll_all_changed(benchmark::State &state)
{
    quillet::cli::watch_list list;
    const char *failed = nullptr;
    if (list.start(files().paths(), &failed)) {
        state.SkipWithError("a file could not be watched");
        return;
    }
    // Each run starts from the times the last one left.
    static long seconds = 1000;
    for (auto _ : state) {
        state.PauseTiming();
        files().set_times(++seconds);
        state.ResumeTiming();
        if (list.poll().size() != files().paths().size()) {
            state.SkipWithError("a changed file was not reported");
            break;
        }
    }
}

// "base/N", the name report.py looks for.
std::string named(const char *base)
{
    std::string name(base);
    name += '/';
    name += std::to_string(watched);
    return name;
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    files(); // made before any timing
    benchmark::RegisterBenchmark(named("watch_stat_loop").c_str(), watch_stat_loop)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(named("watch_start").c_str(), watch_start)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(named("watch_poll_all_changed").c_str(), watch_poll_all_changed)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(named("monitor_file_each").c_str(), monitor_file_each)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
