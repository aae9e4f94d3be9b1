// Launches from several threads while other threads keep taking the locks a
// child must never wait on (the locale lock, the dynamic loader's lock, the
// allocator's, the standard error stream's). Every launch must return its
// own result, and none may hang: a watchdog ends the test with a failure
// when launches stop completing.
//
// Scale: QUILLET_STRESS_LAUNCHES (total launches, default 2000) across
// QUILLET_STRESS_THREADS launching threads (default 4);
// QUILLET_STRESS_STALL_SECONDS (default 60) is how long the watchdog allows
// without a completed launch.
#include <quillet.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <random>
#include <signal.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "launch_fixtures.h"

using qtest::helpers;

namespace {

int env_int(const char *name, int fallback)
{
    const char *text = std::getenv(name);
    if (!text || !*text)
        return fallback;
    const int value = std::atoi(text);
    return value > 0 ? value : fallback;
}

std::atomic<long> completed{0};
std::atomic<long> wrong{0};
std::atomic<bool> finished{false};
std::atomic<bool> stop_loads{false};
int saved_stderr = -1;

// Reads the six bytes the program writes, waiting at most 30 s for each
// piece; a reader must not wait for end of file.
int read_six(int fd)
{
    char buf[6];
    std::size_t got = 0;
    struct pollfd p = {fd, POLLIN, 0};
    while (got < sizeof buf && poll(&p, 1, 30000) == 1) {
        ssize_t n = read(fd, buf + got, sizeof buf - got);
        if (n <= 0)
            break;
        got += std::size_t(n);
    }
    return got == sizeof buf && std::string(buf, got) == "abcdef" ? 6 : -1;
}

int read_nothing(int) { return 7; }

void write_six(int fd) { [[maybe_unused]] ssize_t w = write(fd, "abcdef", 6); }

struct launch_case {
    int (*run)();
    int expected;
};

const launch_case launch_cases[] = {
    {[] { return execScript1(helpers::exit_with(), "3"); }, -3},
    {[] { return execScript("/nonexistent-dir/program"); }, -ENOENT},
    {[] { return readData1(helpers::write_bytes(), "6/0", read_six); }, 6},
    {[] { return readData("/nonexistent-dir/program", read_nothing); }, 0},
    {[] { return writeData1(helpers::read_bytes(), "6/3", write_six); }, 3 << 8},
    {[] { return execScript1(helpers::exit_with(), "0"); }, 0},
};

void launch_many(int index, int count)
{
    constexpr int kinds = int(sizeof launch_cases / sizeof launch_cases[0]);
    for (int i = 0; i < count; ++i) {
        const launch_case &c = launch_cases[(i + index) % kinds];
        const int result = c.run();
        if (result != c.expected) {
            if (wrong++ == 0) {
                char line[128];
                int n = std::snprintf(line, sizeof line, "launch kind %d gave %d, expected %d\n",
                                      (i + index) % kinds, result, c.expected);
                [[maybe_unused]] ssize_t w = write(saved_stderr, line, std::size_t(n));
            }
        }
        ++completed;
    }
}

void load_locale()
{
    while (!stop_loads) {
        std::setlocale(LC_ALL, "C.UTF-8");
        std::setlocale(LC_ALL, "C");
    }
}

void load_loader()
{
    while (!stop_loads) {
        if (void *lib = dlopen(QUILLET_STRESS_PLUGIN, RTLD_NOW | RTLD_LOCAL)) {
            [[maybe_unused]] void *sym = dlsym(lib, "quillet_stress_plugin_value");
            dlclose(lib);
        }
    }
}

void load_allocator()
{
    std::minstd_rand random(12345);
    std::vector<void *> held(64, nullptr);
    while (!stop_loads) {
        void *&slot = held[random() % held.size()];
        std::free(slot);
        // Now and then a block large enough to be mapped on its own.
        const std::size_t size = random() % 16 == 0 ? 256 * 1024 : random() % 512 + 1;
        slot = std::malloc(size);
    }
    for (void *p : held)
        std::free(p);
}

// With stderr a pipe whose reader has gone, this thread's writes fail with
// EPIPE; SIGPIPE, blocked here, stays pending in this thread alone, while
// the launching threads keep it unblocked at its default for their children.
void load_stderr()
{
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    for (long i = 0; !stop_loads; ++i)
        std::fprintf(stderr, "stderr load line %ld\n", i);
}

// The children of every thread of this process, from /proc.
std::vector<pid_t> own_children()
{
    std::vector<pid_t> children;
    if (DIR *tasks = opendir("/proc/self/task")) {
        while (struct dirent *t = readdir(tasks)) {
            if (t->d_name[0] == '.')
                continue;
            std::ifstream in(std::string("/proc/self/task/") + t->d_name + "/children");
            for (pid_t pid; in >> pid;)
                children.push_back(pid);
        }
        closedir(tasks);
    }
    return children;
}

// Fails the test when no launch completes for stall seconds: reports, kills
// the children (a hung child would otherwise outlive the test) and ends the
// process, since the hung threads cannot be joined.
void watch(int stall_seconds)
{
    using clock = std::chrono::steady_clock;
    long last = -1;
    auto last_progress = clock::now();
    while (!finished) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const long now_completed = completed;
        if (now_completed != last) {
            last = now_completed;
            last_progress = clock::now();
            continue;
        }
        if (clock::now() - last_progress < std::chrono::seconds(stall_seconds))
            continue;
        char line[160];
        int n = std::snprintf(line, sizeof line,
                              "watchdog: no launch completed for %d s after %ld launches: "
                              "a launch hangs\n",
                              stall_seconds, now_completed);
        [[maybe_unused]] ssize_t w = write(saved_stderr, line, std::size_t(n));
        for (pid_t child : own_children())
            kill(child, SIGKILL);
        _exit(1);
    }
}

