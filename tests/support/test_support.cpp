/*
 * Gives tests a temporary directory of their own and helpers that inspect or change process and
 * system state. Changes are undone or kept apart: capture_stderr() puts descriptor 2 back,
 * scoped_sysctl writes the old value back when destroyed, and run_unprivileged() gives up root
 * only in a forked child.
 */
#include "test_support.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <grp.h>
#include <cstring>
#include <sys/wait.h>
#include <sstream>
#include <unistd.h>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#else
#define RUNNING_ON_VALGRIND 0
#endif

namespace qtest {

void TempDir::SetUp()
{
    const char *base = std::getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/quillet-test-XXXXXX";
    // mkdtemp() writes the final name into templ itself; dir_ is set only on success, so
    // TearDown() has nothing to remove after a failure.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir_ = templ;
}

void TempDir::TearDown()
{
    if (dir_.empty())
        return;
    // Contents are visited before their directory, which must be empty to be removed, and symbolic
    // links are removed rather than followed.
    nftw(
        dir_.c_str(),
        [](const char *p, const struct stat *, int, struct FTW *) { return std::remove(p); },
        16, FTW_DEPTH | FTW_PHYS);
}

std::string TempDir::path(const std::string &name) const { return dir_ + "/" + name; }

std::string TempDir::write_file(const std::string &name, const std::string &content) const
{
    std::string p = path(name);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
    return p;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string capture_stderr(const std::function<void()> &fn)
{
    // Text buffered earlier must go to the real standard error, not into the capture.
    std::fflush(stderr);
    FILE *tmp = std::tmpfile();
    if (!tmp)
        return "<tmpfile failed>";
    int saved = dup(2);
    dup2(fileno(tmp), 2);
    fn();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string out;
    // Descriptor 2 shared this file's offset, which now stands after the captured text.
    std::rewind(tmp);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, tmp)) > 0)
        out.append(buf, n);
    std::fclose(tmp);
    return out;
}

std::set<int> open_fds()
{
    std::set<int> fds;
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return fds;
    // The listing also shows the descriptor that reads it, which is not the caller's.
    int own = dirfd(d);
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        int fd = std::atoi(e->d_name);
        if (fd != own)
            fds.insert(fd);
    }
    closedir(d);
    return fds;
}

bool in_syscall(long tid, long number)
{
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
    std::string got;
    in >> got;
    // The first field is the call's number only while the thread is blocked in it; a running
    // thread shows "running", and a missing file gives an empty string.
    return got == std::to_string(number);
}

bool makes_unnamed_files(const std::string &dir)
{
    const int fd = open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0)
        close(fd);
    // Only EOPNOTSUPP counts as a no; another error, such as a missing directory, still gives
    // true.
    return fd >= 0 || errno != EOPNOTSUPP;
}

std::set<std::string> names_in(const std::string &dir)
{
    std::set<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (struct dirent *e = readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.insert(e->d_name);
        }
        closedir(d);
    }
    return names;
}

bool under_valgrind() { return RUNNING_ON_VALGRIND != 0; }

scoped_sysctl::scoped_sysctl(const char *name, const char *value)
    : path_(std::string("/proc/sys/fs/") + name)
{
    old_ = read_file(path_);
    ok_ = put(value);
}

scoped_sysctl::~scoped_sysctl()
{
    // If the first write failed, the setting is left alone.
    if (ok_)
        put(old_);
}

bool scoped_sysctl::put(const std::string &value) const
{
    FILE *f = std::fopen(path_.c_str(), "w");
    if (!f)
        return false;
    const bool written = std::fputs(value.c_str(), f) >= 0;
    // The buffered text may reach the kernel only in fclose(), so a refused value can show up
    // there.
    return std::fclose(f) == 0 && written;
}

int run_unprivileged(const std::function<int()> &fn)
{
    pid_t pid = fork();
    if (pid == 0) {
        // The user ID goes last, because without root the groups could no longer be changed.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 ||
                               setuid(65534) != 0))
            _exit(100);
        _exit(fn());
    }
    int status = -1;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

} // namespace qtest
