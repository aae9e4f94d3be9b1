// What the three launch families share: the caller's errno, signal mask and
// other children left alone, the wait retried after a signal, failures to
// create or wait for the child, and no descriptor left behind.
#include <quillet.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <set>
#include <sys/stat.h>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "launch_fixtures.h"
#include "test_support.h"

using qtest::helpers;
using qtest::run_captured;

namespace {

std::atomic<int> callback_calls{0};

int reader_nothing(int)
{
    ++callback_calls;
    return 5;
}

void writer_nothing(int) { ++callback_calls; }

// One launch function of each family, each run with a program and one text.
struct Family {
    const char *name;
    int (*run)(const char *path, const char *text);
    // The result for a program that ended with this exit status.
    int (*for_status)(int status);
};

const Family families[] = {
    {"execScript1", [](const char *p, const char *t) { return execScript1(p, t); },
     [](int s) { return -s; }},
    {"readData1", [](const char *p, const char *t) { return readData1(p, t, reader_nothing); },
     [](int s) { return s == 0 ? 5 : 0; }},
    {"writeData1", [](const char *p, const char *t) { return writeData1(p, t, writer_nothing); },
     [](int s) { return s << 8; }},
};

void PrintTo(const Family &f, std::ostream *os) { *os << f.name; }

class Launch : public ::testing::TestWithParam<Family> {};

INSTANTIATE_TEST_SUITE_P(Families, Launch, ::testing::ValuesIn(families),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

// The child shares the caller's memory, errno included, until its program
// starts: a failed start must not show in the caller's errno.
TEST_P(Launch, CallersErrnoIsKept)
{
    const Family &f = GetParam();
    int errno_after = 0;
    auto got = run_captured([&] {
        errno = EDOM;
        int r = f.run("/nonexistent-dir/program", "x");
        errno_after = errno;
        return r;
    });
    EXPECT_EQ(got.result, f.for_status(ENOENT));
    EXPECT_EQ(errno_after, EDOM);
    got = run_captured([&] {
        errno = EDOM;
        int r = f.run(helpers::exit_with(), "3");
        errno_after = errno;
        return r;
    });
    EXPECT_EQ(got.result, f.for_status(3));
    EXPECT_EQ(errno_after, EDOM);
}

// The program starts with the caller's mask, not with the all-blocked mask
// the launch uses while it creates the child.
TEST_P(Launch, ProgramInheritsTheCallersSignalMask)
{
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR2);
    sigaddset(&block, SIGWINCH);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old), 0);
    auto got = run_captured([&] { return GetParam().run(helpers::print_sigmask(), "x"); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    EXPECT_EQ(got.result, GetParam().for_status(0));
    EXPECT_EQ(got.out, std::to_string(SIGUSR2) + " " + std::to_string(SIGWINCH) + "\n");
}

TEST_P(Launch, OnlyItsOwnChildIsWaitedFor)
{
    pid_t sibling = fork();
    ASSERT_GE(sibling, 0);
    if (sibling == 0)
        _exit(7);
    // Let the sibling end first, without collecting it.
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, id_t(sibling), &info, WEXITED | WNOWAIT), 0);

    auto got = run_captured([&] { return GetParam().run(helpers::exit_with(), "3"); });
    EXPECT_EQ(got.result, GetParam().for_status(3));
    int status = 0;
    ASSERT_EQ(waitpid(sibling, &status, 0), sibling);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

// The child of a failed start ends with _exit(): the caller's unwritten
// stream buffers are not written a second time, its exit handlers do not run.
const char *exit_marker_path = nullptr;

void mark_exit()
{
    if (exit_marker_path) {
        if (std::FILE *f = std::fopen(exit_marker_path, "a")) {
            std::fputs("exit handler ran\n", f);
            std::fclose(f);
        }
    }
}

class LaunchFiles : public qtest::TempDir,
                    public ::testing::WithParamInterface<Family> {};

