// The readData and writeData families: command lines, trace lines, results,
// and the exchange over the pipe.
#include <quillet.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "launch_fixtures.h"
#include "test_support.h"

using qtest::helpers;
using qtest::run_captured;

namespace {

// What the callbacks saw; they are plain functions, as the C interface wants.
int callback_calls;
int callback_fd;
bool callback_saw_data;

void reset_callbacks()
{
    callback_calls = 0;
    callback_fd = -1;
    callback_saw_data = false;
}

// Reads exactly n bytes of the helpers' pattern, giving up after 10 s of
// silence; returns the count of matching bytes read.
int read_pattern(int fd, long n)
{
    long got = 0;
    char buf[4096];
    struct pollfd p = {fd, POLLIN, 0};
    while (got < n && poll(&p, 1, 10000) == 1) {
        long want = n - got < long(sizeof buf) ? n - got : long(sizeof buf);
        ssize_t r = read(fd, buf, std::size_t(want));
        if (r <= 0)
            break;
        for (ssize_t i = 0; i < r; ++i) {
            if (buf[i] != char('a' + (got + i) % 26))
                return -1;
        }
        got += r;
    }
    return int(got);
}

void write_pattern(int fd, long n)
{
    std::string data(std::size_t(n), '\0');
    for (long i = 0; i < n; ++i)
        data[std::size_t(i)] = char('a' + i % 26);
    for (std::size_t done = 0; done < data.size();) {
        ssize_t w = write(fd, data.data() + done, data.size() - done);
        if (w <= 0)
            return;
        done += std::size_t(w);
    }
}

int reader_seven(int fd)
{
    ++callback_calls;
    callback_fd = fd;
    // Ready with nothing to read is the end of the pipe: no data.
    struct pollfd p = {fd, POLLIN, 0};
    char byte;
    callback_saw_data = poll(&p, 1, 0) == 1 && read(fd, &byte, 1) == 1;
    return 7;
}

int reader_six(int fd)
{
    ++callback_calls;
    return read_pattern(fd, 6);
}

int reader_six_returns_zero(int fd)
{
    ++callback_calls;
    read_pattern(fd, 6);
    return 0;
}

int reader_large(int fd)
{
    ++callback_calls;
    return read_pattern(fd, 200000);
}

void writer_nothing(int fd)
{
    ++callback_calls;
    callback_fd = fd;
}

void writer_six(int fd)
{
    ++callback_calls;
    write_pattern(fd, 6);
}

void writer_large(int fd)
{
    ++callback_calls;
    write_pattern(fd, 200000);
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1)
        lines.push_back(text.substr(start, lf - start));
    return lines;
}

struct Member {
    const char *name;
    std::vector<const char *> texts;
    std::function<int(const char *path)> call;
};

TEST(DataExchange, CommandLineEndsWithTheChildsDescriptor)
{
    const Member members[] = {
        {"readData", {}, [](const char *p) { return readData(p, reader_seven); }},
        {"readData1", {"x"}, [](const char *p) { return readData1(p, "x", reader_seven); }},
        {"readData2", {"x", "y z"},
         [](const char *p) { return readData2(p, "x", "y z", reader_seven); }},
        {"readData3", {"x", "", "z"},
         [](const char *p) { return readData3(p, "x", "", "z", reader_seven); }},
        {"writeData", {}, [](const char *p) { return writeData(p, writer_nothing); }},
        {"writeData1", {"x"}, [](const char *p) { return writeData1(p, "x", writer_nothing); }},
    };
    for (const Member &m : members) {
        SCOPED_TRACE(m.name);
        reset_callbacks();
        auto got = run_captured([&] { return m.call(helpers::print_args()); });
        const bool reads = m.name[0] == 'r';
        EXPECT_EQ(got.result, reads ? 7 : 0);
        EXPECT_EQ(got.err, std::string(helpers::print_args()) + "\n");
        EXPECT_EQ(callback_calls, 1);

        std::vector<std::string> expected = {helpers::print_args()};
        expected.insert(expected.end(), m.texts.begin(), m.texts.end());
        std::vector<std::string> lines = lines_of(got.out);
        ASSERT_EQ(lines.size(), expected.size() + 1);
        const std::string fd_text = lines.back();
        lines.pop_back();
        EXPECT_EQ(lines, expected);
        // Plain decimal, and not the end the callback was handed.
        ASSERT_FALSE(fd_text.empty());
        EXPECT_EQ(fd_text.find_first_not_of("0123456789"), std::string::npos);
        EXPECT_TRUE(fd_text == "0" || fd_text[0] != '0');
        EXPECT_NE(std::atoi(fd_text.c_str()), callback_fd);
    }
}

