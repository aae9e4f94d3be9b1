// quillet.hpp's launches: the C function each call chooses, callables with
// captures (nested, from several threads at once, throwing, empty), the
// decoded results, and the timed reads of the callback's end.
#include <quillet.hpp>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <latch>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "launch_fixtures.h"
#include "test_support.h"

using namespace std::chrono_literals;
using qtest::helpers;
using qtest::run_captured;

namespace {

// Long enough for any program to start, even under valgrind.
constexpr auto patient = 10s;

// What print_args prints for argv.
std::string printed(const std::vector<std::string> &argv)
{
    std::string out;
    for (const std::string &arg : argv)
        out += arg + "\n";
    return out;
}

// The helpers' byte pattern: 'a' + i % 26.
std::string pattern(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = char('a' + i % 26);
    return s;
}

// Reads n bytes of what a program writes, patiently.
std::string read_n(quillet::pipe_end fd, std::size_t n)
{
    std::string got(n, '\0');
    got.resize(quillet::read_exactly(fd, got, patient).count);
    return got;
}

// Each arity reaches its own C function: the trace formats tell them apart.
TEST(CppRun, ChoosesTheCFunctionByTheNumberOfTexts)
{
    const std::string p = helpers::print_args();
    const std::string two = "two";
    const quillet::text four(strdup("four"));
    const struct {
        std::function<int()> run;
        std::string trace;
        std::vector<std::string> argv;
    } cases[] = {
        {[&] { return quillet::run(p); }, "exec: " + p, {p}},
        {[&] { return quillet::run(p, "one"); }, "exec: " + p + " one", {p, "one"}},
        {[&] { return quillet::run(p, "one", two); }, "exed " + p + " one two", {p, "one", "two"}},
        {[&] { return quillet::run(p, "one", two, "3"); },
         "exec " + p + " one two 3",
         {p, "one", "two", "3"}},
        {[&] { return quillet::run(p, "one", two, "3", four); },
         "exec: " + p + " one two 3 four",
         {p, "one", "two", "3", "four"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.trace);
        auto got = run_captured(c.run);
        EXPECT_EQ(got.result, 0);
        EXPECT_EQ(got.err, c.trace + "\n");
        EXPECT_EQ(got.out, printed(c.argv));
    }
}

TEST(CppRun, TakesPathsAndViews)
{
    const std::string args = "one two";
    auto got = run_captured([&] {
        return quillet::run(std::filesystem::path(helpers::print_args()), std::string_view(args).substr(0, 3));
    });
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.out, printed({helpers::print_args(), "one"}));
}

// run_status decodes by the rules of the execScript family, in which a
// program ended by signal S gives -(128 + S), as a shell's $? shows it.
TEST(CppRun, RunStatusDecodesTheResults)
{
    constexpr struct {
        int raw;
        bool succeeded;
        int status;
        int signal; // 0 for none
    } cases[] = {
        {0, true, 0, 0},        {-3, false, 3, 0},   {-128, false, 128, 0},
        {-137, false, 137, 9},  {-143, false, 143, 15}, {-255, false, 255, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.raw);
        const quillet::run_status s(c.raw);
        EXPECT_EQ(s.raw(), c.raw);
        EXPECT_EQ(s.succeeded(), c.succeeded);
        EXPECT_EQ(s.status(), c.status);
        EXPECT_EQ(s.signal().value_or(0), c.signal);
    }

    const quillet::run_status exited(quillet::run(helpers::exit_with(), "3"));
    EXPECT_EQ(exited.status(), 3);
    EXPECT_EQ(exited.signal(), std::nullopt);
    const quillet::run_status killed(quillet::run(helpers::kill_self(), std::to_string(SIGKILL)));
    EXPECT_FALSE(killed.succeeded());
    EXPECT_EQ(killed.raw(), -137);
    EXPECT_EQ(killed.signal(), SIGKILL);
}

TEST(CppRun, PassesTheOverlappingResultsOn)
{
    auto status_two = run_captured([] { return quillet::run(helpers::exit_with(), "2"); });
    EXPECT_EQ(status_two.result, -2);
    auto missing = run_captured([] { return quillet::run("/nonexistent/program"); });
    EXPECT_EQ(missing.result, -2);
    EXPECT_EQ(missing.err, "exec: /nonexistent/program\n" + qtest::enoent_line);
}

// Every member with a capturing callable: the command line it builds ends
// with the program's descriptor, and the callable is called once with the
// caller's end.
TEST(CppDataExchange, EachMemberCallsTheCapturingCallable)
{
    const std::string p = helpers::print_args();
    int calls = 0;
    int fd_seen = -1;
    auto reader = [&](quillet::pipe_end fd) {
        ++calls;
        fd_seen = fd.get();
        return 7;
    };
    auto writer = [&](quillet::pipe_end fd) {
        ++calls;
        fd_seen = fd.get();
    };
    auto status = [](quillet::result<quillet::wait_status> r) { return r ? r->raw() : -1; };
    const struct {
        const char *name;
        std::function<int()> call;
        std::vector<std::string> texts;
        int result;
    } cases[] = {
        {"readData", [&] { return quillet::read_data(p, reader); }, {}, 7},
        {"readData1", [&] { return quillet::read_data(p, "x", reader); }, {"x"}, 7},
        {"readData2", [&] { return quillet::read_data(p, "x", std::string("y z"), reader); }, {"x", "y z"}, 7},
        {"readData3", [&] { return quillet::read_data(p, "x", "", "z", reader); }, {"x", "", "z"}, 7},
        {"writeData", [&] { return status(quillet::write_data(p, writer)); }, {}, 0},
        {"writeData1", [&] { return status(quillet::write_data(p, "x", writer)); }, {"x"}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        calls = 0;
        auto got = run_captured(c.call);
        EXPECT_EQ(got.result, c.result);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(got.err, p + "\n");
        std::vector<std::string> argv = {p};
        argv.insert(argv.end(), c.texts.begin(), c.texts.end());
        const std::string want = printed(argv);
        ASSERT_EQ(got.out.substr(0, want.size()), want);
        // Then the program's end of the pipe, not the callable's.
        const std::string fd_text = got.out.substr(want.size());
        EXPECT_EQ(fd_text.find_first_not_of("0123456789"), fd_text.size() - 1) << fd_text;
        EXPECT_NE(std::atoi(fd_text.c_str()), fd_seen);
    }
}

int plain_reader(quillet::pipe_end fd) { return int(read_n(fd, 4).size()); }

// Plain functions are called as lambdas are; a null one starts nothing.
TEST(CppDataExchange, PlainFunctionsAndNullPointers)
{
    EXPECT_EQ(quillet::read_data(helpers::write_bytes(), "4", plain_reader), 4);
    EXPECT_EQ(quillet::read_data(helpers::write_bytes(), "4", [](quillet::pipe_end fd) { return plain_reader(fd) + 1; }), 5);

    int (*no_reader)(quillet::pipe_end) = nullptr;
    errno = 0;
    EXPECT_EQ(quillet::read_data(helpers::write_bytes(), "4", no_reader), 0);
    EXPECT_EQ(errno, EINVAL);
    void (*no_writer)(quillet::pipe_end) = nullptr;
    auto got = quillet::write_data(helpers::read_bytes(), no_writer);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), std::errc::invalid_argument);
}

