/*
 * Starts the binary named by QUILLET_COMMAND in a forked child and brings its output and exit
 * status back to the test. The bounded runs all go through run_with_stdout(), which drains the
 * pipes until they end and then reaps the child, both under one deadline. running_watch shares the
 * child's side but leaves the process running and hands out its output line by line; a test first
 * waits until the watch is ready, then changes files and reads, and stops it last. Trouble on the
 * way is recorded as a test failure, while the caller still gets a value back.
 */
#include "run_command.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#ifndef QUILLET_COMMAND
#error "QUILLET_COMMAND names the binary under test"
#endif

namespace qtest {

namespace {

using clock_type = std::chrono::steady_clock;

// The environment of the child: this one's, changed as setup asks.
std::vector<std::string> environment_for(const child_setup &setup)
{
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e)
        env.emplace_back(*e);
    // Changes apply in order, so the last one for a name wins. The old entry goes first, which
    // leaves no duplicate: "HOME=/x" replaces HOME, and a bare "HOME" only removes it.
    for (const std::string &change : setup.environment) {
        const std::string name = change.substr(0, change.find('='));
        // The "=" belongs to the match: without it, removing PATH would also remove a variable
        // such as PATH_EXTRA.
        std::erase_if(env, [&](const std::string &e) { return e.rfind(name + "=", 0) == 0; });
        if (change.find('=') != std::string::npos)
            env.push_back(change);
    }
    return env;
}

// The child's side: never returns.
[[noreturn]] void exec_quillet(const std::vector<std::string> &args, const child_setup &setup,
                               const std::vector<std::string> &env, int out, int err)
{
    const std::string &dir = setup.dir;
    // As from a terminal, whatever the test runner inherited: watch keeps
    // SIGINT and SIGTERM ignored when it starts with them ignored.
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    // A signal mask survives both fork and exec, so a SIGTERM blocked in the test runner would
    // stay blocked in quillet.
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int in = ::open("/dev/null", O_RDONLY);
    // Each setup step that fails has its own exit status, from 121 to 125, which the test sees in
    // place of quillet's. _exit() keeps the child from running the test process's exit handlers
    // and from flushing its copied stdio buffers.
    if (in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
        ::_exit(121);
    // This comes before the binary is opened, so a relative QUILLET_COMMAND is looked up from dir.
    if (!dir.empty() && ::chdir(dir.c_str()) != 0)
        ::_exit(122);
    // The binary is opened first: the user of its own may not be let into
    // the directories on its path (a clone below /root).
    const int binary = ::open(QUILLET_COMMAND, O_PATH | O_CLOEXEC);
    if (binary < 0)
        ::_exit(123);
    // The limit, then: it binds the user the process then becomes. Root is
    // not held to it, so it becomes a user of its own.
    const rlimit one{1, 1};
    if (setup.no_new_process && ::setrlimit(RLIMIT_NPROC, &one) != 0)
        ::_exit(124);
    if (setup.unprivileged && ::geteuid() == 0) {
        const uid_t user = unprivileged_user();
        // The groups go first: once the user id is given up, the process may no longer change
        // them.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(user, user, user) != 0 ||
            ::setresuid(user, user, user) != 0)
            ::_exit(125);
    }
    // envp and argv only point into the strings of env and args, which must stay unchanged until
    // the exec; both arrays end with a null pointer.
    std::vector<char *> envp;
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(QUILLET_COMMAND));
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    ::fexecve(binary, argv.data(), envp.data());
    ::_exit(123);
}

// Follows the shell's convention: a child killed by SIGTERM (15) gives 143, the same as one that
// exits with 143 itself.
int decode(int wait_status)
{
    if (WIFEXITED(wait_status))
        return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status))
        return 128 + WTERMSIG(wait_status);
    return -1;
}

