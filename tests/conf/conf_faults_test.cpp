// write_conf under faults of the system calls it makes: each call either
// fails with the old file as it was (its bytes, its inode, nothing beside
// it) or succeeds with the new text; and the cases where another user's
// doing could hold a write for ever end within a bound.
#include <quillet.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <ostream>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "conf_entries.h"
#include "syscall_answers.h"
#include "test_support.h"

using qtest::ConfPtr;
using qtest::names_in;
using qtest::one_entry;

namespace {

constexpr uid_t nobody = 65534;

ino_t inode_of(const std::string &path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

bool takes_user_attributes(const std::string &dir)
{
    const std::string probe = dir + "/attribute-probe";
    close(open(probe.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    const bool taken = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0;
    unlink(probe.c_str());
    return taken;
}

enum class target_kind {
    plain,       // replaced by a new file
    attributes,  // two user.* attributes of 400 bytes
    nobodys,     // owned by nobody: the new file must be given away (root)
    second_link, // a second name: written in place
};

struct fault_case {
    const char *name;
    target_kind kind;
    qtest::syscall_answer answer;
    int error;     // the call fails with it; 0: it succeeds
    bool in_place; // on success, the old inode holds the new text
};

const std::string old_text = "k = old\n# the rest of the old text\n";
const std::string new_text = "k = a new text longer than the old one, so it grows\n";

void PrintTo(const fault_case &c, std::ostream *os) { *os << c.name; }

class Faults : public qtest::TempDir, public ::testing::WithParamInterface<fault_case> {};

// The call under one answer, in a child; the old file's bytes, inode and
// directory after it, or the new text where it succeeded.
TEST_P(Faults, FailWithTheOldFileOrSucceedWithTheNew)
{
    const fault_case &c = GetParam();
    if (c.kind == target_kind::attributes && !takes_user_attributes(dir_))
        GTEST_SKIP() << "needs a file system that takes user.* attributes (tmpfs before Linux 6.6 does not)";
    if (c.kind == target_kind::nobodys && geteuid() != 0)
        GTEST_SKIP() << "needs root, to make a file of another owner";
    const std::string target = write_file("a.conf", old_text);
    std::set<std::string> names{"a.conf"};
    if (c.kind == target_kind::attributes) {
        const std::string value(400, 'v');
        ASSERT_EQ(setxattr(target.c_str(), "user.one", value.data(), value.size(), 0), 0);
        ASSERT_EQ(setxattr(target.c_str(), "user.two", value.data(), value.size(), 0), 0);
    } else if (c.kind == target_kind::nobodys) {
        ASSERT_EQ(chown(target.c_str(), nobody, nobody), 0);
    } else if (c.kind == target_kind::second_link) {
        ASSERT_EQ(link(target.c_str(), path("b.conf").c_str()), 0);
        names.insert("b.conf");
    }
    const ino_t inode = inode_of(target);
    ConfPtr list = one_entry("a new text longer than the old one, so it grows");

    const int status = qtest::run_answered({c.answer}, [&] {
        return write_conf(target.c_str(), list.get()) == 0 ? 0 : errno;
    });
    ASSERT_NE(status, 125) << "the kernel refused the seccomp filter";
    EXPECT_EQ(status, c.error) << std::strerror(status);
    if (c.error != 0) {
        EXPECT_EQ(qtest::read_file(target), old_text);
        EXPECT_EQ(inode_of(target), inode);
    } else {
        EXPECT_EQ(qtest::read_file(target), new_text);
        EXPECT_EQ(inode_of(target) == inode, c.in_place);
    }
    EXPECT_EQ(names_in(dir_), names);
}

using qtest::every_call_fails;

const fault_case fault_cases[] = {
    // A passing failure while the new file takes the old one's attributes
    // or owner fails the call: it is no reason to write in place.
    {"attribute_set_on_a_full_disk", target_kind::attributes,
     every_call_fails(SYS_fsetxattr, ENOSPC), ENOSPC, false},
    {"attribute_set_fails_with_eio", target_kind::attributes,
     every_call_fails(SYS_fsetxattr, EIO), EIO, false},
    {"attribute_list_out_of_memory", target_kind::attributes,
     every_call_fails(SYS_flistxattr, ENOMEM), ENOMEM, false},
    {"attribute_read_fails_with_eio", target_kind::attributes,
     every_call_fails(SYS_fgetxattr, EIO), EIO, false},
    {"owner_change_fails_with_eio", target_kind::nobodys, every_call_fails(SYS_fchown, EIO), EIO,
     false},
    // An attribute gone by the time it is read is not carried.
    {"attribute_removed_meanwhile", target_kind::attributes,
     every_call_fails(SYS_fgetxattr, ENODATA), 0, false},
    // What the caller may not give the new file only the old one keeps.
    {"attribute_refused", target_kind::attributes, every_call_fails(SYS_fsetxattr, EPERM), 0,
     true},
    {"owner_refused", target_kind::nobodys, every_call_fails(SYS_fchown, EPERM), 0, true},
    // A flush that fails fails the call.
    {"flush_fails", target_kind::plain, every_call_fails(SYS_fsync, EIO), EIO, false},
    // In place, the space is reserved before a byte changes.
    {"in_place_on_a_full_disk", target_kind::second_link,
     every_call_fails(SYS_fallocate, ENOSPC), ENOSPC, false},
    {"in_place_where_nothing_can_be_reserved", target_kind::second_link,
     every_call_fails(SYS_fallocate, EOPNOTSUPP), 0, true},
    {"in_place_flushed", target_kind::second_link, every_call_fails(SYS_fsync, EINVAL), 0, true},
};

INSTANTIATE_TEST_SUITE_P(WriteConf, Faults, ::testing::ValuesIn(fault_cases),
                         [](const auto &test) { return std::string(test.param.name); });

// An in-place write on a file system that cannot reserve (no fallocate())
// and has no room for the text's growth: the part past the old end is cut
// off again, and the old text stays whole.
TEST_F(Faults, InPlaceWithoutReservationLeavesTheOldTextWhereTheGrowthDoesNotFit)
{
    const std::string target = write_file("a.conf", old_text);
    ASSERT_EQ(link(target.c_str(), path("b.conf").c_str()), 0);
    ConfPtr list = one_entry("a new text longer than the old one, so it grows");
    const int status = qtest::run_answered(
        {every_call_fails(SYS_fallocate, EOPNOTSUPP), every_call_fails(SYS_pwrite64, ENOSPC)},
        [&] { return write_conf(target.c_str(), list.get()) == 0 ? 0 : errno; });
    ASSERT_NE(status, 125) << "the kernel refused the seccomp filter";
    EXPECT_EQ(status, ENOSPC);
    EXPECT_EQ(qtest::read_file(target), old_text);
}

// Runs fn in a child that must end within seconds: a hang is a failure, not
// a test that never ends. Returns fn's result, or -1 when the child was
// killed at the bound.
int within(unsigned seconds, const std::function<int()> &fn)
{
    const pid_t pid = fork();
    if (pid < 0)
        return -2;
    if (pid == 0) {
        alarm(seconds);
        _exit(fn());
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Hangs : public qtest::TempDir {
protected:
    void SetUp() override
    {
        TempDir::SetUp();
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root, to write where another user plants files";
        ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
        shared_ = path("shared");
        ASSERT_EQ(mkdir(shared_.c_str(), 0777), 0);
        ASSERT_EQ(chmod(shared_.c_str(), 01777), 0);
    }

    // Runs fn as nobody in a child until stop() (SIGKILL).
    void as_nobody(const std::function<void()> &fn)
    {
        helper_ = fork();
        ASSERT_GE(helper_, 0);
        if (helper_ == 0) {
            if (setgid(nobody) != 0 || setuid(nobody) != 0)
                _exit(100);
            fn();
            _exit(0);
        }
    }
    void TearDown() override
    {
        if (helper_ > 0) {
            kill(helper_, SIGKILL);
            waitpid(helper_, nullptr, 0);
        }
        TempDir::TearDown();
    }

    std::string shared_;
    pid_t helper_ = -1;
};

// nobody swaps a FIFO of its own with the target, over and over: root's
// write is refused or goes to the file it checked, but never waits on the
// FIFO.
TEST_F(Hangs, AFifoSwappedInAfterTheCheckHoldsNoWrite)
{
    // nobody's file may be opened, nobody's FIFO not: the open must be of
    // the file that was checked.
    qtest::scoped_sysctl regular("protected_regular", "0"), fifos("protected_fifos", "1");
    if (!regular.ok() || !fifos.ok())
        GTEST_SKIP() << "needs a writable /proc/sys/fs";
    const std::string target = shared_ + "/x.conf";
    const std::string fifo = shared_ + "/fifo";
    as_nobody([&] {
        close(open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
        mkfifo(fifo.c_str(), 0666);
        for (;;)
            renameat2(AT_FDCWD, fifo.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE);
    });
    // Once nobody's file and FIFO are there, so that the target stays
    // nobody's: the new file takes the old one's owner.
    struct stat made {};
    for (int i = 0; i < 5000 && (lstat(fifo.c_str(), &made) != 0 || made.st_uid != nobody); ++i)
        usleep(1000);
    ConfPtr list = one_entry("root's");
    const int writes = qtest::under_valgrind() ? 200 : 2000;
    const int ended = within(qtest::under_valgrind() ? 300 : 30, [&] {
        for (int i = 0; i < writes; ++i)
            write_conf(target.c_str(), list.get());
        return 0;
    });
    EXPECT_EQ(ended, 0) << "a write hung";
}

// Where no unnamed file can be made, nobody sees root's new file appear and
// takes a shared lock on it at once: root's write takes another name or
// fails, but never waits for that lock.
TEST_F(Hangs, ALockOnTheNewFileHoldsNoWrite)
{
    as_nobody([&] {
        const int watch = inotify_init1(IN_CLOEXEC);
        inotify_add_watch(watch, shared_.c_str(), IN_CREATE);
        alignas(inotify_event) char events[4096];
        std::vector<int> held;
        for (;;) {
            const ssize_t n = read(watch, events, sizeof events);
            for (ssize_t at = 0; at < n;) {
                const auto *e = reinterpret_cast<const inotify_event *>(events + at);
                const int fd = open((shared_ + "/" + e->name).c_str(), O_RDONLY | O_CLOEXEC);
                if (fd >= 0 && flock(fd, LOCK_SH | LOCK_NB) == 0)
                    held.push_back(fd);
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    });
    ConfPtr list = one_entry("root's");
    const int writes = qtest::under_valgrind() ? 50 : 300;
    const int ended = within(qtest::under_valgrind() ? 300 : 30, [&] {
        if (!qtest::answer_syscalls({qtest::no_unnamed_files()}))
            return 125;
        for (int i = 0; i < writes; ++i) {
            const std::string target = shared_ + "/new" + std::to_string(i) + ".conf";
            write_conf(target.c_str(), list.get());
        }
        return 0;
    });
    ASSERT_NE(ended, 125) << "the kernel refused the seccomp filter";
    EXPECT_EQ(ended, 0) << "a write hung";
}

// The smaller cases where a write went wrong.
TEST_F(Faults, ADirectoryThatCannotBeReadStillTakesTheNewFile)
{
    // Written by nobody where the test runs as root, who may read any
    // directory.
    const std::string sub = path("spool");
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    const std::string target = write_file("spool/a.conf", old_text);
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    if (geteuid() == 0) {
        ASSERT_EQ(chown(sub.c_str(), nobody, nobody), 0);
        ASSERT_EQ(chown(target.c_str(), nobody, nobody), 0);
    }
    const ino_t inode = inode_of(target);
    ASSERT_EQ(chmod(sub.c_str(), 0300), 0);
    ConfPtr list = one_entry("a new text longer than the old one, so it grows");
    const int status = qtest::run_unprivileged(
        [&] { return write_conf(target.c_str(), list.get()) == 0 ? 0 : errno; });
    ASSERT_EQ(chmod(sub.c_str(), 0700), 0);
    EXPECT_EQ(status, 0) << std::strerror(status);
    EXPECT_EQ(qtest::read_file(target), new_text);
    EXPECT_NE(inode_of(target), inode) << "written in place, though a new file could stand there";
    EXPECT_EQ(names_in(sub), std::set<std::string>{"a.conf"});
}

TEST_F(Faults, APathTooLongForOpenIsRefusedAsOpenRefusesIt)
{
    std::string long_path = dir_;
    while (long_path.size() < 4220)
        long_path += "/.";
    long_path += "/a.conf";
    ConfPtr list = one_entry("v");
    errno = 0;
    EXPECT_EQ(write_conf(long_path.c_str(), list.get()), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(names_in(dir_), std::set<std::string>{});
}

} // namespace