// The launch is over when an exception of the callable arrives: no child is
// left to wait for and no descriptor of the call is open.
void expect_launch_over(const std::set<int> &fds_before)
{
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(qtest::open_fds(), fds_before);
}

int throwing_reader(quillet::pipe_end) { throw std::runtime_error("plain"); }

TEST(CppDataExchange, AnExceptionOfTheCallableComesAfterTheCall)
{
    std::string err = qtest::capture_stderr([&] {
        const std::set<int> fds = qtest::open_fds();
        EXPECT_THROW((void)quillet::read_data(helpers::write_bytes(), "4", [](quillet::pipe_end fd) -> int {
            read_n(fd, 4);
            throw std::runtime_error("reader");
        }),
                     std::runtime_error);
        expect_launch_over(fds);
        // A plain function that may throw takes the same way.
        EXPECT_THROW((void)quillet::read_data(helpers::write_bytes(), "4", throwing_reader), std::runtime_error);
        expect_launch_over(fds);
        EXPECT_THROW((void)quillet::write_data(helpers::exit_with(), "0", [](quillet::pipe_end) { throw 7; }), int);
        expect_launch_over(fds);

        // Thrown in an inner call, through the outer callable, to the outer
        // caller; the outer program still ends and is waited for.
        int outer_after = 0;
        try {
            (void)quillet::read_data(helpers::write_bytes(), "4", [&](quillet::pipe_end fd) {
                read_n(fd, 4);
                (void)quillet::read_data(helpers::write_bytes(), "2", [](quillet::pipe_end) -> int { throw std::logic_error("inner"); });
                return ++outer_after;
            });
            ADD_FAILURE() << "no exception";
        } catch (const std::logic_error &e) {
            EXPECT_STREQ(e.what(), "inner");
        }
        EXPECT_EQ(outer_after, 0);
        expect_launch_over(fds);
    });
    EXPECT_EQ(err, std::string(helpers::write_bytes()) + "\n" + helpers::write_bytes() + "\n" +
                       helpers::exit_with() + "\n" + helpers::write_bytes() + "\n" + helpers::write_bytes() + "\n");
}