INSTANTIATE_TEST_SUITE_P(Families, LaunchFiles, ::testing::ValuesIn(families),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

TEST_P(LaunchFiles, FailedStartLeavesCallersBuffersAndExitHandlers)
{
    static bool registered = false;
    if (!registered) {
        std::atexit(mark_exit);
        registered = true;
    }
    std::string buffered = path("buffered");
    std::string marker = path("marker");
    std::FILE *f = std::fopen(buffered.c_str(), "w");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::setvbuf(f, nullptr, _IOFBF, 4096), 0);
    std::fputs("pending", f);
    exit_marker_path = marker.c_str();
    auto got = run_captured([&] { return GetParam().run("/nonexistent-dir/program", "x"); });
    exit_marker_path = nullptr;
    std::fclose(f);
    EXPECT_EQ(got.result, GetParam().for_status(ENOENT));
    if (!qtest::under_valgrind()) {
        EXPECT_EQ(qtest::read_file(buffered), "pending");
    }
    EXPECT_EQ(qtest::read_file(marker), "");
}

std::atomic<int> interruptions{0};
void count_interruption(int) { ++interruptions; }

std::atomic<int> recorded_fd{-1};

int reader_recording(int fd)
{
    recorded_fd = fd;
    return 5;
}

void writer_recording(int fd) { recorded_fd = fd; }

// A handler installed without SA_RESTART makes waitpid() fail with EINTR:
// the launch waits again instead of losing the status. Each program blocks
// until released, and is released only after the launching thread was
// interrupted three times in its wait.
TEST(LaunchWait, IsRetriedAfterASignal)
{
    int release[2];
    ASSERT_EQ(pipe(release), 0);
    const std::string release_fd = std::to_string(release[0]);
    const struct {
        const char *what;
        std::function<int()> run;
        std::function<void()> let_end;
        int expected;
    } cases[] = {
        {"execScript: the program reads a byte of the caller's pipe",
         [&] { return execScript2(helpers::read_bytes(), "1/0", release_fd.c_str()); },
         [&] { [[maybe_unused]] ssize_t w = write(release[1], "a", 1); }, 0},
        {"writeData: the program reads a byte the test writes",
         [] { return writeData1(helpers::read_bytes(), "1/0", writer_recording); },
         [] { [[maybe_unused]] ssize_t w = write(recorded_fd, "a", 1); }, 0},
        {"readData: the program writes more than the pipe holds",
         [] { return readData1(helpers::write_bytes(), "100000/0", reader_recording); },
         [] {
             char buf[4096];
             for (long got = 0; got < 100000;) {
                 ssize_t n = read(recorded_fd, buf, sizeof buf);
                 if (n <= 0)
                     break;
                 got += n;
             }
         },
         5},
    };
    qtest::scoped_signal handler(SIGUSR1, count_interruption, 0);
    const pid_t tid = pid_t(syscall(SYS_gettid));
    const pthread_t self = pthread_self();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        interruptions = 0;
        recorded_fd = -1;
        std::thread poker([&] {
            using clock = std::chrono::steady_clock;
            const auto deadline = clock::now() + std::chrono::seconds(30);
            while (interruptions < 3 && clock::now() < deadline) {
                if (!qtest::in_syscall(tid, SYS_wait4)) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    continue;
                }
                const int before = interruptions;
                pthread_kill(self, SIGUSR1);
                while (interruptions == before && clock::now() < deadline)
                    std::this_thread::yield();
            }
            c.let_end();
        });
        const int result = run_captured(c.run).result;
        poker.join();
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(interruptions, 3);
    }
    close(release[0]);
    close(release[1]);
}

// With SIGCHLD ignored the system collects the child itself, and waitpid()
// fails with ECHILD once it has ended: a failure, never a status of 0.
TEST_P(Launch, WaitFailureIsReported)
{
    qtest::scoped_signal ignore(SIGCHLD, SIG_IGN);
    callback_calls = 0;
    int errno_after = 0;
    auto got = run_captured([&] {
        int r = GetParam().run(helpers::exit_with(), "0");
        errno_after = errno;
        return r;
    });
    const std::string name = GetParam().name;
    const int expected = name == "execScript1" ? -ECHILD : name == "readData1" ? 0 : -1;
    EXPECT_EQ(got.result, expected);
    EXPECT_EQ(errno_after, ECHILD);
}

