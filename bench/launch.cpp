// The cost of one launch of /bin/true through execScript(), next to
// posix_spawnp() and waitpid() and to a plain fork(), execv() and waitpid()
// from the same process, with 4 MiB to 4 GiB resident. fork() copies the
// caller's page tables, so its cost grows with the resident size; the other
// two should not. The picture's points are plain medians; the ratios that
// bench/run holds to a limit are timed in pairs (bench/pairs.h) at 16 MiB
// and 4 GiB.
#include "pairs.h"

#include <quillet.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr std::size_t mib = 1024 * 1024;

// Memory held resident while the benchmarks of one size run: every page
// written, transparent huge pages refused so the page tables are as a
// typical heap's. Made once per size and released when the size changes or
// the program ends, so the 4 GiB exist only while they are measured.
class resident_memory {
public:
    ~resident_memory() { release(); }

    // Brings the resident size to about total_mib.
    void hold(std::size_t total_mib)
    {
        if (total_mib == held_mib_)
            return;
        release();
        held_mib_ = total_mib;
        const std::size_t want = total_mib * mib;
        const std::size_t have = resident_now();
        const std::size_t extra = want > have ? want - have : 0;
        if (extra == 0)
            return;
        void *p = mmap(nullptr, extra, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return;
        madvise(p, extra, MADV_NOHUGEPAGE);
        const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
        for (std::size_t i = 0; i < extra; i += page)
            static_cast<volatile char *>(p)[i] = 1;
        base_ = p;
        size_ = extra;
    }

    void release()
    {
        if (base_)
            munmap(base_, size_);
        base_ = nullptr;
        size_ = 0;
        held_mib_ = 0;
    }

    // The resident size of the process, from /proc/self/statm.
    static std::size_t resident_now()
    {
        unsigned long total = 0, resident = 0;
        if (std::FILE *f = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(f, "%lu %lu", &total, &resident) != 2)
                resident = 0;
            std::fclose(f);
        }
        return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    }

private:
    void *base_ = nullptr;
    std::size_t size_ = 0;
    std::size_t held_mib_ = 0;
};

resident_memory ballast;

// execScript() writes its trace line to descriptor 2: sent to /dev/null
// while a benchmark runs, for both contenders alike.
class quiet_stderr {
public:
    quiet_stderr()
    {
        std::fflush(stderr);
        saved_ = dup(2);
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 2);
        close(null_fd);
    }
    ~quiet_stderr()
    {
        dup2(saved_, 2);
        close(saved_);
    }

private:
    int saved_;
};

void report_resident(benchmark::State &state)
{
    state.counters["resident_MiB"] =
        static_cast<double>(resident_memory::resident_now()) / static_cast<double>(mib);
}

char true_path[] = "/bin/true";
char *true_argv[] = {true_path, nullptr};

// Whether the child ended with status 0.
bool waited_for_success(pid_t pid)
{
    int status = -1;
    return pid > 0 && waitpid(pid, &status, 0) == pid && status == 0;
}

bool launch_with_execScript() { return execScript(true_path) == 0; }

bool launch_with_posix_spawnp()
{
    pid_t pid = -1;
    return posix_spawnp(&pid, true_path, nullptr, nullptr, true_argv, environ) == 0 &&
           waited_for_success(pid);
}

bool launch_with_fork()
{
    const pid_t pid = fork();
    if (pid == 0) {
        execv(true_path, true_argv);
        _exit(127);
    }
    return waited_for_success(pid);
}

// One launch of /bin/true per iteration, with the resident size the
// benchmark's argument asks for.
template <bool (*launch)()>
void BM_launch(benchmark::State &state)
{
    ballast.hold(static_cast<std::size_t>(state.range(0)));
    quiet_stderr quiet;
    for (auto _ : state) {
        if (!launch()) {
            state.SkipWithError("a launch of /bin/true failed");
            break;
        }
    }
    report_resident(state);
}

// A contender for a pair: one launch at the resident size wanted, timed
// with descriptor 2 on /dev/null. The size is brought about once, in the
// pair's first round, which is not counted.
template <bool (*launch)()>
bench::contender launching_at(std::size_t mib_wanted)
{
    return [mib_wanted] {
        ballast.hold(mib_wanted);
        quiet_stderr quiet;
        bool ok = false;
        const double s = bench::seconds_of([&] { ok = launch(); });
        return ok ? s : -1;
    };
}

void register_pairs(long mib_wanted)
{
    const auto size = static_cast<std::size_t>(mib_wanted);
    const std::string arg = "/resident_MiB:" + std::to_string(mib_wanted);
    bench::register_pair("execScript-posix_spawnp" + arg, {.rounds = 30, .batch = 10},
                         launching_at<launch_with_execScript>(size),
                         launching_at<launch_with_posix_spawnp>(size));
    if (mib_wanted >= 4096)
        bench::register_pair("execScript-fork" + arg, {.rounds = 5},
                             launching_at<launch_with_execScript>(size),
                             launching_at<launch_with_fork>(size));
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Every contender at one size before the next, so each size is
    // allocated once. The smallest is about the program's own size, to which
    // the ballast adds nothing; the resident_MiB counter says what was held.
    const struct {
        const char *name;
        void (*run)(benchmark::State &);
    } contenders[] = {{"BM_execScript", BM_launch<launch_with_execScript>},
                      {"BM_posix_spawnp", BM_launch<launch_with_posix_spawnp>},
                      {"BM_fork_exec_wait", BM_launch<launch_with_fork>}};
    for (long mib_wanted : {4L, 16L, 64L, 256L, 1024L, 4096L}) {
        for (const auto &c : contenders)
            benchmark::RegisterBenchmark(c.name, c.run)
                ->ArgName("resident_MiB")->Arg(mib_wanted)->UseRealTime()
                ->MinTime(0.1)->Repetitions(3)->ReportAggregatesOnly(true);
        if (mib_wanted == 16 || mib_wanted == 4096)
            register_pairs(mib_wanted);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ballast.release();
    return 0;
}
