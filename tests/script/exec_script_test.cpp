// The execScript family: trace lines, command lines and results.
#include <quillet.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "launch_fixtures.h"
#include "test_support.h"

using qtest::helpers;
using qtest::run_captured;

namespace {

// Calls the member with as many of args as it takes.
using member_call = std::function<int(const char *path, const std::vector<const char *> &args)>;

// One row for each member of the family, so that the tests can run the same checks over members
// whose signatures differ.
struct Member {
    const char *name;
    // Counts the texts after the path. It bounds the expected words and lines below, and the
    // positions where a null is tried.
    std::size_t arity;
    const char *trace_head; // the trace line up to the path
    // Indexes args without a check, so the vector must hold at least arity entries; surplus ones
    // are ignored.
    member_call call;
};

// The tests that loop over this table pass four texts, so a row with a higher arity needs longer
// args vectors there.
const Member members[] = {
    {"execScript", 0, "exec: ", [](const char *p, const auto &) { return execScript(p); }},
    {"execScript1", 1, "exec: ", [](const char *p, const auto &a) { return execScript1(p, a[0]); }},
    {"execScript2", 2, "exed ",
     [](const char *p, const auto &a) { return execScript2(p, a[0], a[1]); }},
    {"execScript3", 3, "exec ",
     [](const char *p, const auto &a) { return execScript3(p, a[0], a[1], a[2]); }},
    {"execScript4", 4, "exec: ",
     [](const char *p, const auto &a) { return execScript4(p, a[0], a[1], a[2], a[3]); }},
};

TEST(ExecScript, EachMemberWritesItsTraceAndPassesItsArguments)
{
    const std::vector<const char *> args = {"one", "two", "three", "four"};
    for (const Member &m : members) {
        SCOPED_TRACE(m.name);
        auto got = run_captured([&] { return m.call(helpers::print_args(), args); });
        std::string trace = std::string(m.trace_head) + helpers::print_args();
        std::string lines = std::string(helpers::print_args()) + "\n";
        // For execScript1 this gives a trace ending in the path and "one", and two output lines:
        // the path as argument 0, then "one".
        for (std::size_t i = 0; i < m.arity; ++i) {
            trace += std::string(" ") + args[i];
            lines += std::string(args[i]) + "\n";
        }
        EXPECT_EQ(got.result, 0);
        EXPECT_EQ(got.err, trace + "\n");
        EXPECT_EQ(got.out, lines);
    }
}

// A text from a user cannot forge a line of the log: its control bytes show
// as \xHH, every other byte (the backslash, bytes from 0x80 up) as it is,
// and the program still gets the text unchanged.
TEST(ExecScript, ControlBytesOfATextAreEscapedInTheTraceOnly)
{
    // The cases cover the edges of the escaped range: 0x1f and 0x7f are escaped, while the space
    // (0x20) and ~ (0x7e) stay.
    const struct {
        const char *text;
        const char *shown;
    } cases[] = {
        {"x\nexec: /bin/rm -rf /", "x\\x0aexec: /bin/rm -rf /"},
        {"\r\t\x01\x1f", "\\x0d\\x09\\x01\\x1f"},
        {"del\x7f", "del\\x7f"},
        {"back\\slash \x80\xff ~", "back\\slash \x80\xff ~"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        auto got = run_captured([&] { return execScript1(helpers::print_args(), c.text); });
        EXPECT_EQ(got.result, 0);
        EXPECT_EQ(got.err, std::string("exec: ") + helpers::print_args() + " " + c.shown + "\n");
        // Compared as one string, not line by line, because the first text holds a line feed and
        // so prints as two lines.
        EXPECT_EQ(got.out, std::string(helpers::print_args()) + "\n" + c.text + "\n");
    }
}

TEST(ExecScript, NullInAnyPositionStartsNothing)
{
    for (const Member &m : members) {
        // Position 0 is the path and 1 to arity are the texts, hence the inclusive bound:
        // execScript gets one round, execScript4 five.
        for (std::size_t null_at = 0; null_at <= m.arity; ++null_at) {
            SCOPED_TRACE(std::string(m.name) + " null at " + std::to_string(null_at));
            // Built anew each round, so that a null from the round before does not stay in place.
            std::vector<const char *> args = {"a", "b", "c", "d"};
            const char *path = helpers::print_args();
            if (null_at == 0)
                path = nullptr;
            else
                args[null_at - 1] = nullptr;
            int errno_after = 0;
            auto got = run_captured([&] {
                // EDOM is a marker: the refusal must show only in the result, -22 (EINVAL
                // negated), and leave the caller's errno alone.
                errno = EDOM;
                int r = m.call(path, args);
                // Read right after the call, before anything else in the capture can change errno.
                errno_after = errno;
                return r;
            });
            EXPECT_EQ(got.result, -22);
            EXPECT_EQ(errno_after, EDOM);
            EXPECT_EQ(got.err, "");
            EXPECT_EQ(got.out, "");
        }
    }
}

TEST(ExecScript, ExitStatusComesBackNegated)
{
    const struct {
        const char *status;
        int expected;
    } cases[] = {{"0", 0}, {"1", -1}, {"3", -3}, {"255", -255},
                 // The same values as a failed start and as a null argument.
                 {"2", -2}, {"22", -22}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.status);
        auto got = run_captured([&] { return execScript1(helpers::exit_with(), c.status); });
        EXPECT_EQ(got.result, c.expected);
        // A trace line with no error line after it is what tells an exit status of 2 or 22 from a
        // failed start, which adds an error line, or a null argument, which writes nothing.
        EXPECT_EQ(got.err, std::string("exec: ") + helpers::exit_with() + " " + c.status + "\n");
    }
}

// A killed program must not read as success: signal N gives -(128 + N), as
// a shell's $? shows 128 + N.
TEST(ExecScript, ProgramEndedBySignalGivesMinus128PlusItsNumber)
{
    // Signal 9 gives -(128 + 9) = -137. Had the program outlived its signal, kill_self would exit
    // with 99 and the result would be -99. Only the first entry names std::pair; the list's type
    // is deduced from it.
    for (auto [sig, expected] : {std::pair{"9", -137}, {"15", -143}, {"6", -134}}) {
        SCOPED_TRACE(sig);
        auto got = run_captured([&] { return execScript1(helpers::kill_self(), sig); });
        EXPECT_EQ(got.result, expected);
    }
}

TEST(ExecScript, BareNameIsSearchedInPathAndPassedUnchanged)
{
    // The first directory does not exist, so the search has to go on to the second to find the
    // program.
    qtest::scoped_env path("PATH", std::string("/nonexistent-dir:") + helpers::dir());
    auto got = run_captured([] { return execScript1("print_args", "x"); });
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.err, "exec: print_args x\n");
    EXPECT_EQ(got.out, "print_args\nx\n");
}