// A user out of processes: the child cannot be created. Run in a child of
// the test that gives up root, since root is exempt from the limit.
TEST(LaunchFailure, ChildCannotBeCreated)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to change to a user with a process limit";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const struct rlimit none = {0, 0};
        if (setrlimit(RLIMIT_NPROC, &none) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(90);
        int fails = 0;
        errno = 0;
        fails += execScript1(helpers::exit_with(), "0") != -EAGAIN;
        fails += errno != EAGAIN;
        callback_calls = 0;
        errno = 0;
        fails += readData1(helpers::exit_with(), "0", reader_nothing) != 0;
        fails += errno != EAGAIN;
        errno = 0;
        fails += writeData1(helpers::exit_with(), "0", writer_nothing) != -1;
        fails += errno != EAGAIN;
        fails += callback_calls != 0;
        _exit(fails);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "checks that failed";
}

// Successful, failing and refused launches of every family, many times over:
// no descriptor of theirs stays open.
TEST(LaunchDescriptors, NoneLeftOpenAfterManyCalls)
{
    const char *missing = "/nonexistent-dir/program";
    const std::set<int> before = qtest::open_fds();
    auto got = run_captured([&] {
        int wrong = 0;
        for (int i = 0; i < 40; ++i) {
            wrong += execScript1(helpers::exit_with(), "0") != 0;
            wrong += execScript(missing) != -ENOENT;
            wrong += readData1(helpers::exit_with(), "0", reader_nothing) != 5;
            wrong += readData(missing, reader_nothing) != 0;
            wrong += readData1(helpers::exit_with(), nullptr, reader_nothing) != 0;
            wrong += readData(helpers::exit_with(), nullptr) != 0;
            wrong += writeData1(helpers::exit_with(), "0", writer_nothing) != 0;
            wrong += writeData(missing, writer_nothing) != (ENOENT << 8);
        }
        return wrong;
    });
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(qtest::open_fds(), before);
}

// Standard error a pipe whose reader has gone, SIGPIPE at its default: the
// child's trace and error lines fail, and the program still starts, with no
// SIGPIPE left pending for it even when the caller blocks that signal.
TEST_P(Launch, ABrokenStandardErrorStopsNoProgram)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    qtest::scoped_signal by_default(SIGPIPE, SIG_DFL);
    qtest::fd_capture out(1);
    std::fflush(stderr);
    const int saved_stderr = dup(2);
    dup2(ends[1], 2);
    close(ends[1]);

    // A child killed by SIGPIPE gives 0 from execScript and readData, and 13
    // from writeData: status 3 and status 0 tell it from a program that ran.
    const int ran_3 = GetParam().run(helpers::exit_with(), "3");
    const int ran_0 = GetParam().run(helpers::exit_with(), "0");
    const int not_found = GetParam().run("/nonexistent-dir/program", "x");
    sigset_t pipe_signal, old;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
    const int masked = GetParam().run(helpers::print_sigmask(), "x");
    pthread_sigmask(SIG_SETMASK, &old, nullptr);

    dup2(saved_stderr, 2);
    close(saved_stderr);
    EXPECT_EQ(ran_3, GetParam().for_status(3));
    EXPECT_EQ(ran_0, GetParam().for_status(0));
    EXPECT_EQ(not_found, GetParam().for_status(ENOENT));
    EXPECT_EQ(masked, GetParam().for_status(0));
    EXPECT_EQ(out.restore(), std::to_string(SIGPIPE) + "\n");
}

// A thread cancelled inside a launch goes on to the end of the call, which
// closes its descriptors and collects its child; the cancellation acts at
// the thread's next cancellation point after the call.
struct cancelled_launch {
    std::atomic<bool> inside{false};
    int gate[2] = {-1, -1}; // the callback waits for a byte on gate[0]
    int result = -1;
};

cancelled_launch *current_launch = nullptr;