// In a process with only descriptors 0 to 2 open, the pipe takes 3 (read)
// and 4 (write), and the program holds both.
TEST(DataExchange, DescriptorNumbersWithOnlyStandardStreamsOpen)
{
    qtest::fd_capture out(1);
    qtest::fd_capture err(2);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close_range(3, ~0U, 0);
        int fails = 0;
        fails += readData(helpers::print_args(), reader_seven) != 7;
        fails += callback_fd != 3;
        fails += writeData(helpers::print_args(), writer_nothing) != 0;
        fails += callback_fd != 4;
        fails += readData(helpers::print_fds(), reader_seven) != 7;
        fails += writeData(helpers::print_fds(), writer_nothing) != 0;
        // Nothing of the calls is left open.
        fails += fcntl(3, F_GETFD) != -1;
        _exit(fails);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    std::string err_text = err.restore();
    std::string text = out.restore();
    EXPECT_EQ(status, 0);
    std::string p = helpers::print_args();
    std::string f = helpers::print_fds();
    EXPECT_EQ(text, p + "\n4\n" + p + "\n3\n0 1 2 3 4\n0 1 2 3 4\n");
    EXPECT_EQ(err_text, p + "\n" + p + "\n" + f + "\n" + f + "\n");
}

int read_six_of_the_pattern(int fd) { return read_pattern(fd, 6); }
void write_six_of_the_pattern(int fd) { write_pattern(fd, 6); }

// With standard streams closed, pipe() would hand out their numbers, and the
// child's trace line on descriptor 2 would go into the pipe: the ends are
// moved above 2, so the callback and the program get the data alone.
TEST(DataExchange, TheDataAloneCrossesThePipeWhenStandardStreamsAreClosed)
{
    for (auto closed : {std::vector<int>{0, 2}, std::vector<int>{1, 2}}) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            for (int fd : closed)
                close(fd);
            int fails = 0;
            fails += readData1(helpers::write_bytes(), "6", read_six_of_the_pattern) != 6;
            fails += writeData1(helpers::read_bytes(), "6/0", write_six_of_the_pattern) != 0;
            fails += writeData1(helpers::read_bytes(), "6/3", write_six_of_the_pattern) != 3 << 8;
            _exit(fails);
        }
        int status = -1;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "checks that failed with " << closed[0] << " and "
                                          << closed[1] << " closed";
    }
}