// An empty callable is refused before a program starts: no trace line.
TEST(CppDataExchange, EmptyCallablesStartNothing)
{
    std::string err = qtest::capture_stderr([] {
        const std::function<int(quillet::pipe_end)> no_reader;
        errno = 0;
        EXPECT_EQ(quillet::read_data(helpers::write_bytes(), "4", no_reader), 0);
        EXPECT_EQ(errno, EINVAL);
        std::function<void(quillet::pipe_end)> no_writer;
        auto got = quillet::write_data(helpers::read_bytes(), "0", no_writer);
        EXPECT_EQ(got.error(), std::errc::invalid_argument);
    });
    EXPECT_EQ(err, "");
}

// One exchange inside another's callback, of another type and of the same
// type: each callable keeps its captures, before and after the inner call.
struct nesting_reader {
    int depth;
    std::vector<std::string> *log;

    int operator()(quillet::pipe_end fd) const
    {
        std::string mine = read_n(fd, 2);
        if (depth > 0) {
            int inner = quillet::read_data(helpers::write_bytes(), "4", nesting_reader{depth - 1, log});
            log->push_back("inner " + std::to_string(inner));
        }
        mine += read_n(fd, 2);
        log->push_back(std::to_string(depth) + " " + mine);
        return int(mine.size());
    }
};

TEST(CppDataExchange, NestedCallsReachTheirOwnCallables)
{
    std::vector<std::string> log;
    EXPECT_EQ(quillet::read_data(helpers::write_bytes(), "4", nesting_reader{2, &log}), 4);
    EXPECT_EQ(log, (std::vector<std::string>{"0 abcd", "inner 4", "1 abcd", "inner 4", "2 abcd"}));

    std::string outer_label = "outer";
    std::string outer_got;
    quillet::result<quillet::wait_status> written = std::error_code();
    int inner_got = 0;
    int result = quillet::read_data(helpers::write_bytes(), "6", [&](quillet::pipe_end fd) {
        outer_got = read_n(fd, 3);
        inner_got = quillet::read_data(helpers::write_bytes(), "5", [&](quillet::pipe_end inner_fd) {
            return int(read_n(inner_fd, 5).size()) * 10;
        });
        written = quillet::write_data(helpers::read_bytes(), "3/4", [&](quillet::pipe_end out_fd) {
            const quillet::bytes_written sent = quillet::write_all(out_fd, pattern(3), patient);
            EXPECT_TRUE(sent) << sent.error.message();
            EXPECT_EQ(sent.count, 3u);
        });
        outer_got += read_n(fd, 3);
        return int(outer_label.size());
    });
    EXPECT_EQ(result, 5);
    EXPECT_EQ(outer_got, "abcdef");
    EXPECT_EQ(inner_got, 50);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->exit_code(), 4);
}

// Threads launching at once, each with callables that capture its own
// state: a callable reached from another thread would count there, and
// return that thread's number. No program waits for the callable, so that
// a mix-up fails the counts instead of leaving a child waiting for ever.
TEST(CppDataExchange, ThreadsLaunchAtOnceWithTheirOwnCallables)
{
    constexpr int threads = 8;
    constexpr int launches = 6;
    constexpr std::size_t n = 4;
    const std::string count = std::to_string(n);
    std::latch start(threads);
    std::vector<int> reads(threads), writes(threads), failures(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int i = 0; i < launches; ++i) {
                int got = quillet::read_data(helpers::write_bytes(), count, [&](quillet::pipe_end fd) {
                    ++reads[std::size_t(t)];
                    return read_n(fd, n) == pattern(n) ? t + 100 : -1;
                });
                failures[std::size_t(t)] += got != t + 100;
                auto status = quillet::write_data(helpers::exit_with(), "0", [&](quillet::pipe_end fd) {
                    ++writes[std::size_t(t)];
                    const std::string bytes = pattern(n);
                    // The program may have ended already: EPIPE then.
                    failures[std::size_t(t)] +=
                        write(fd.get(), bytes.data(), n) != ssize_t(n) && errno != EPIPE;
                });
                failures[std::size_t(t)] += !status || status->raw() != 0;
            }
        });
    }
    for (auto &thread : pool)
        thread.join();
    for (std::size_t t = 0; t < threads; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        EXPECT_EQ(reads[t], launches);
        EXPECT_EQ(writes[t], launches);
        EXPECT_EQ(failures[t], 0);
    }
}

