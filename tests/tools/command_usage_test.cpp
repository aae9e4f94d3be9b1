// Usage errors, --help and --version of the quillet command.
#include "run_command.h"

#include <quillet.h>

#include <algorithm>

#include <gtest/gtest.h>

using qtest::run_quillet;

namespace {

// One row of the table of failing runs: args is what follows the program name, and message is
// compared only over its own length, so a row may leave the tail of a long message unpinned.
struct usage_case {
    std::vector<std::string> args;
    std::string message; // the start of the one-line message
};

// The usage lines that --help gives, one per subcommand, without the
// indent.
std::vector<std::string> help_usage_lines()
{
    // "usage: " and the indent of the lines after it are both 7 characters wide, so one offset
    // serves both; the first line that starts in neither way ends the list. With "usage: quillet
    // get [--fallback FILE] FILE KEY" first, at is 0 and nl is 45: the 38 characters from 7 on are
    // kept, and the next round starts at 46.
    auto r = run_quillet({"--help"});
    std::vector<std::string> lines;
    for (std::size_t at = 0;
         r.out.compare(at, 7, "usage: ") == 0 || r.out.compare(at, 7, "       ") == 0;) {
        const std::size_t nl = r.out.find('\n', at);
        lines.push_back(r.out.substr(at + 7, nl - at - 7));
        at = nl + 1;
    }
    return lines;
}

// gtest would print the record's bytes, padding included.
void PrintTo(const usage_case &c, std::ostream *os)
{
    *os << "quillet";
    // The quotes keep an empty argument or a leading space visible in a failure: the row {"unset",
    // "f", ""} prints as quillet 'unset' 'f' ''.
    for (const std::string &a : c.args)
        *os << " '" << a << "'";
}

class UsageError : public ::testing::TestWithParam<usage_case> {};

// The message, then the one usage line of the subcommand, as --help gives
// it, and where --help tells the rest; a command's own usage line before any
// subcommand.
TEST_P(UsageError, PrintsOneLineAndTheUsageLineToStderrAndExits2)
{
    // Static, so that --help runs once in the process, at the first case, and not again for each
    // row.
    static const std::vector<std::string> usage_lines = help_usage_lines();
    const usage_case &c = GetParam();
    auto r = run_quillet(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    std::size_t nl = r.err.find('\n');
    // This has to stop the test: with nl at npos, nl + 1 wraps to 0 and rest would be the whole
    // text, message included.
    ASSERT_NE(nl, std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(0, c.message.size()), c.message) << r.err;
    const std::string rest = r.err.substr(nl + 1);
    const std::string pointer = "Run 'quillet --help' for the rest.\n";
    // Must hold before the subtraction below: "usage: " has no line feed, so the two matched parts
    // cannot overlap and the length cannot drop under zero.
    ASSERT_TRUE(rest.starts_with("usage: ") && rest.ends_with("\n" + pointer)) << r.err;
    // Takes off the 7 characters of "usage: ", the pointer and the line feed before it. For the 24
    // characters of "quillet COMMAND [ARG...]" rest has 7 + 24 + 1 + 35 = 67, which leaves 24.
    // Were there a second usage line, it would stay in line and fail both comparisons below.
    const std::string line = rest.substr(7, rest.size() - 7 - pointer.size() - 1);
    // The colon right after the name marks an error found before any subcommand; "quillet get: "
    // has a space there and takes the other branch. The row without arguments has such a message,
    // so args[0] below always exists.
    if (c.message.starts_with("quillet: ")) {
        EXPECT_EQ(line, "quillet COMMAND [ARG...]");
    } else {
        EXPECT_NE(std::ranges::find(usage_lines, line), usage_lines.end()) << line;
        // Being some line of --help is not enough, it must be this subcommand's; the space at the
        // end keeps a longer name with the same start from passing.
        EXPECT_TRUE(line.starts_with("quillet " + c.args[0] + " ")) << line;
    }
}

// The interval rows 0.0009 and 31536001 lie just outside the accepted range, whose ends 0.001 and
// 31536000 the watch tests use. After "--" an option's name is an operand, so "get -- --fallback"
// has its FILE and lacks KEY. An option cut short is reported by its full name, as "--re=yes"
// shows.
const usage_case usage_cases[] = {
    {{}, "quillet: missing command"},
    {{"frob"}, "quillet: unknown command 'frob'"},
    {{"--frob"}, "quillet: unknown option '--frob'"},
    {{"get", "f"}, "quillet get: missing KEY"},
    {{"get", "f", "k", "x"}, "quillet get: unexpected argument 'x'"},
    // getopt_long()'s own messages, after the subcommand's name.
    {{"get", "--nope", "f", "k"}, "quillet get: unrecognized option '--nope'"},
    {{"get", "-f", "f", "k"}, "quillet get: invalid option -- 'f'"},
    {{"get", "--fallback"}, "quillet get: option '--fallback' requires an argument"},
    {{"get", "--", "--fallback"}, "quillet get: missing KEY"},
    {{"list"}, "quillet list: missing FILE"},
    {{"set", "f", "k"}, "quillet set: missing VALUE"},
    {{"set", "--force=yes", "f", "k", "v"}, "quillet set: option '--force' doesn't allow an argument"},
    {{"set", "f", "", "v"}, "quillet set: KEY is empty"},
    {{"unset", "f"}, "quillet unset: missing KEY"},
    {{"unset", "--rewrite", "f", "k"}, "quillet unset: unrecognized option '--rewrite'"},
    {{"unset", "f", "", }, "quillet unset: KEY is empty"},
    {{"path"}, "quillet path: missing NAME"},
    {{"path", "a", "b"}, "quillet path: unexpected argument 'b'"},
    {{"run"}, "quillet run: missing NAME"},
    {{"run", "t", "1", "2", "3", "4", "5"}, "quillet run: at most 4 arguments for the script, not 5"},
    {{"watch"}, "quillet watch: missing FILE"},
    {{"watch", "--", "--", "echo"}, "quillet watch: missing FILE"},
    {{"watch", "f", "--"}, "quillet watch: missing COMMAND after '--'"},
    {{"watch", "--interval", "0", "f"}, "quillet watch: invalid interval '0'"},
    {{"watch", "--interval=1s", "f"}, "quillet watch: invalid interval '1s'"},
    {{"watch", "--interval", "-1", "f"}, "quillet watch: invalid interval '-1'"},
    // Decimal numbers only: no other base, exponent, sign or word.
    {{"watch", "--interval", "0x10", "f"}, "quillet watch: invalid interval '0x10'"},
    {{"watch", "--interval", "1e3", "f"}, "quillet watch: invalid interval '1e3'"},
    {{"watch", "--interval", "+1", "f"}, "quillet watch: invalid interval '+1'"},
    {{"watch", "--interval", "inf", "f"}, "quillet watch: invalid interval 'inf'"},
    {{"watch", "--interval", " 1", "f"}, "quillet watch: invalid interval ' 1'"},
    {{"watch", "--interval", ".", "f"}, "quillet watch: invalid interval '.'"},
    {{"watch", "--interval", "1.2.3", "f"}, "quillet watch: invalid interval '1.2.3'"},
    {{"watch", "--interval", "", "f"}, "quillet watch: invalid interval ''"},
    {{"watch", "--interval", "0.0009", "f"}, "quillet watch: invalid interval '0.0009'"},
    {{"watch", "--interval", "31536001", "f"}, "quillet watch: invalid interval '31536001'"},
    {{"check"}, "quillet check: missing FILE"},
    {{"check", "a", "b"}, "quillet check: unexpected argument 'b'"},
    {{"check", "--fallback", "a", "b"}, "quillet check: unrecognized option '--fallback'"},
    {{"check", "-qx", "a"}, "quillet check: invalid option -- 'x'"},
    {{"set", "--re=yes", "f", "k", "v"}, "quillet set: option '--rewrite' doesn't allow an argument"},
    {{"--version", "extra"}, "quillet: unexpected argument 'extra'"},
};

// Each row becomes a test named by its index in the table, so a row put in the middle renames
// those after it.
INSTANTIATE_TEST_SUITE_P(Command, UsageError, ::testing::ValuesIn(usage_cases));

// Every way of asking for help, alone or after a subcommand.
const std::vector<std::string> help_requests[] = {
    {"--help"},       {"-h"},       {"help"},         {"help", "set"},
    {"get", "--help"}, {"list", "-h"}, {"set", "--help"}, {"check", "-h"},
    {"path", "--help"}, {"run", "-h"}, {"watch", "--help", "f"}, {"unset", "--he"},
};

TEST(Help, PrintsTheUsageAndTheExitStatusesToStdoutAndExits0)
{
    for (const auto &args : help_requests) {
        auto r = run_quillet(args);
        EXPECT_EQ(r.status, 0) << args[0];
        // rfind() from position 0 can match only there, which makes this a test of the prefix. It
        // is the same for every request: help after a subcommand prints the whole text too.
        EXPECT_EQ(r.out.rfind("usage: quillet get [--fallback FILE] FILE KEY\n", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("\nexit status: 0 done; 1 failed"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

TEST(Help, ToAFullStdoutExits1WithAMessage)
{
    // Opening /dev/full works and each write to it fails with ENOSPC, so the error shows only if
    // the command checks its output.
    for (const auto &args : help_requests) {
        auto r = qtest::run_quillet_to(args, "/dev/full");
        EXPECT_EQ(r.status, 1) << args[0] << " " << (args.size() > 1 ? args[1] : "");
        EXPECT_NE(r.err.find(": cannot write the output: No space left on device\n"),
                  std::string::npos)
            << r.err;
    }
    auto r = qtest::run_quillet_to({"--version"}, "/dev/full");
    EXPECT_EQ(r.status, 1);
}

TEST(Version, PrintsTheNameAndVersion)
{
    auto r = run_quillet({"--version"});
    EXPECT_EQ(r.status, 0);
    // The whole output is compared with the header's version, so a new version needs no change
    // here.
    EXPECT_EQ(r.out, std::string("quillet ") + QUILLET_VERSION_STRING + "\n");
    EXPECT_EQ(r.err, "");
}

} // namespace