TEST(DataExchange, ReadDataResultFollowsTheExitStatus)
{
    const struct {
        const char *what;
        const char *path;
        const char *text;
        data_reader reader;
        int expected;
    } cases[] = {
        {"status 0 passes the reader's result", helpers::write_bytes(), "6/0", reader_six, 6},
        {"status 1 gives 0", helpers::write_bytes(), "6/1", reader_six, 0},
        {"reader's 0 with status 0", helpers::write_bytes(), "6/0", reader_six_returns_zero, 0},
        {"reader's 0 with status 1", helpers::write_bytes(), "6/1", reader_six_returns_zero, 0},
        {"a signal gives 0", helpers::kill_self(), "9", reader_seven, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        reset_callbacks();
        auto got = run_captured([&] { return readData1(c.path, c.text, c.reader); });
        EXPECT_EQ(got.result, c.expected);
        EXPECT_EQ(callback_calls, 1);
        EXPECT_EQ(got.err, std::string(c.path) + "\n");
    }
}

TEST(DataExchange, WriteDataReturnsTheWaitStatusUnchanged)
{
    const struct {
        const char *what;
        const char *path;
        const char *text;
        data_writer writer;
        int expected;
    } cases[] = {
        {"status 0", helpers::read_bytes(), "6/0", writer_six, 0},
        {"status 3 is 768", helpers::read_bytes(), "6/3", writer_six, 768},
        {"status 255", helpers::exit_with(), "255", writer_nothing, 255 << 8},
        {"a signal as waitpid encodes it", helpers::kill_self(), "9", writer_nothing, 9},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        reset_callbacks();
        auto got = run_captured([&] { return writeData1(c.path, c.text, c.writer); });
        EXPECT_EQ(got.result, c.expected);
        EXPECT_EQ(callback_calls, 1);
    }
}

TEST(DataExchange, MoreThanThePipeHoldsWhileTheCallbackKeepsPace)
{
    reset_callbacks();
    auto got = run_captured([] { return readData1(helpers::write_bytes(), "200000", reader_large); });
    EXPECT_EQ(got.result, 200000);
    got = run_captured([] { return writeData1(helpers::read_bytes(), "200000/4", writer_large); });
    EXPECT_EQ(got.result, 4 << 8);
}

// Reads until end of file, each wait for data bounded: -1 when none came
// for 10 s, which is what a pipe that never ends looks like.
int read_to_the_end(int fd)
{
    int total = 0;
    char block[4096];
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 10000) != 1)
            return -1;
        const ssize_t n = read(fd, block, sizeof block);
        if (n <= 0)
            return n == 0 ? total : -1;
        total += static_cast<int>(n);
    }
}

int written_before_epipe;
bool writer_blocked;

// Writes until a write fails, each wait for room bounded.
void write_until_it_fails(int fd)
{
    written_before_epipe = -1;
    writer_blocked = false;
    std::string block(4096, '\0');
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>('a' + i % 26);
    for (int total = 0;;) {
        struct pollfd p = {fd, POLLOUT, 0};
        if (poll(&p, 1, 10000) != 1) {
            writer_blocked = true;
            return;
        }
        if (write(fd, block.data(), block.size()) < 0) {
            if (errno == EPIPE)
                written_before_epipe = total;
            return;
        }
        total += static_cast<int>(block.size());
    }
}

bool sigpipe_pending()
{
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
}

// The caller holds no copy of the program's end: a reader sees end of file
// once the program has ended, a writer EPIPE once it has stopped reading,
// and SIGPIPE, at its default, does not end the caller.
TEST(DataExchange, TheCallbackSeesThePipeEndWithTheProgram)
{
    EXPECT_EQ(readData1(helpers::write_bytes(), "200000", read_to_the_end), 200000);
    EXPECT_EQ(readData1(helpers::write_bytes(), "0", read_to_the_end), 0);

    signal(SIGPIPE, SIG_DFL);
    EXPECT_EQ(writeData1(helpers::read_bytes(), "10", write_until_it_fails), 0);
    EXPECT_FALSE(writer_blocked);
    EXPECT_GE(written_before_epipe, 0);
    EXPECT_FALSE(sigpipe_pending());

    // A SIGPIPE blocked by the caller is not left pending either.
    sigset_t pipe_only, old;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    sigprocmask(SIG_BLOCK, &pipe_only, &old);
    EXPECT_EQ(writeData1(helpers::read_bytes(), "10", write_until_it_fails), 0);
    EXPECT_GE(written_before_epipe, 0);
    EXPECT_FALSE(sigpipe_pending());
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

TEST(DataExchange, FailedStartWritesTraceThenTwoErrorLines)
{
    const char *missing = "/nonexistent-dir/program";
    const std::string expected_err = std::string(missing) + "\n" + qtest::enoent_line +
                                     qtest::enoent_line;
    reset_callbacks();
    auto got = run_captured([&] { return readData(missing, reader_seven); });
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.err, expected_err);
    EXPECT_EQ(callback_calls, 1);
    EXPECT_FALSE(callback_saw_data);

    reset_callbacks();
    got = run_captured([&] { return writeData1(missing, "x", writer_nothing); });
    EXPECT_EQ(got.result, 512);
    EXPECT_EQ(got.err, expected_err);
    EXPECT_EQ(callback_calls, 1);
}

