// The cost of one launch of /bin/true through execScript(), next to
// posix_spawnp() and waitpid() and to a plain fork(), execv() and waitpid()
// from the same process, with 4 MiB to 4 GiB resident. fork() copies the
// caller's page tables, so its cost grows with the resident size; the other
// two should not. At each size the three are timed in the same interleaved
// rounds (a group, bench/pairs.h), so that execScript has one time beside
// both peers; the picture draws those times, and the table shows the
// groups at 16 MiB and 4 GiB.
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

// A contender: one launch at the resident size wanted, timed with
// descriptor 2 on /dev/null. The size is brought about once, in the
// group's first round, which is not counted.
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

// execScript against posix_spawnp and against fork, exec and wait, at one
// resident size. fork at 4 GiB takes over a tenth of a second, and the
// launch after it pays for the page tables it marked: one call of it a
// round, in the first five rounds only, so that most rounds time the other
// two undisturbed. The sizes that the table shows get more rounds.
void register_launches(long mib_wanted)
{
    const auto size = static_cast<std::size_t>(mib_wanted);
    const bool shown = mib_wanted == 16 || mib_wanted == 4096;
    std::string name = "launch/resident_MiB:";
    name += std::to_string(mib_wanted);
    bench::register_group(name,
                          {.rounds = shown ? 30 : 10, .batch = 10},
                          launching_at<launch_with_execScript>(size),
                          {{launching_at<launch_with_posix_spawnp>(size)},
                           {launching_at<launch_with_fork>(size), 1, 5}});
}

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // One size after the other, so each is allocated once. The smallest is
    // about the program's own size, to which the ballast adds nothing.
    for (long mib_wanted : {4L, 16L, 64L, 256L, 1024L, 4096L})
        register_launches(mib_wanted);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ballast.release();
    return 0;
}
