// Fixtures shared by the test programs.
#ifndef QUILLET_TEST_SUPPORT_H
#define QUILLET_TEST_SUPPORT_H

#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace qtest {

// A fresh directory per test, removed with everything in it afterwards.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The full path of name inside the directory.
    std::string path(const std::string &name) const;
    // Writes content (any bytes) to name and returns its full path.
    std::string write_file(const std::string &name, const std::string &content) const;

    std::string dir_;
};

// Sets a kernel setting under /proc/sys/fs for as long as it lives; ok()
// tells whether it could.
class scoped_sysctl {
public:
    scoped_sysctl(const char *name, const char *value);
    ~scoped_sysctl();
    scoped_sysctl(const scoped_sysctl &) = delete;
    scoped_sysctl &operator=(const scoped_sysctl &) = delete;
    bool ok() const { return ok_; }

private:
    bool put(const std::string &value) const;

    std::string path_;
    std::string old_;
    bool ok_ = false;
};

// Whether the test runs under valgrind. Its children are then real copies
// of the process until their program starts, valgrind ends each of them
// with the C library's cleanup, which flushes stdio buffers, and each call
// takes many times as long.
bool under_valgrind();

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::string &path);

// Runs fn with descriptor 2 pointed at a temporary file and returns the bytes
// written there, by this process or by its children.
std::string capture_stderr(const std::function<void()> &fn);

// The descriptors this process has open.
std::set<int> open_fds();

// Whether dir's file system makes unnamed files (O_TMPFILE): overlayfs does
// from Linux 6.6 on.
bool makes_unnamed_files(const std::string &dir);

// The names in dir, without "." and "..".
std::set<std::string> names_in(const std::string &dir);

// Whether thread tid of this process sits in the system call number now,
// by /proc/self/task/TID/syscall.
bool in_syscall(long tid, long number);

// Runs fn in a child process, as the user nobody when this process is root,
// and returns its exit status (100 when the switch failed, 200 when the
// child did not exit).
int run_unprivileged(const std::function<int()> &fn);

} // namespace qtest

#endif