// Waits for pid until the deadline; kills it after. Returns the decoded
// status, or -1 after a failure when it had to be killed.
int wait_until(pid_t pid, clock_type::time_point deadline)
{
    int status = 0;
    for (;;) {
        // The child is asked before the clock, so one that has already ended gives its real status
        // even when the deadline has passed.
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return decode(status);
        if (r < 0 && errno != EINTR) {
            ADD_FAILURE() << "waitpid: " << std::strerror(errno);
            return -1;
        }
        if (clock_type::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "quillet did not end in time and was killed";
            return -1;
        }
        ::poll(nullptr, 0, 5); // the child's end has no descriptor to poll
    }
}

// Runs quillet with its stdout on out_fd when that is given (>= 0), else
// on a pipe that the result captures.
command_result run_with_stdout(const std::vector<std::string> &args, const child_setup &setup,
                               int out_fd)
{
    const std::vector<std::string> env = environment_for(setup);
    int out[2] = {-1, -1}, err[2];
    if ((out_fd < 0 && ::pipe2(out, O_CLOEXEC) != 0) || ::pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {-1, "", ""};
    }
    pid_t pid = ::fork();
    if (pid == 0)
        exec_quillet(args, setup, env, out_fd >= 0 ? out_fd : out[1], err[1]);
    // The parent must drop its copies of the write ends, or the reads below would never see the
    // end of the output. An out_fd stays open, since it belongs to the caller.
    if (out_fd < 0)
        ::close(out[1]);
    ::close(err[1]);
    command_result result{-1, "", ""};
    auto deadline = clock_type::now() + std::chrono::seconds(30);
    // poll() passes over a negative descriptor.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *sinks[2] = {&result.out, &result.err};
    int open_pipes = out_fd < 0 ? 2 : 1;
    // Both pipes are drained side by side, and before the child is waited for: a child that fills
    // a pipe nobody reads blocks and never exits. The timeout of 100 ms brings the loop back to
    // check the deadline.
    while (open_pipes > 0 && clock_type::now() < deadline) {
        if (::poll(fds, 2, 100) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            // A pipe closed with nothing left in it may report POLLHUP alone; the read then
            // returns 0 and closes it here.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buf[4096];
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // With -1 the slot is skipped by poll(), by the check above and by the cleanup
                // after the loop, so the descriptor is closed once.
                fds[i].fd = -1;
                --open_pipes;
            }
        }
    }
    for (pollfd &p : fds) {
        if (p.fd >= 0)
            ::close(p.fd);
    }
    result.status = wait_until(pid, deadline);
    return result;
}

} // namespace

command_result run_quillet(const std::vector<std::string> &args, const std::string &dir)
{
    return run_with_stdout(args, child_setup{dir, false, false, {}}, -1);
}

command_result run_quillet(const std::vector<std::string> &args, const child_setup &setup)
{
    return run_with_stdout(args, setup, -1);
}

