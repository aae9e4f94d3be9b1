// conf::update() and conf_lock: editors that take turns on one settings
// file lose none of each other's changes, whether they are threads, other
// processes or the quillet command.
#include <quillet.hpp>

#include <charconv>
#include <cstdlib>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

extern char **environ;

namespace {

class CppConfUpdate : public qtest::TempDir {};

// Adds 1 to the value of n, 0 where it is not set.
quillet::result<void, quillet::item_error> increment(const std::string &file)
{
    return quillet::conf::update(file, [](quillet::conf &c) {
        int n = 0;
        if (auto v = c.find("n"))
            std::from_chars(v->data(), v->data() + v->size(), n);
        return c.set("n", std::to_string(n + 1));
    });
}

// Runs `quillet set FILE KEY VALUE` and gives its exit status.
pid_t spawn_set(const std::string &file, const std::string &key, const std::string &value)
{
    const char *argv[] = {QUILLET_COMMAND, "set", file.c_str(), key.c_str(), value.c_str(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, QUILLET_COMMAND, nullptr, nullptr, const_cast<char **>(argv), environ) != 0)
        return -1;
    return pid;
}

int wait_for(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

// Threads and processes incrementing one value with update(), beside a
// loop of `quillet set` of keys of its own: every increment and every set
// is in the file at the end.
TEST_F(CppConfUpdate, NoEditorLosesAnotherOnesChange)
{
    const std::string file = write_file("shared.conf", "# counters\nn = 0\n");
    constexpr int per_editor = 25, processes = 2, threads = 4, sets = 25;

    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int failed = 0;
            for (int i = 0; i < per_editor; ++i)
                failed += !increment(file);
            _exit(failed);
        }
        children.push_back(pid);
    }
    int set_failures = 0;
    std::thread set_loop([&] {
        for (int i = 0; i < sets; ++i) {
            const pid_t pid = spawn_set(file, "set" + std::to_string(i), std::to_string(i));
            set_failures += pid < 0 || wait_for(pid) != 0;
        }
    });
    std::vector<int> failures(threads);
    std::vector<std::thread> editors;
    for (int t = 0; t < threads; ++t)
        editors.emplace_back([&, t] {
            for (int i = 0; i < per_editor; ++i)
                failures[std::size_t(t)] += !increment(file);
        });
    for (std::thread &e : editors)
        e.join();
    set_loop.join();
    for (pid_t pid : children)
        EXPECT_EQ(wait_for(pid), 0);
    EXPECT_EQ(failures, std::vector<int>(threads));
    EXPECT_EQ(set_failures, 0);

    auto back = quillet::conf::read(file);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->find("n"), std::to_string((processes + threads) * per_editor));
    for (int i = 0; i < sets; ++i)
        EXPECT_EQ(back->find("set" + std::to_string(i)), std::to_string(i)) << i;
}

// An edit that fails, or leaves what would not read back, leaves the file
// byte for byte; update() of a missing file starts from an empty list.
TEST_F(CppConfUpdate, AFailedEditLeavesTheFile)
{
    const std::string file = write_file("kept.conf", "# kept\nk = v\n");
    auto refused = quillet::conf::update(file, [](quillet::conf &) -> quillet::result<void> {
        return std::error_code(EPERM, std::system_category());
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, std::errc::operation_not_permitted);
    auto lossy = quillet::conf::update(file, [](quillet::conf &c) { (void)c.set("a=b", "c"); });
    ASSERT_FALSE(lossy);
    EXPECT_EQ(lossy.error().item, 1u);
    EXPECT_EQ(qtest::read_file(file), "# kept\nk = v\n");

    ASSERT_TRUE(increment(path("new.conf")));
    EXPECT_EQ(qtest::read_file(path("new.conf")), "n = 1\n");
}

// update() changes the bytes of the values that the edit changed, and adds
// the keys it added, keeping every other byte: comments, empty lines,
// quotes, CRLF line ends and the lines after the end of the reading. What
// the file cannot keep is refused with the entry.
TEST_F(CppConfUpdate, KeepsEveryByteButTheChangedValues)
{
    const std::string trial = "# server settings\nname = \"my host\"\n\nport = 80\r\n"
                              "\"  # indented\"\nlog = yes\n";
    const std::string file = write_file("trial.conf", trial);
    ASSERT_TRUE(quillet::conf::update(file, [](quillet::conf &c) {
        (void)c.set("port", "81");
        (void)c.set("name", "other host");
    }));
    EXPECT_EQ(qtest::read_file(file), "# server settings\nname = \"other host\"\n\nport = 81\r\n"
                                      "\"  # indented\"\nlog = yes\n");

    const std::string os_release = write_file("os-release", "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n");
    ASSERT_TRUE(quillet::conf::update(os_release, [](quillet::conf &c) {
        (void)c.set("VERSION_ID", "13");
        (void)c.set("ID", "debian");
    }));
    EXPECT_EQ(qtest::read_file(os_release), "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"13\"\nID=debian\n");

    // The reading ends at the indented comment: a key added after it would
    // never be read.
    auto refused = quillet::conf::update(file, [](quillet::conf &c) { (void)c.set("added", "1"); });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, std::errc::invalid_argument);
    EXPECT_EQ(refused.error().item, 2u);
    EXPECT_NE(refused.error().message().find("after the end of the reading"), std::string::npos)
        << refused.error().message();
    EXPECT_EQ(qtest::read_file(file), "# server settings\nname = \"other host\"\n\nport = 81\r\n"
                                      "\"  # indented\"\nlog = yes\n");
}

// The lock refuses what it could wait on for ever, and what is missing
// when it may not make it.
TEST_F(CppConfUpdate, TheLockTakesRegularFilesAlone)
{
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    EXPECT_EQ(quillet::conf_lock::take(path("fifo")).error(), std::errc::invalid_argument);
    EXPECT_EQ(quillet::conf_lock::take(dir_).error(), std::errc::is_a_directory);
    EXPECT_EQ(quillet::conf_lock::take(path("missing"), false).error(), std::errc::no_such_file_or_directory);
    auto made = quillet::conf_lock::take(path("made"));
    ASSERT_TRUE(made);
    EXPECT_GT(made->fd(), 2);
    EXPECT_EQ(qtest::read_file(path("made")), "");
}

} // namespace