TEST(ExecScript, EmptyAndBlankArgumentsArriveWhole)
{
    auto got = run_captured([] { return execScript3(helpers::print_args(), "", "a b", " "); });
    EXPECT_EQ(got.result, 0);
    // The trace joins with single spaces: the empty text leaves two spaces before "a b", and the
    // blank one leaves two at the end. Only the program's output shows where each argument starts
    // and stops.
    EXPECT_EQ(got.err, std::string("exec ") + helpers::print_args() + "  a b  \n");
    EXPECT_EQ(got.out, std::string(helpers::print_args()) + "\n\na b\n \n");
}

TEST(ExecScript, DoubledSlashPathRunsUnchanged)
{
    // The system takes "//" as "/", so the program starts either way; the checks are that neither
    // the trace nor argument 0 has been tidied.
    std::string path = std::string(helpers::dir()) + "//print_args";
    auto got = run_captured([&] { return execScript(path.c_str()); });
    EXPECT_EQ(got.result, 0);
    EXPECT_EQ(got.err, "exec: " + path + "\n");
    EXPECT_EQ(got.out, path + "\n");
}

// A suite name of its own, since GoogleTest does not let TEST and TEST_F share one.
class ExecScriptStart : public qtest::TempDir {};

TEST_F(ExecScriptStart, FailedStartWritesErrorLineAndReturnsErrno)
{
    std::string not_executable = write_file("plain", "#!/bin/sh\nexit 0\n");
    // With no execute bit set the start fails with EACCES (13), even for root and although the
    // content is a valid script.
    ASSERT_EQ(chmod(not_executable.c_str(), 0644), 0);
    const struct {
        std::string path;
        int expected;
        std::string line;
    } cases[] = {
        {path("missing"), -2, qtest::enoent_line},
        {not_executable, -13, qtest::eacces_line},
        {"", -2, qtest::enoent_line},
        {"no-such-program-anywhere", -2, qtest::enoent_line},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        auto got = run_captured([&] { return execScript(c.path.c_str()); });
        EXPECT_EQ(got.result, c.expected);
        // The trace comes before the error line, so it is written even for a program that never
        // starts; for the empty path it is "exec: " alone.
        EXPECT_EQ(got.err, "exec: " + c.path + "\n" + c.line);
        EXPECT_EQ(got.out, "");
    }
}

TEST_F(ExecScriptStart, ScriptWithoutInterpreterLineRunsThroughTheShell)
{
    // As execlp() does: a file the kernel cannot start is handed to /bin/sh.
    std::string script = write_file("script", "exit 7\n");
    // The execute bit is needed to reach the shell at all; without it the result would be -13, as
    // in the test above.
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    auto got = run_captured([&] { return execScript(script.c_str()); });
    // The 7 comes from the script's own text, so -7 shows that the shell really ran it.
    EXPECT_EQ(got.result, -7);
}

} // namespace