int reader_waiting_for_the_gate(int fd)
{
    current_launch->inside = true;
    char byte;
    if (read(current_launch->gate[0], &byte, 1) != 1)
        return -1;
    char data[6];
    std::size_t got = 0;
    while (got < sizeof data) {
        ssize_t n = read(fd, data + got, sizeof data - got);
        if (n <= 0)
            return -1;
        got += std::size_t(n);
    }
    return int(got);
}

void expect_no_zombie_and_no_descriptor(const std::set<int> &before)
{
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(qtest::open_fds(), before);
}

TEST(LaunchCancel, InTheCallbackTheCallStillEndsWhole)
{
    cancelled_launch launch;
    ASSERT_EQ(pipe2(launch.gate, O_CLOEXEC), 0);
    current_launch = &launch;
    const std::set<int> before = qtest::open_fds();
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, nullptr,
                  [](void *arg) -> void * {
                      auto *l = static_cast<cancelled_launch *>(arg);
                      l->result = readData1(helpers::write_bytes(), "6", reader_waiting_for_the_gate);
                      pthread_testcancel();
                      return nullptr;
                  },
                  &launch),
              0);
    while (!launch.inside)
        std::this_thread::yield();
    ASSERT_EQ(pthread_cancel(thread), 0);
    ASSERT_EQ(write(launch.gate[1], "g", 1), 1);
    void *how = nullptr;
    ASSERT_EQ(pthread_join(thread, &how), 0);
    EXPECT_EQ(how, PTHREAD_CANCELED);
    EXPECT_EQ(launch.result, 6);
    expect_no_zombie_and_no_descriptor(before);
    close(launch.gate[0]);
    close(launch.gate[1]);
    current_launch = nullptr;
}

// A handler of the caller that ran in a child before its program starts
// would run on the caller's memory as another process. Signals sent to the
// whole process group during many launches reach children in that moment;
// the handler counts each run in a process other than the caller.
volatile sig_atomic_t runs_elsewhere = 0;
pid_t caller_pid = 0;

void count_runs_elsewhere(int)
{
    if (static_cast<pid_t>(syscall(SYS_getpid)) != caller_pid)
        runs_elsewhere = runs_elsewhere + 1;
}

TEST(LaunchSignals, NoHandlerOfTheCallerRunsInTheChild)
{
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // A group of its own, so that the signals reach no other process.
        setpgid(0, 0);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, 2);
        caller_pid = getpid();
        struct sigaction counting {};
        counting.sa_handler = count_runs_elsewhere;
        counting.sa_flags = SA_RESTART;
        sigaction(SIGUSR1, &counting, nullptr);
        std::atomic<bool> done{false};
        std::thread storm([&] {
            while (!done) {
                kill(0, SIGUSR1);
                // Lets the launches run under a tool that runs one thread at
                // a time.
                std::this_thread::yield();
            }
        });
        for (int i = 0; i < 300; ++i)
            execScript1(helpers::exit_with(), "0");
        done = true;
        storm.join();
        _exit(runs_elsewhere > 0 ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "the test's process ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a handler of the caller ran in a child";
}

class LaunchCancelInWait : public qtest::TempDir {};

// The program reads a FIFO: it runs, and the thread waits for it, until the
// test opens the FIFO's other end.
TEST_F(LaunchCancelInWait, TheChildIsStillCollected)
{
    std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::set<int> before = qtest::open_fds();
    struct arg_t {
        const char *fifo;
        int result;
    } arg{fifo.c_str(), -1};
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, nullptr,
                  [](void *p) -> void * {
                      auto *a = static_cast<arg_t *>(p);
                      a->result = execScript1("cat", a->fifo);
                      pthread_testcancel();
                      return nullptr;
                  },
                  &arg),
              0);
    // The open succeeds once the program holds the FIFO open for reading.
    int fd;
    while ((fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0)
        std::this_thread::yield();
    ASSERT_EQ(pthread_cancel(thread), 0);
    close(fd);
    void *how = nullptr;
    ASSERT_EQ(pthread_join(thread, &how), 0);
    EXPECT_EQ(how, PTHREAD_CANCELED);
    EXPECT_EQ(arg.result, 0);
    expect_no_zombie_and_no_descriptor(before);
}

} // namespace
