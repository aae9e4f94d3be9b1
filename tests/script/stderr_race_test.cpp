// A launch never writes its trace line into a descriptor that another
// thread's call has just opened. In a caller that closed its standard error,
// the next open() or pipe() takes descriptor 2; a child cloned by another
// thread in that moment inherits it as its descriptor 2, and would write its
// trace line into that call's file or pipe.
//
// Each case runs in a child process of its own, which closes its standard
// streams, for QUILLET_RACE_SECONDS (default 2) seconds.
#include <quillet.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "launch_fixtures.h"
#include "test_support.h"

using qtest::helpers;

namespace {

std::chrono::seconds race_time()
{
    const char *text = std::getenv("QUILLET_RACE_SECONDS");
    const int seconds = text ? std::atoi(text) : 0;
    return std::chrono::seconds(seconds > 0 ? seconds : 2);
}

// Runs work in a child process with the given standard streams closed,
// beside two threads that keep launching /bin/true, until the time is up.
// work() returns the number of its rounds that went wrong; the child's exit
// status says whether any did (1), or how it failed otherwise.
template <class Work>
int wrong_rounds_beside_launches(std::initializer_list<int> closed, Work work)
{
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        for (int fd : closed)
            close(fd);
        std::atomic<bool> stop{false};
        std::vector<std::thread> launchers;
        for (int i = 0; i < 2; ++i) {
            launchers.emplace_back([&] {
                while (!stop)
                    execScript("/bin/true");
            });
        }
        const auto until = std::chrono::steady_clock::now() + race_time();
        long wrong = 0, rounds = 0;
        while (std::chrono::steady_clock::now() < until) {
            wrong += work();
            ++rounds;
        }
        stop = true;
        for (auto &t : launchers)
            t.join();
        _exit(rounds == 0 ? 3 : wrong > 0 ? 1 : 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
}

class StderrRace : public qtest::TempDir {};

TEST_F(StderrRace, NoTraceLineLandsInAFileThatWriteConfWrites)
{
    conf_entry *list = nullptr;
    for (int i = 0; i < 200; ++i)
        set_conf(&list, ("key" + std::to_string(i)).c_str(), "value");
    const std::string p = path("out.conf");
    ASSERT_EQ(write_conf(p.c_str(), list), 0);
    const std::string expected = qtest::read_file(p);
    EXPECT_EQ(wrong_rounds_beside_launches({STDERR_FILENO}, [&] {
                  return write_conf(p.c_str(), list) != 0 || qtest::read_file(p) != expected;
              }),
              0);
    free_conf(list);
}

int read_six(int fd)
{
    char buf[6];
    std::size_t got = 0;
    while (got < sizeof buf) {
        ssize_t n = read(fd, buf + got, sizeof buf - got);
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return got == sizeof buf && std::string(buf, got) == "abcdef" ? 1 : 2;
}

TEST_F(StderrRace, NoTraceLineLandsInAPipeThatReadDataReads)
{
    EXPECT_EQ(wrong_rounds_beside_launches({STDIN_FILENO, STDERR_FILENO}, [] {
                  return readData1(helpers::write_bytes(), "6", read_six) != 1;
              }),
              0);
}

} // namespace