static_assert(!std::is_default_constructible_v<quillet::wait_status>);

TEST(CppWaitStatus, DecodesExitsAndSignals)
{
    auto quiet = [](quillet::pipe_end) {};
    auto exited = quillet::write_data(helpers::exit_with(), "3", quiet);
    ASSERT_TRUE(exited);
    EXPECT_TRUE(exited->exited());
    EXPECT_FALSE(exited->signaled());
    EXPECT_EQ(exited->exit_code(), 3);
    EXPECT_EQ(exited->raw(), 768);

    auto killed = quillet::write_data(helpers::kill_self(), std::to_string(SIGTERM), quiet);
    ASSERT_TRUE(killed);
    EXPECT_FALSE(killed->exited());
    EXPECT_TRUE(killed->signaled());
    EXPECT_EQ(killed->signal(), SIGTERM);

    // The C results that overlap stay as they are: a program not found ends
    // with status 2, a null text with 22.
    std::string err = qtest::capture_stderr([&] {
        auto missing = quillet::write_data("/nonexistent/program", quiet);
        ASSERT_TRUE(missing);
        EXPECT_TRUE(missing->exited());
        EXPECT_EQ(missing->exit_code(), 2);
        auto null_text = quillet::write_data(helpers::read_bytes(), static_cast<const char *>(nullptr), quiet);
        ASSERT_TRUE(null_text);
        EXPECT_EQ(null_text->exit_code(), 22);
    });
    EXPECT_NE(err.find(qtest::enoent_line), std::string::npos) << err;
}

// With SIGCHLD ignored no wait status exists: writeData() gives -1 and errno
// ECHILD.
TEST(CppWaitStatus, NoStatusIsAnError)
{
    qtest::scoped_signal ignore(SIGCHLD, SIG_IGN);
    auto got = quillet::write_data(helpers::read_bytes(), "0", [](quillet::pipe_end) {});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), std::error_code(ECHILD, std::system_category()));
    EXPECT_THROW((void)got.value(), std::system_error);
}