// Descriptor 2 as the launches see it.
enum class stderr_kind { null_device, broken_pipe };

// A pipe's write end whose read end is closed: every write to it fails, and
// raises SIGPIPE in the writer.
int broken_pipe()
{
    int ends[2];
    if (pipe(ends) != 0)
        return -1;
    close(ends[0]);
    return ends[1];
}

void run_stress(stderr_kind kind, int launches)
{
    const int threads = env_int("QUILLET_STRESS_THREADS", 4);
    const int stall_seconds = env_int("QUILLET_STRESS_STALL_SECONDS", 60);
    completed = 0;
    wrong = 0;
    finished = false;
    stop_loads = false;

    std::fflush(stderr);
    saved_stderr = dup(2);
    ASSERT_GE(saved_stderr, 0);
    // The failing launches' error lines and the stderr load go nowhere.
    const int sink = kind == stderr_kind::null_device ? open("/dev/null", O_WRONLY) : broken_pipe();
    ASSERT_GE(sink, 0);
    dup2(sink, 2);
    close(sink);
    struct sigaction by_default {}, old_action {};
    by_default.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &by_default, &old_action);

    std::thread watchdog(watch, stall_seconds);
    std::vector<std::thread> loads;
    loads.emplace_back(load_locale);
    loads.emplace_back(load_loader);
    loads.emplace_back(load_allocator);
    loads.emplace_back(load_stderr);

    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> launchers;
    for (int t = 0; t < threads; ++t) {
        const int count = launches / threads + (t < launches % threads ? 1 : 0);
        launchers.emplace_back(launch_many, t, count);
    }
    for (auto &l : launchers)
        l.join();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

    stop_loads = true;
    for (auto &l : loads)
        l.join();
    finished = true;
    watchdog.join();
    std::clearerr(stderr);
    dup2(saved_stderr, 2);
    close(saved_stderr);
    sigaction(SIGPIPE, &old_action, nullptr);

    std::printf("%ld launches across %d threads in %.2f s\n", completed.load(), threads,
                took.count());
    EXPECT_EQ(completed, launches);
    EXPECT_EQ(wrong, 0);
}

// Under valgrind the child is a copy made by fork(), threads take turns,
// and valgrind's own checks at each child's end change its exit status:
// neither the hazard nor the results can be observed there.
TEST(LaunchStress, ThreadedLaunchesUnderLockLoadsAllReturnTheirResults)
{
    if (qtest::under_valgrind())
        GTEST_SKIP() << "not meaningful under valgrind";
    run_stress(stderr_kind::null_device, env_int("QUILLET_STRESS_LAUNCHES", 2000));
}

// The children's trace and error lines meet a broken pipe: SIGPIPE must not
// end a child before its program starts, nor be left pending for it.
TEST(LaunchStress, ABrokenStandardErrorStopsNoLaunch)
{
    if (qtest::under_valgrind())
        GTEST_SKIP() << "not meaningful under valgrind";
    run_stress(stderr_kind::broken_pipe, env_int("QUILLET_STRESS_LAUNCHES", 2000) / 4);
}

} // namespace
