// write_conf replaces a file whole, or writes in place where a new file
// cannot stand in for the old one; read_conf reports what it cannot read.
#include <quillet.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <random>
#include <set>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <linux/fs.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "conf_entries.h"
#include "test_support.h"

using qtest::ConfPtr;
using qtest::Entries;
using qtest::entries_of;
using qtest::names_in;
using qtest::run_unprivileged;

namespace {

struct stat status_of(const std::string &path)
{
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path << ": " << std::strerror(errno);
    return st;
}

// The text write_conf makes of n entries "tag.i = value i".
std::string list_text(const std::string &tag, int n)
{
    std::string text;
    for (int i = 0; i < n; ++i)
        text += tag + "." + std::to_string(i) + " = value " + std::to_string(i) + "\n";
    return text;
}

class Replace : public qtest::TempDir {
protected:
    // A list read from text, so that large lists cost no quadratic set_conf.
    ConfPtr list_of(const std::string &text)
    {
        std::string p = write_file("source.conf", text);
        ConfPtr list(read_conf(nullptr, p.c_str()));
        EXPECT_NE(list, nullptr);
        unlink(p.c_str());
        return list;
    }

    // Whether the directory's file system takes user.* attributes: tmpfs
    // takes them from Linux 6.6 on.
    bool takes_user_attributes()
    {
        std::string probe = write_file("attribute-probe", "");
        const bool taken = setxattr(probe.c_str(), "user.probe", "1", 1, 0) == 0 || errno != EOPNOTSUPP;
        unlink(probe.c_str());
        return taken;
    }
};

TEST_F(Replace, NewFileTakesThePlaceOfTheOldAndNothingIsLeftBeside)
{
    std::string p = write_file("a.conf", "old = 1\n");
    ino_t old_inode = status_of(p).st_ino;
    ConfPtr list = list_of("new = 2\n");
    ASSERT_EQ(write_conf(p.c_str(), list.get()), 0);
    EXPECT_EQ(qtest::read_file(p), "new = 2\n");
    EXPECT_NE(status_of(p).st_ino, old_inode);
    EXPECT_EQ(names_in(dir_), std::set<std::string>{"a.conf"});
}

// A file too large for the limit fails part way: the old text stays whole
// and the part written is removed.
TEST_F(Replace, FailedWriteLeavesTheOldFileWhole)
{
    std::string old_text = list_text("old", 50);
    std::string p = write_file("a.conf", old_text);
    ConfPtr list = list_of(list_text("new", 2000));
    struct sigaction ignore {}, old_action {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old_action);
    struct rlimit old_limit {};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    struct rlimit small = old_limit;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    errno = 0;
    int result = write_conf(p.c_str(), list.get());
    int error = errno;
    setrlimit(RLIMIT_FSIZE, &old_limit);
    sigaction(SIGXFSZ, &old_action, nullptr);

    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(qtest::read_file(p), old_text);
    EXPECT_EQ(names_in(dir_), std::set<std::string>{"a.conf"});
}

// A small tmpfs of its own, mounted over a directory for the test.
class FullDisk : public Replace {
protected:
    void SetUp() override
    {
        Replace::SetUp();
        mnt_ = path("mnt");
        ASSERT_EQ(mkdir(mnt_.c_str(), 0700), 0);
        if (mount("tmpfs", mnt_.c_str(), "tmpfs", 0, "size=64k") != 0)
            GTEST_SKIP() << "needs permission to mount a tmpfs (root): " << std::strerror(errno);
        mounted_ = true;
    }
    void TearDown() override
    {
        if (mounted_)
            umount2(mnt_.c_str(), MNT_DETACH);
        Replace::TearDown();
    }