// The path alone is the trace line, its control bytes shown as \xHH.
TEST(DataExchange, ControlBytesOfThePathAreEscapedInTheTrace)
{
    reset_callbacks();
    auto got = run_captured(
        [&] { return readData("/nonexistent-dir/x\nforged\x7f", reader_seven); });
    EXPECT_EQ(got.err, std::string("/nonexistent-dir/x\\x0aforged\\x7f\n") +
                           qtest::enoent_line + qtest::enoent_line);
}

// A null text is found in the child, even when the caller's errno is 0: one
// error line for EINVAL, no trace, no program, status 22, and the callback
// runs all the same.
TEST(DataExchange, NullTextFailsInTheChildWithEinval)
{
    const char *p = helpers::print_args();
    const struct {
        const char *what;
        std::function<int()> call;
        int expected;
    } cases[] = {
        {"readData path", [] { return readData(nullptr, reader_seven); }, 0},
        {"readData1 text", [p] { return readData1(p, nullptr, reader_seven); }, 0},
        {"readData2 text", [p] { return readData2(p, "x", nullptr, reader_seven); }, 0},
        {"readData3 text", [p] { return readData3(p, "x", "y", nullptr, reader_seven); }, 0},
        {"writeData path", [] { return writeData(nullptr, writer_nothing); }, 22 << 8},
        {"writeData1 text", [p] { return writeData1(p, nullptr, writer_nothing); }, 22 << 8},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        reset_callbacks();
        auto got = run_captured([&] {
            errno = 0;
            return c.call();
        });
        EXPECT_EQ(got.result, c.expected);
        EXPECT_EQ(got.err, qtest::einval_line);
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(callback_calls, 1);
    }
}

TEST(DataExchange, NullCallbackStartsNothing)
{
    auto got = run_captured([] {
        errno = 0;
        int r = readData(helpers::print_args(), nullptr);
        return r == 0 && errno == EINVAL;
    });
    EXPECT_TRUE(got.result);
    EXPECT_EQ(got.err, "");
    got = run_captured([] {
        errno = 0;
        int r = writeData1(helpers::print_args(), "x", nullptr);
        return r == -1 && errno == EINVAL;
    });
    EXPECT_TRUE(got.result);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.out, "");
}

// With one free descriptor left, pipe() fails: nothing starts, no callback.
TEST(DataExchange, NoPipeMeansNoCallbackAndNothingOpen)
{
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    std::set<int> before = qtest::open_fds();
    // valgrind keeps descriptors of its own above the limit it shows.
    int highest = 2;
    for (int fd : before) {
        if (rlim_t(fd) < old.rlim_cur)
            highest = fd;
    }
    struct rlimit low = old;
    low.rlim_cur = rlim_t(highest + 2);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    // Fill every free descriptor below the limit but one.
    std::vector<int> fillers;
    for (int fd; (fd = dup(0)) >= 0;)
        fillers.push_back(fd);
    ASSERT_FALSE(fillers.empty());
    close(fillers.back());
    fillers.pop_back();

    reset_callbacks();
    errno = 0;
    int read_result = readData(helpers::print_args(), reader_seven);
    int read_errno = errno;
    errno = 0;
    int write_result = writeData(helpers::print_args(), writer_nothing);
    int write_errno = errno;

    for (int fd : fillers)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(read_result, 0);
    EXPECT_EQ(read_errno, EMFILE);
    EXPECT_EQ(write_result, -1);
    EXPECT_EQ(write_errno, EMFILE);
    EXPECT_EQ(callback_calls, 0);
    EXPECT_EQ(qtest::open_fds(), before);
}

} // namespace

namespace {

bool caller_end_closes_on_exec = false;

int reader_checking_cloexec(int fd)
{
    caller_end_closes_on_exec = (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
    return 1;
}

// The caller's ends are close-on-exec while the call runs, so a program that
// another thread starts meanwhile does not inherit them; the exchange's own
// program gets both (see DescriptorNumbersWithOnlyStandardStreamsOpen).
TEST(DataExchange, CallersEndsCloseOnExec)
{
    qtest::fd_capture err(2);
    EXPECT_EQ(readData(helpers::exit_with(), reader_checking_cloexec), 0);
    err.restore();
    EXPECT_TRUE(caller_end_closes_on_exec);
}

} // namespace