// write_bytes writes its 3 bytes in one write(): once the end is readable,
// all 3 are there, and no more will come.
void wait_for_data(quillet::pipe_end fd)
{
    pollfd p{fd.get(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
}

TEST(CppTimedRead, ReadExactlyGivesUpOnAProgramThatWritesTooLittle)
{
    quillet::bytes_read got;
    std::string buffer(6, '\0');
    EXPECT_EQ(quillet::read_data(helpers::write_bytes(), "3", [&](quillet::pipe_end fd) {
        wait_for_data(fd);
        got = quillet::read_exactly(fd, buffer, 10s);
        return 1;
    }), 1);
    EXPECT_EQ(got.count, 3u);
    // The program has ended: its end of the pipe is closed.
    EXPECT_EQ(got.error, std::errc::no_message_available);
    EXPECT_EQ(buffer.substr(0, 3), "abc");
}

TEST(CppTimedRead, TimedReaderGivesUpOnAProgramThatWritesTooLittle)
{
    quillet::result<std::string_view> line = std::string_view();
    quillet::bytes_read rest;
    char buffer[4];
    EXPECT_EQ(quillet::read_data(helpers::write_bytes(), "3", [&](quillet::pipe_end fd) {
        wait_for_data(fd);
        quillet::timed_reader in(fd, 10s);
        line = in.read_line();
        rest = in.read_exactly(buffer);
        return 1;
    }), 1);
    EXPECT_EQ(line.error(), std::errc::no_message_available);
    // What came of the line stays in the reader for the next read.
    EXPECT_EQ(rest.count, 3u);
    EXPECT_EQ(rest.error, std::errc::no_message_available);
    EXPECT_EQ(std::string_view(buffer, 3), "abc");
}

// A pipe of the test's own: the reader's buffering, line by line.
class CppTimedReader : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(pipe(ends_), 0); }
    void TearDown() override
    {
        close(ends_[0]);
        if (ends_[1] >= 0)
            close(ends_[1]);
    }

    void send(const std::string &bytes)
    {
        ASSERT_EQ(write(ends_[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }

    std::string next_line(quillet::timed_reader &in)
    {
        auto got = in.read_line();
        return got ? std::string(*got) : "error: " + got.error().message();
    }

    int ends_[2] = {-1, -1};
};

TEST_F(CppTimedReader, LinesThenBytesThroughOneBuffer)
{
    quillet::timed_reader in{quillet::pipe_end(ends_[0]), 0ms};
    send("one\ntwo\r\n\n3\nabcdefth");
    EXPECT_EQ(next_line(in), "one");
    EXPECT_EQ(next_line(in), "two\r");
    EXPECT_EQ(next_line(in), "");
    EXPECT_EQ(next_line(in), "3");
    // The bytes read ahead come first, then those still in the pipe.
    char bytes[3];
    auto got = in.read_exactly(bytes);
    EXPECT_EQ(got.count, 3u);
    EXPECT_FALSE(got.error);
    EXPECT_EQ(std::string_view(bytes, 3), "abc");
    got = in.read_exactly(bytes);
    EXPECT_EQ(std::string_view(bytes, got.count), "def");
    // A line in two parts: the first part waits in the reader.
    EXPECT_EQ(in.read_line().error(), std::errc::timed_out);
    send("ree\n");
    EXPECT_EQ(next_line(in), "three");
}

// A line too long gives EMSGSIZE once, and the rest of it is skipped, in
// as many reads as it takes.
TEST_F(CppTimedReader, TooLongLinesAndTheEndOfFile)
{
    quillet::timed_reader in{quillet::pipe_end(ends_[0]), 0ms};
    const std::string longest(quillet::timed_reader::capacity - 1, 'x');
    send(longest + "\n" + std::string(quillet::timed_reader::capacity, 'y') + "z\nnext\n");
    EXPECT_EQ(next_line(in), longest);
    EXPECT_EQ(in.read_line().error(), std::errc::message_size);
    EXPECT_EQ(next_line(in), "next");

    const std::string much_too_long(3 * quillet::timed_reader::capacity + 10, 'w');
    send(much_too_long.substr(0, 5000));
    EXPECT_EQ(in.read_line().error(), std::errc::message_size);
    EXPECT_EQ(in.read_line().error(), std::errc::timed_out);
    send(much_too_long.substr(5000) + "\nafter\nlast");
    EXPECT_EQ(next_line(in), "after");
    close(ends_[1]);
    ends_[1] = -1;
    EXPECT_EQ(in.read_line().error(), std::errc::no_message_available);
    char bytes[8];
    auto got = in.read_exactly(bytes);
    EXPECT_EQ(std::string_view(bytes, got.count), "last");
    EXPECT_EQ(got.error, std::errc::no_message_available);
}

TEST_F(CppTimedReader, ReadAllReadsToTheEndOfFile)
{
    quillet::timed_reader in{quillet::pipe_end(ends_[0]), 0ms};
    send("first\nsecond");
    EXPECT_EQ(next_line(in), "first");
    std::string all = "kept:";
    EXPECT_EQ(in.read_all(all).error(), std::errc::timed_out);
    EXPECT_EQ(all, "kept:second");
    send(" and more");
    close(ends_[1]);
    ends_[1] = -1;
    EXPECT_TRUE(in.read_all(all));
    EXPECT_EQ(all, "kept:second and more");
}

// The pipe ends once the program has: the parent keeps no copy of the
// program's end.
TEST(CppTimedRead, ReadAllEndsWithTheProgram)
{
    std::string all;
    quillet::result<void> read;
    EXPECT_EQ(quillet::read_data(helpers::write_bytes(), "100000", [&](quillet::pipe_end fd) {
        read = quillet::read_all(fd, all, patient);
        return 1;
    }), 1);
    EXPECT_TRUE(read) << read.error().message();
    EXPECT_EQ(all, pattern(100000));
}

} // namespace
