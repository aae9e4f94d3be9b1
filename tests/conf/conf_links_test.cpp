// write_conf finds its target on descriptors: it follows a link where the
// kernel's open() would and is refused where open() is; a name swapped
// during the call can make it fail but never steer it; and the paths that
// older kernels and other file systems take run here too, through answers
// that a seccomp filter gives.
#include <quillet.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <set>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "conf_entries.h"
#include "syscall_answers.h"
#include "test_support.h"

using qtest::ConfPtr;
using qtest::names_in;
using qtest::one_entry;

namespace {

constexpr uid_t nobody = 65534;

mode_t mode_of(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// The result of a call and the errno it left, or 0 after a success.
int error_of(int result) { return result == 0 ? 0 : errno; }

// What open() makes of path for writing: 0, or its errno. O_CREAT is what
// the kernel's protected_regular rule looks at; it creates nothing here,
// where the file exists or the path is refused before.
int open_verdict(const std::string &path, int flags)
{
    const int fd = open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    close(fd);
    return 0;
}

using qtest::scoped_sysctl;

class Links : public qtest::TempDir {
protected:
    void SetUp() override
    {
        TempDir::SetUp();
        // A directory of root's that anyone may write, sticky, as /tmp is,
        // and beside it one that only root may enter, with root's secret.
        ASSERT_EQ(mkdir(path("shared").c_str(), 0777), 0);
        ASSERT_EQ(chmod(path("shared").c_str(), 01777), 0);
        ASSERT_EQ(mkdir(path("safe").c_str(), 0700), 0);
        secret_ = write_file("safe/secret", "secret = 1\n");
        ASSERT_EQ(chmod(secret_.c_str(), 0600), 0);
    }

    std::string secret_;
};

// Each case is a name in the sticky directory, planted by root or by
// nobody. write_conf gives what open() gives (0 or EACCES) under each value
// of the kernel's rule, and where it is refused nothing changes or appears.
TEST_F(Links, FollowedExactlyWhereOpenFollowsThem)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to plant another user's links and to set fs.protected_*";
    struct plant {
        const char *what;
        const char *setting;
        bool link;     // a link to target, else a regular file
        const char *target;
        uid_t owner;
        uid_t hop_owner; // of the link "hop" to root's file beside it
        const char *below = ""; // the rest of the path after the plant
    };
    const plant plants[] = {
        {"nobody's link to root's file", "protected_symlinks", true, "../safe/secret", nobody, 0},
        {"nobody's dangling link", "protected_symlinks", true, "../safe/new.conf", nobody, 0},
        {"root's link to root's file", "protected_symlinks", true, "../safe/secret", 0, 0},
        {"root's link to nobody's link", "protected_symlinks", true, "hop", 0, nobody},
        {"nobody's file", "protected_regular", false, nullptr, nobody, 0},
        {"root's file", "protected_regular", false, nullptr, 0, 0},
        // The kernel's link rule holds for the last name alone.
        {"nobody's link to root's directory, on the way", "protected_symlinks", true, "../safe",
         nobody, 0, "/secret"},
    };
    ConfPtr list = one_entry("new");
    for (const char *value : {"0", "1"}) {
        for (const plant &p : plants) {
            SCOPED_TRACE(std::string(p.what) + ", fs." + p.setting + " = " + value);
            scoped_sysctl rule(p.setting, value);
            if (!rule.ok())
                GTEST_SKIP() << "needs a writable /proc/sys/fs/" << p.setting;
            const std::string name = path("shared/x.conf");
            ASSERT_EQ(symlink("../safe/secret", path("shared/hop").c_str()), 0);
            ASSERT_EQ(lchown(path("shared/hop").c_str(), p.hop_owner, p.hop_owner), 0);
            if (p.link) {
                ASSERT_EQ(symlink(p.target, name.c_str()), 0);
                ASSERT_EQ(lchown(name.c_str(), p.owner, p.owner), 0);
            } else {
                write_file("shared/x.conf", "k = theirs\n");
                ASSERT_EQ(chown(name.c_str(), p.owner, p.owner), 0);
            }
            const std::string written = name + p.below;
            const int expected = open_verdict(written, O_WRONLY | O_CREAT);
            // open() created the dangling link's target: start again.
            unlink(path("safe/new.conf").c_str());
            if (std::string(value) == "1" && !*p.below &&
                (p.owner == nobody || p.hop_owner == nobody)) {
                EXPECT_EQ(expected, EACCES) << "the kernel's rule does not hold here";
            }
            write_file("safe/secret", "secret = 1\n");

            EXPECT_EQ(error_of(write_conf(written.c_str(), list.get())), expected);
            if (expected != 0) {
                EXPECT_EQ(qtest::read_file(secret_), "secret = 1\n");
                if (!p.link) {
                    EXPECT_EQ(qtest::read_file(name), "k = theirs\n");
                }
                EXPECT_EQ(names_in(path("safe")), std::set<std::string>{"secret"});
                EXPECT_EQ(names_in(path("shared")), (std::set<std::string>{"hop", "x.conf"}));
            }
            unlink(name.c_str());
            unlink(path("shared/hop").c_str());
            unlink(path("safe/new.conf").c_str());
        }
    }
}

// A chain of links ends where the kernel's ends: after 40 links, ELOOP.
TEST_F(Links, LongChainsAndLoopsFailAsOpenFails)
{
    ConfPtr list = one_entry("new");
    write_file("end.conf", "k = old\n");
    for (int length : {1, 39, 40, 41, 60}) {
        SCOPED_TRACE(length);
        std::string next = "end.conf";
        for (int i = 0; i < length; ++i) {
            const std::string name = "link" + std::to_string(length) + "." + std::to_string(i);
            ASSERT_EQ(symlink(next.c_str(), path(name).c_str()), 0);
            next = name;
        }
        const int expected = open_verdict(path(next), O_WRONLY);
        EXPECT_EQ(expected, length > 40 ? ELOOP : 0);
        EXPECT_EQ(error_of(write_conf(path(next).c_str(), list.get())), expected);
    }
    ASSERT_EQ(symlink("loop.b", path("loop.a").c_str()), 0);
    ASSERT_EQ(symlink("loop.a", path("loop.b").c_str()), 0);
    EXPECT_EQ(error_of(write_conf(path("loop.a").c_str(), list.get())), ELOOP);
    EXPECT_EQ(qtest::read_file(path("end.conf")), "k = new\n");
}

// The old file's attributes come from the file whose status was taken: a
// name swapped between a file of no attributes and a link to a file with a
// secret one never puts the secret on a new file in the swapped name's
// place.
TEST_F(Links, ASwappedNameLeaksNoAttributes)
{
    const std::string name = path("x.conf");
    write_file("x.conf", "k = plain\n");
    if (setxattr(secret_.c_str(), "user.secret", "s", 1, 0) != 0)
        GTEST_SKIP() << "needs user.* attributes on " << dir_ << " (tmpfs has them from Linux 6.6 on): "
                     << std::strerror(errno);
    ConfPtr list = one_entry("new");
    std::atomic<bool> done{false};
    std::atomic<int> leaks{0}, links_unmade{0};
    auto leaked = [&] {
        struct stat st;
        char value[8];
        return lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
               lgetxattr(name.c_str(), "user.secret", value, sizeof value) >= 0;
    };
    std::thread swapper([&] {
        const std::string plain = path("plain.tmp"), link = path("link.tmp");
        while (!done) {
            leaks += leaked();
            write_file("plain.tmp", "k = plain\n");
            rename(plain.c_str(), name.c_str());
            leaks += leaked();
            // A link not made leaves the swap untried.
            if (symlink(secret_.c_str(), link.c_str()) != 0)
                ++links_unmade;
            rename(link.c_str(), name.c_str());
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 3000; ++i) {
        write_conf(name.c_str(), list.get());
        leaks += leaked();
    }
    done = true;
    swapper.join();
    EXPECT_EQ(leaks, 0);
    EXPECT_EQ(links_unmade, 0);
    std::set<std::string> left = names_in(dir_);
    left.erase("plain.tmp");
    left.erase("link.tmp");
    EXPECT_EQ(left, (std::set<std::string>{"safe", "shared", "x.conf"}));
}

// A directory of the path swapped for a link to another directory while
// writes run: each write lands in one of the two, whole, and leaves nothing
// beside in either.
TEST_F(Links, ASwappedDirectoryLeavesNothingBeside)
{
    ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("other").c_str(), 0755), 0);
    ASSERT_EQ(symlink("other", path("swap").c_str()), 0);
    ConfPtr list = one_entry("new");
    std::atomic<bool> done{false};
    std::thread swapper([&] {
        while (!done) {
            renameat2(AT_FDCWD, path("sub").c_str(), AT_FDCWD, path("swap").c_str(),
                      RENAME_EXCHANGE);
            // Lets the writer run under a tool that runs one thread at a time.
            std::this_thread::yield();
        }
    });
    const std::string target = path("sub/x.conf");
    int written = 0;
    for (int i = 0; i < 2000; ++i)
        written += write_conf(target.c_str(), list.get()) == 0;
    done = true;
    swapper.join();
    EXPECT_GT(written, 0);
    const std::string real = S_ISDIR(mode_of(path("sub"))) ? "sub" : "swap";
    for (const std::string &dir : {real, std::string("other")}) {
        for (const std::string &n : names_in(path(dir)))
            EXPECT_EQ(n, "x.conf") << dir;
    }
}

class Fallbacks : public qtest::TempDir {
protected:
    // A list of n entries, large enough that a write takes a while.
    static ConfPtr many_entries(int n, const char *tag)
    {
        conf_entry *list = nullptr;
        std::string text;
        for (int i = 0; i < n; ++i)
            text += std::string(tag) + "." + std::to_string(i) + " = value " + std::to_string(i) + "\n";
        FILE *f = std::tmpfile();
        std::fputs(text.c_str(), f);
        std::fflush(f);
        const std::string proc = "/proc/self/fd/" + std::to_string(fileno(f));
        list = read_conf(nullptr, proc.c_str());
        std::fclose(f);
        return ConfPtr(list);
    }
};

// On a kernel before 6.10 an unprivileged caller cannot link an unnamed
// file by its descriptor: the file is linked through /proc. No named new
// file may be made here, so only that route can succeed.
TEST_F(Fallbacks, UnnamedFileIsLinkedThroughProcWhereItsDescriptorCannotBe)
{
    if (!qtest::makes_unnamed_files(dir_))
        GTEST_SKIP() << "needs a file system that makes unnamed files (overlayfs before Linux 6.6 does not)";
    const std::string target = write_file("a.conf", "k = old\n");
    ConfPtr list = one_entry("new");
    const int status = qtest::run_answered(
        {qtest::no_link_by_descriptor(), qtest::no_exclusive_create()},
        [&] { return error_of(write_conf(target.c_str(), list.get())); });
    ASSERT_NE(status, 125) << "the kernel refused the seccomp filter";
    EXPECT_EQ(status, 0) << std::strerror(status);
    EXPECT_EQ(qtest::read_file(target), "k = new\n");
    EXPECT_EQ(names_in(dir_), std::set<std::string>{"a.conf"});
}

// On a file system without unnamed files (overlayfs before 6.6) the new
// file is made under its name.
TEST_F(Fallbacks, NamedFileWhereTheFileSystemHasNoUnnamedOnes)
{
    const std::string target = write_file("a.conf", "k = old\n");
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    ConfPtr list = one_entry("new");
    const int status = qtest::run_answered(
        {qtest::no_unnamed_files()},
        [&] { return error_of(write_conf(target.c_str(), list.get())); });
    ASSERT_NE(status, 125) << "the kernel refused the seccomp filter";
    EXPECT_EQ(status, 0) << std::strerror(status);
    EXPECT_EQ(qtest::read_file(target), "k = new\n");
    EXPECT_EQ(mode_of(target) & 07777, 0640u);
    EXPECT_EQ(names_in(dir_), std::set<std::string>{"a.conf"});
}

// Writers killed while they write named new files leave parts of them; the
// next write of the target removes them all.
TEST_F(Fallbacks, PartsLeftByKilledWritersGoWithTheNextWrite)
{
    const std::string target = write_file("a.conf", "k = old\n");
    ConfPtr list_a = many_entries(20000, "a"), list_b = many_entries(20000, "b");
    std::mt19937 random(777);
    // Each writer's own writes remove what the one before it left, so the
    // rounds go on until a kill leaves a part.
    std::size_t left = 0;
    for (int round = 0; round < 200 && left == 0; ++round) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (!qtest::answer_syscalls({qtest::no_unnamed_files()}))
                _exit(125);
            for (int i = 0;; ++i)
                write_conf(target.c_str(), i % 2 ? list_a.get() : list_b.get());
        }
        // The kill comes a while after the writer's first part appears: a
        // slow machine (an emulator) may take longer than a while to start.
        for (int wait = 0; wait < 200 && names_in(dir_).size() < 2; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_FALSE(WIFEXITED(status)) << "the kernel refused the seccomp filter";
        left = names_in(dir_).size() - 1;
    }
    ASSERT_GT(left, 0u) << "no kill left a part: the test shows nothing";
    ConfPtr list = one_entry("new");
    ASSERT_EQ(write_conf(target.c_str(), list.get()), 0);
    EXPECT_EQ(qtest::read_file(target), "k = new\n");
    EXPECT_EQ(names_in(dir_), std::set<std::string>{"a.conf"});
}

