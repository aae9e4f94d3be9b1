// A process that a benchmark starts, its standard output a pipe that the
// benchmark reads, or /dev/null; ended with SIGKILL, and waited for, when
// it goes.
#ifndef QUILLET_BENCH_PROCESS_H
#define QUILLET_BENCH_PROCESS_H

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace bench {

class process {
public:
    // Starts args[0], found through PATH, in dir (the current one when
    // empty).
    process(const std::vector<std::string> &args, bool read_output, const std::string &dir = "")
    {
        std::vector<char *> argv;
        for (const std::string &arg : args)
            argv.push_back(const_cast<char *>(arg.c_str()));
        argv.push_back(nullptr);
        int out[2] = {-1, -1};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (read_output) {
            if (::pipe2(out, O_CLOEXEC) != 0)
                std::abort();
            posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        }
        if (!dir.empty())
            posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        if (const int error =
                posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ)) {
            std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(error));
            std::abort();
        }
        posix_spawn_file_actions_destroy(&actions);
        if (read_output) {
            ::close(out[1]);
            out_ = out[0];
        }
    }
    process(const process &) = delete;
    process &operator=(const process &) = delete;
    ~process()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        if (out_ >= 0)
            ::close(out_);
    }

    pid_t pid() const { return pid_; }

    // Waits for its end: the exit status, or -1 after a signal; usage, where
    // given, gets what it used.
    int wait(rusage *usage = nullptr)
    {
        int status = 0;
        while (::wait4(pid_, &status, 0, usage) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Whether output came within timeout_ms (0: at once); it stays unread.
    bool output_within(int timeout_ms)
    {
        pollfd p{out_, POLLIN, 0};
        return ::poll(&p, 1, timeout_ms) == 1;
    }

    // Whether output came within timeout_ms; what came is read and dropped.
    bool take_output_within(int timeout_ms)
    {
        if (!output_within(timeout_ms))
            return false;
        char buf[4096];
        return ::read(out_, buf, sizeof buf) > 0;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

} // namespace bench

#endif