uid_t unprivileged_user()
{
    // Far above the ids of accounts, and apart for each test process, so
    // that no other process counts against its process limit.
    if (::geteuid() != 0)
        return ::geteuid();
    // Process 1234 gets 2000001234; the remainder keeps the id under 2100000000 for any pid.
    return static_cast<uid_t>(2'000'000'000u + static_cast<unsigned>(::getpid()) % 100'000'000u);
}

command_result run_quillet_to(const std::vector<std::string> &args, const std::string &out_path)
{
    // Without O_CREAT the target must exist already, and without O_TRUNC its old content is kept.
    int out = ::open(out_path.c_str(), O_WRONLY | O_CLOEXEC);
    if (out < 0) {
        ADD_FAILURE() << out_path << ": " << std::strerror(errno);
        return {-1, "", ""};
    }
    command_result result = run_with_stdout(args, child_setup{}, out);
    ::close(out);
    return result;
}

std::vector<std::string> list_dir(const std::string &path)
{
    std::vector<std::string> names;
    DIR *dir = ::opendir(path.c_str());
    if (!dir) {
        ADD_FAILURE() << "cannot list " << path << ": " << std::strerror(errno);
        return names;
    }
    while (const dirent *e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    // readdir() gives no fixed order; sorted names can be compared with a literal list.
    std::sort(names.begin(), names.end());
    return names;
}

void set_mtime(const std::string &path, long seconds, long nanos)
{
    timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    // ASSERT_EQ leaves only this function, so the calling test goes on after a failure. With flags
    // of 0 a symbolic link is followed, and the times of its target are set.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

running_watch::running_watch(const std::vector<std::string> &args,
                             const std::string &err_path)
{
    int out[2];
    // A file, not a pipe, takes stderr, so nobody has to drain it while the watch runs.
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (err < 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot set up the watch's output";
        // pid_ and out_ are still -1 here, so the destructor does nothing and stop() returns -1.
        return;
    }
    std::vector<std::string> all{"watch"};
    all.insert(all.end(), args.begin(), args.end());
    const child_setup setup;
    const std::vector<std::string> env = environment_for(setup);
    pid_ = ::fork();
    if (pid_ == 0)
        exec_quillet(all, setup, env, out[1], err);
    ::close(out[1]);
    ::close(err);
    out_ = out[0];
}

running_watch::~running_watch()
{
    // Covers a test that leaves early, before stop(); after stop() pid_ is -1, and a reaped pid is
    // not signalled.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0)
        ::close(out_);
}

std::string running_watch::read_line()
{
    auto deadline = clock_type::now() + std::chrono::seconds(10);
    for (;;) {
        // One read can bring several lines: from "a\nb\n" this call returns "a", and the next
        // finds "b" in pending_ without touching the pipe.
        std::size_t nl = pending_.find('\n');
        if (nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return line;
        }
        // Taken anew in each round, so output that trickles in without a line feed cannot stretch
        // the 10 seconds.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - clock_type::now());
        pollfd p{out_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) == 0) {
            ADD_FAILURE() << "no line from quillet watch within 10 seconds";
            return "<none>";
        }
        char buf[1024];
        ssize_t n = ::read(out_, buf, sizeof buf);
        if (n == 0 || (n < 0 && errno != EINTR)) {
            ADD_FAILURE() << "quillet watch ended its output";
            return "<none>";
        }
        if (n > 0)
            pending_.append(buf, static_cast<std::size_t>(n));
    }
}

void running_watch::wait_until_watching(const std::string &ready_path)
{
    auto deadline = clock_type::now() + std::chrono::seconds(10);
    // Each round sets a time not used before, since a change made ahead of the watch's snapshot
    // goes unreported. The start is far above the few thousand seconds the watch tests set, so
    // none of those repeats it.
    long t = 100000;
    while (clock_type::now() < deadline) {
        set_mtime(ready_path, t++);
        pollfd p{out_, POLLIN, 0};
        // pending_ is looked at first because poll() knows nothing of lines already read from the
        // pipe. The 20 ms also pace the changes.
        if (pending_.find('\n') != std::string::npos || ::poll(&p, 1, 20) == 1) {
            EXPECT_EQ(read_line(), ready_path);
            return;
        }
    }
    ADD_FAILURE() << "quillet watch reported no change of " << ready_path;
}

std::string running_watch::read_line_except(const std::vector<std::string> &skipped)
{
    for (;;) {
        std::string line = read_line();
        if (std::find(skipped.begin(), skipped.end(), line) == skipped.end())
            return line;
    }
}

int running_watch::stop(int sig)
{
    if (pid_ <= 0)
        return -1;
    ::kill(pid_, sig);
    int status = wait_until(pid_, clock_type::now() + std::chrono::seconds(10));
    // The child is reaped by now, killed or not, and its pid may be reused. out_ stays open, so
    // lines printed before the end can still be read.
    pid_ = -1;
    return status;
}

} // namespace qtest