// Only a file in one of the target's slots whose lock can be taken is
// removed: a file that a running writer holds, a name outside the slots
// (a random name, a user's own ".a.conf.original"), another target's slot
// and something other than a regular file stay.
TEST_F(Fallbacks, LeftoversOfRunningWritersAndOtherNamesStay)
{
    const std::string target = write_file("a.conf", "k = old\n");
    const std::set<std::string> kept = {
        ".a.conf.quillet-new0", ".a.conf.quillet-new8", ".a.conf.quillet-newx",
        ".a.conf.quillet-Abcdefgh", ".a.conf.original", ".b.conf.quillet-new1",
        "a.conf.quillet-new1", ".a.conf.quillet-new2", ".a.conf.quillet-new3"};
    for (const std::string &name : kept) {
        if (name == ".a.conf.quillet-new2")
            ASSERT_EQ(mkdir(path(name).c_str(), 0700), 0);
        else if (name == ".a.conf.quillet-new3")
            ASSERT_EQ(symlink("a.conf", path(name).c_str()), 0);
        else
            write_file(name, "part");
    }
    write_file(".a.conf.quillet-new4", "part");
    write_file(".a.conf.quillet-new7", "part");
    const int held = open(path(".a.conf.quillet-new0").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    ConfPtr list = one_entry("new");
    ASSERT_EQ(write_conf(target.c_str(), list.get()), 0);
    close(held);
    std::set<std::string> expected = kept;
    expected.insert("a.conf");
    EXPECT_EQ(names_in(dir_), expected);
}

} // namespace