    std::string mnt_;
    bool mounted_ = false;
};

TEST_F(FullDisk, FailedWriteLeavesTheOldFileWhole)
{
    std::string old_text = list_text("old", 100);
    std::string p = write_file("mnt/a.conf", old_text);
    ConfPtr list = list_of(list_text("new", 5000)); // about 100 KiB
    errno = 0;
    EXPECT_EQ(write_conf(p.c_str(), list.get()), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(qtest::read_file(p), old_text);
    EXPECT_EQ(names_in(mnt_), std::set<std::string>{"a.conf"});
}

// Past the file size limit, with SIGXFSZ at its default, the caller gets
// EFBIG and lives: no SIGXFSZ is left pending either.
TEST_F(Replace, FileSizeLimitFailsTheCallWithoutKillingTheCaller)
{
    std::string old_text = list_text("old", 50);
    std::string p = write_file("a.conf", old_text);
    ConfPtr list = list_of(list_text("new", 2000));
    for (bool blocked : {false, true}) {
        SCOPED_TRACE(blocked ? "SIGXFSZ blocked" : "SIGXFSZ at its default");
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            signal(SIGXFSZ, SIG_DFL);
            sigset_t xfsz;
            sigemptyset(&xfsz);
            sigaddset(&xfsz, SIGXFSZ);
            if (blocked)
                sigprocmask(SIG_BLOCK, &xfsz, nullptr);
            struct rlimit small {4096, RLIM_INFINITY};
            if (setrlimit(RLIMIT_FSIZE, &small) != 0)
                _exit(10);
            errno = 0;
            if (write_conf(p.c_str(), list.get()) != -1 || errno != EFBIG)
                _exit(11);
            sigset_t pending;
            sigpending(&pending);
            _exit(sigismember(&pending, SIGXFSZ) ? 12 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_EQ(qtest::read_file(p), old_text);
        EXPECT_EQ(names_in(dir_), std::set<std::string>{"a.conf"});
    }
}

std::string attribute_of(const std::string &path, const char *name)
{
    std::string value(4096, '\0');
    ssize_t n = getxattr(path.c_str(), name, value.data(), value.size());
    if (n < 0)
        return "(none: " + std::string(std::strerror(errno)) + ")";
    value.resize(static_cast<std::size_t>(n));
    return value;
}

int shell(const std::string &command)
{
    return std::system(command.c_str());
}

// The new file carries exactly the old one's extended attributes: its ACL
// and user.* names, and none that it inherited from a default ACL of the
// directory; a user whom an ACL denied stays denied.
TEST_F(Replace, KeepsTheOldFilesAclAndExtendedAttributesAndNoneInherited)
{
    if (shell("command -v setfacl >/dev/null") != 0)
        GTEST_SKIP() << "needs setfacl (Debian package acl)";
    if (!takes_user_attributes())
        GTEST_SKIP() << "needs a file system that takes user.* attributes (tmpfs before Linux 6.6 does not)";
    ConfPtr list = list_of("k = new\n");
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);

    std::string denied = write_file("denied.conf", "k = old\n");
    ASSERT_EQ(chmod(denied.c_str(), 0644), 0);
    ASSERT_EQ(shell("setfacl -m u:nobody:--- '" + denied + "'"), 0);
    ASSERT_EQ(setxattr(denied.c_str(), "user.note", "kept", 4, 0), 0);
    const std::string acl = attribute_of(denied, "system.posix_acl_access");
    ASSERT_EQ(write_conf(denied.c_str(), list.get()), 0);
    EXPECT_EQ(qtest::read_file(denied), "k = new\n");
    EXPECT_EQ(attribute_of(denied, "system.posix_acl_access"), acl);
    EXPECT_EQ(attribute_of(denied, "user.note"), "kept");
    EXPECT_EQ(status_of(denied).st_mode & 07777, 0644u);
    if (geteuid() == 0) {
        EXPECT_EQ(run_unprivileged([&] { return open(denied.c_str(), O_RDONLY) < 0 ? errno : 0; }),
                  EACCES);
    }

    // The directory's default ACL would let nobody read a new file.
    std::string shared = path("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(shell("setfacl -d -m u:nobody:r '" + shared + "'"), 0);
    std::string secret = write_file("shared/secret.conf", "k = old\n");
    ASSERT_EQ(shell("setfacl -b '" + secret + "'"), 0);
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    ASSERT_EQ(write_conf(secret.c_str(), list.get()), 0);
    EXPECT_EQ(qtest::read_file(secret), "k = new\n");
    EXPECT_EQ(attribute_of(secret, "system.posix_acl_access"),
              "(none: " + std::string(std::strerror(ENODATA)) + ")");
    EXPECT_EQ(status_of(secret).st_mode & 07777, 0600u);
    if (geteuid() == 0) {
        EXPECT_EQ(run_unprivileged([&] { return open(secret.c_str(), O_RDONLY) < 0 ? errno : 0; }),
                  EACCES);
    }
}

// Where an attribute cannot be carried over (a security.* name, which only
// a privileged caller may set), the file is written in place, keeping it.
TEST_F(Replace, WritesInPlaceWhereAnAttributeCannotBeCopied)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to set a security.* attribute";
    ConfPtr list = list_of("k = new\n");
    ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
    std::string p = write_file("labelled.conf", "k = old\n");
    ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
    ASSERT_EQ(setxattr(p.c_str(), "security.quillet_test", "x", 1, 0), 0);
    // Some kernels (Debian 12's 6.1) let any user set security.* names:
    // there a new file can carry it, and nothing here is left to test.
    std::string probe = write_file("probe", "");
    ASSERT_EQ(chown(probe.c_str(), 65534, 65534), 0);
    if (run_unprivileged([&] { return setxattr(probe.c_str(), "security.quillet_test", "x", 1, 0); }) == 0)
        GTEST_SKIP() << "needs a kernel that keeps security.* attributes to privileged callers";
    ASSERT_EQ(unlink(probe.c_str()), 0);
    const ino_t inode = status_of(p).st_ino;
    EXPECT_EQ(run_unprivileged([&] { return write_conf(p.c_str(), list.get()) == 0 ? 0 : errno; }), 0);
    EXPECT_EQ(qtest::read_file(p), "k = new\n");
    EXPECT_EQ(status_of(p).st_ino, inode);
    EXPECT_EQ(attribute_of(p, "security.quillet_test"), "x");
    EXPECT_EQ(names_in(dir_), std::set<std::string>{"labelled.conf"});
}

// A directory that forbids removing a name (chattr +a) would keep the new
// file's name after a failed rename: the file is written in place.
TEST_F(Replace, AppendOnlyDirectoryIsWrittenInPlace)
{
    std::string sub = path("append");
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    std::string p = write_file("append/a.conf", "k = old\n");
    const ino_t inode = status_of(p).st_ino;
    int fd = open(sub.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // The kernel takes an int; the request is declared with a long, so the
    // buffer is a long's size for memory checkers.
    int flags[2] = {0, 0};
    ASSERT_EQ(ioctl(fd, FS_IOC_GETFLAGS, flags), 0);
    int append[2] = {flags[0] | FS_APPEND_FL, 0};
    if (ioctl(fd, FS_IOC_SETFLAGS, append) != 0) {
        close(fd);
        GTEST_SKIP() << "needs root on a file system with chattr +a: " << std::strerror(errno);
    }
    ConfPtr list = list_of("k = new\n");
    int result = write_conf(p.c_str(), list.get());
    std::set<std::string> names = names_in(sub);
    ioctl(fd, FS_IOC_SETFLAGS, flags);
    close(fd);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(qtest::read_file(p), "k = new\n");
    EXPECT_EQ(status_of(p).st_ino, inode);
    EXPECT_EQ(names, std::set<std::string>{"a.conf"});
}

// A file bind-mounted over another is a mount point: rename() over it fails
// with EBUSY, so it is written in place.
TEST_F(Replace, BindMountedFileIsWrittenInPlace)
{
    std::string source = write_file("source-of-mount.conf", "k = old\n");
    std::string p = write_file("mounted.conf", "k = other\n");
    if (mount(source.c_str(), p.c_str(), "none", MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "needs permission to bind-mount (root): " << std::strerror(errno);
    ConfPtr list = list_of("k = new\n");
    int result = write_conf(p.c_str(), list.get());
    std::string through_mount = qtest::read_file(p);
    std::set<std::string> names = names_in(dir_);
    umount2(p.c_str(), MNT_DETACH);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(through_mount, "k = new\n");
    EXPECT_EQ(qtest::read_file(source), "k = new\n");
    EXPECT_EQ(names, (std::set<std::string>{"mounted.conf", "source-of-mount.conf"}));
}

// A writer killed at any moment leaves the old text or the new one.
TEST_F(Replace, WriterKilledAtRandomLeavesOneWholeText)
{
    const std::string text_a = list_text("a", 20000), text_b = list_text("b", 20000);
    ConfPtr list_a = list_of(text_a), list_b = list_of(text_b);
    std::string p = write_file("a.conf", text_a);
    std::mt19937 random(12345);
    int left_beside = 0;
    const bool unnamed = qtest::makes_unnamed_files(dir_);
    for (int round = 0; round < 20; ++round) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int i = 0;; ++i)
                write_conf(p.c_str(), i % 2 ? list_a.get() : list_b.get());
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
        kill(pid, SIGKILL);
        ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
        std::string now = qtest::read_file(p);
        ASSERT_TRUE(now == text_a || now == text_b)
            << "round " << round << ": " << now.size() << " bytes";
        // The new text gets a name only once it is whole, right before the
        // rename: a kill in that moment is all that can leave a file beside,
        // and what it leaves is whole. Without unnamed files the new file is
        // named from the start, and a kill leaves a part of it, which the
        // next write removes.
        if (!unnamed)
            continue;
        for (const std::string &name : names_in(dir_)) {
            if (name == "a.conf")
                continue;
            ++left_beside;
            std::string beside = qtest::read_file(path(name));
            EXPECT_TRUE(beside == text_a || beside == text_b) << name << ": " << beside.size();
            unlink(path(name).c_str());
        }
    }
    // How often a kill lands between the link and the rename depends on how
    // busy the machine is (a writer preempted there stays there); a name
    // given early would leave one in nearly every round.
    EXPECT_LT(left_beside, 10);
    ASSERT_EQ(write_conf(p.c_str(), list_a.get()), 0);
    EXPECT_EQ(names_in(dir_), std::set<std::string>{"a.conf"});
}

// Readers see one whole list; two writers at once never mix theirs.
TEST_F(Replace, ReadersBesideTwoWritersSeeOneWholeList)
{
    ConfPtr list_a = list_of(list_text("a", 500)), list_b = list_of(list_text("b", 700));
    const Entries a = entries_of(list_a.get()), b = entries_of(list_b.get());
    std::string p = path("shared.conf");
    ASSERT_EQ(write_conf(p.c_str(), list_a.get()), 0);
    std::atomic<int> failed_writes{0};
    auto writer = [&](conf_entry *first, conf_entry *second) {
        for (int i = 0; i < 150; ++i)
            failed_writes += write_conf(p.c_str(), i % 2 ? first : second) != 0;
    };
    std::thread w1(writer, list_a.get(), list_b.get());
    std::thread w2(writer, list_b.get(), list_a.get());
    int torn = 0;
    for (int i = 0; i < 300; ++i) {
        ConfPtr seen(read_conf(nullptr, p.c_str()));
        Entries e = entries_of(seen.get());
        torn += !seen || (e != a && e != b);
    }
    w1.join();
    w2.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(failed_writes, 0);
    EXPECT_EQ(names_in(dir_), std::set<std::string>{"shared.conf"});
}

TEST_F(Replace, KeepsModeOwnerAndTheLinksItMust)
{
    ConfPtr list = list_of("k = new\n");

    std::string moded = write_file("moded.conf", "k = old\n");
    ASSERT_EQ(chmod(moded.c_str(), 0640), 0);
    ASSERT_EQ(write_conf(moded.c_str(), list.get()), 0);
    EXPECT_EQ(status_of(moded).st_mode & 07777, 0640u);

    if (geteuid() == 0) {
        std::string owned = write_file("owned.conf", "k = old\n");
        ASSERT_EQ(chown(owned.c_str(), 65534, 65534), 0);
        ino_t inode = status_of(owned).st_ino;
        ASSERT_EQ(write_conf(owned.c_str(), list.get()), 0);
        struct stat st = status_of(owned);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
        EXPECT_NE(st.st_ino, inode) << "replaced, not written in place";
    }

    // The link stays a link; the file it names is the one replaced.
    ASSERT_EQ(mkdir(path("sub").c_str(), 0700), 0);
    std::string real = write_file("sub/real.conf", "k = old\n");
    ASSERT_EQ(chmod(real.c_str(), 0604), 0);
    std::string link = path("link.conf");
    ASSERT_EQ(symlink("sub/real.conf", link.c_str()), 0);
    ASSERT_EQ(write_conf(link.c_str(), list.get()), 0);
    EXPECT_TRUE(S_ISLNK(status_of(link).st_mode));
    EXPECT_EQ(qtest::read_file(real), "k = new\n");
    EXPECT_EQ(status_of(real).st_mode & 07777, 0604u);
    EXPECT_EQ(names_in(path("sub")), std::set<std::string>{"real.conf"});

    // Every name of a file with several links sees the new text.
    std::string first = write_file("first.conf", "k = old\n");
    std::string second = path("second.conf");
    ASSERT_EQ(::link(first.c_str(), second.c_str()), 0);
    ASSERT_EQ(write_conf(second.c_str(), list.get()), 0);
    EXPECT_EQ(qtest::read_file(first), "k = new\n");
    EXPECT_EQ(status_of(first).st_ino, status_of(second).st_ino);

    // A new file gets 0666 less the umask.
    mode_t old_mask = umask(027);
    int result = write_conf(path("fresh.conf").c_str(), list.get());
    umask(old_mask);
    ASSERT_EQ(result, 0);
    EXPECT_EQ(status_of(path("fresh.conf")).st_mode & 07777, 0640u);

    std::set<std::string> names{"first.conf", "fresh.conf", "link.conf", "moded.conf",
                                "owned.conf", "second.conf", "sub"};
    if (geteuid() != 0)
        names.erase("owned.conf");
    EXPECT_EQ(names_in(dir_), names);
}

// A directory that refuses a new file, and an owner that the new file could
// not take: the file itself is writable, so it is written in place.
TEST_F(Replace, WritesInPlaceWhereANewFileCannotStandIn)
{
    ConfPtr list = list_of("k = new\n");
    ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
    const bool root = geteuid() == 0;

    std::string ro = path("ro");
    ASSERT_EQ(mkdir(ro.c_str(), 0755), 0);
    std::string in_ro = write_file("ro/a.conf", "k = old\n");
    if (root) {
        ASSERT_EQ(chown(ro.c_str(), 65534, 65534), 0);
        ASSERT_EQ(chown(in_ro.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chmod(ro.c_str(), 0555), 0);
    ino_t ro_inode = status_of(in_ro).st_ino;
    EXPECT_EQ(run_unprivileged([&] { return write_conf(in_ro.c_str(), list.get()) == 0 ? 0 : errno; }), 0);
    EXPECT_EQ(qtest::read_file(in_ro), "k = new\n");
    EXPECT_EQ(status_of(in_ro).st_ino, ro_inode);
    EXPECT_EQ(names_in(ro), std::set<std::string>{"a.conf"});
    ASSERT_EQ(chmod(ro.c_str(), 0755), 0);

    // A file the caller may not write is refused, though a new one could
    // take its place.
    std::string kept = write_file("ro/kept.conf", "k = old\n");
    if (root) {
        ASSERT_EQ(chown(kept.c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chmod(kept.c_str(), 0444), 0);
    EXPECT_EQ(run_unprivileged([&] { return write_conf(kept.c_str(), list.get()) == 0 ? 0 : errno; }), EACCES);
    EXPECT_EQ(qtest::read_file(kept), "k = old\n");

    if (!root)
        return; // a file of another owner needs root to make
    std::string open_dir = path("open");
    ASSERT_EQ(mkdir(open_dir.c_str(), 0777), 0);
    ASSERT_EQ(chmod(open_dir.c_str(), 0777), 0);
    std::string theirs = write_file("open/b.conf", "k = old\n");
    ASSERT_EQ(chmod(theirs.c_str(), 0666), 0);
    ino_t inode = status_of(theirs).st_ino;
    EXPECT_EQ(run_unprivileged([&] { return write_conf(theirs.c_str(), list.get()) == 0 ? 0 : errno; }), 0);
    EXPECT_EQ(qtest::read_file(theirs), "k = new\n");
    EXPECT_EQ(status_of(theirs).st_uid, 0u);
    EXPECT_EQ(status_of(theirs).st_ino, inode);
    EXPECT_EQ(names_in(open_dir), std::set<std::string>{"b.conf"});
}

void on_alarm(int) {}

// A FIFO read slowly, with a timer's signal arriving all the while through a
// handler without SA_RESTART: the open and the writes go on after each
// interruption, and the reader gets the whole text.
TEST_F(Replace, WritesGoOnAfterSignalsInterruptThem)
{
    const std::string text = list_text("k", 20000);
    ConfPtr list = list_of(text);
    std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string got;
    std::thread reader([&] {
        sigset_t alarm;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the open waits
        int fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
        char buf[512];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) {
            got.append(buf, std::size_t(n));
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        close(fd);
    });
    struct sigaction action {}, old_action {};
    action.sa_handler = on_alarm; // no SA_RESTART
    sigaction(SIGALRM, &action, &old_action);
    struct itimerval every {{0, 500}, {0, 500}}, off {};
    setitimer(ITIMER_REAL, &every, nullptr);
    int result = write_conf(fifo.c_str(), list.get());
    int error = errno;
    setitimer(ITIMER_REAL, &off, nullptr);
    // Ignoring it first discards an alarm still on its way.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGALRM, &ignore, nullptr);
    sigaction(SIGALRM, &old_action, nullptr);
    reader.join();
    EXPECT_EQ(result, 0) << std::strerror(error);
    EXPECT_EQ(got, text);
}

class ReadFailure : public qtest::TempDir {};

TEST_F(ReadFailure, AReadErrorGivesNullNotAShortList)
{
    errno = 0;
    EXPECT_EQ(read_conf(nullptr, "/proc/self/mem"), nullptr);
    EXPECT_EQ(errno, EIO);
}

TEST_F(ReadFailure, ADirectoryCountsAsAFileThatCannotBeOpened)
{
    std::string fallback = write_file("fallback.conf", "from = fallback\n");
    ConfPtr list(read_conf(dir_.c_str(), fallback.c_str()));
    EXPECT_EQ(entries_of(list.get()), (Entries{{"from", "fallback"}}));
    errno = 0;
    EXPECT_EQ(read_conf(dir_.c_str(), dir_.c_str()), nullptr);
    EXPECT_EQ(errno, EISDIR);
}

// The descriptors the reader and the writer open, found through /proc while
// they wait on a FIFO, other than own.
std::set<int> others_naming(const std::string &target, int own)
{
    std::set<int> fds;
    for (int i = 0; i < 5000 && fds.empty(); ++i) {
        for (int fd : qtest::open_fds()) {
            char link[4096];
            std::string proc = "/proc/self/fd/" + std::to_string(fd);
            ssize_t n = readlink(proc.c_str(), link, sizeof link);
            if (fd != own && n > 0 && std::string(link, std::size_t(n)) == target)
                fds.insert(fd);
        }
        if (fds.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return fds;
}

// With the standard streams closed, the files the library opens still take
// 3 or above: a trace line written to descriptor 2 meanwhile cannot land in
// them.
TEST_F(ReadFailure, FilesStayAboveTheStandardStreams)
{
    std::string fifo = path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string text = list_text("k", 10000); // more than the FIFO holds
    ConfPtr list(read_conf(nullptr, write_file("l.conf", text).c_str()));
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(0);
        close(1);
        close(2);
        // Counted by this thread and by the reader's and the writer's.
        std::atomic<int> fails = 0;
        // Each side looks once the library has surely moved its descriptor:
        // the writer's after its first bytes have come, the reader's after
        // it has taken the bytes from the FIFO.
        std::thread reader([&] {
            int own = open(fifo.c_str(), O_RDONLY);
            char buf[4096];
            std::string got;
            ssize_t n = read(own, buf, sizeof buf);
            for (int fd : others_naming(fifo, own))
                fails += fd < 3;
            for (; n > 0; n = read(own, buf, sizeof buf))
                got.append(buf, std::size_t(n));
            fails += got != text;
            close(own);
        });
        fails += write_conf(fifo.c_str(), list.get()) != 0;
        reader.join();
        // The child ends with _exit(), which runs no destructor.
        list.reset();
        std::thread writer([&] {
            int own = open(fifo.c_str(), O_WRONLY);
            fails += write(own, "a = 1\n", 6) != 6;
            int unread = 1;
            for (int i = 0; i < 5000 && unread > 0; ++i) {
                if (ioctl(own, FIONREAD, &unread) != 0)
                    break;
                if (unread > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            for (int fd : others_naming(fifo, own))
                fails += fd < 3;
            close(own);
        });
        ConfPtr back(read_conf(nullptr, fifo.c_str()));
        writer.join();
        fails += entries_of(back.get()) != Entries{{"a", "1"}};
        _exit(fails);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
