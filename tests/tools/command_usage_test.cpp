// Usage errors, --help and --version of the quillet command.
#include "run_command.h"

#include <quillet.h>

#include <gtest/gtest.h>

using qtest::run_quillet;

namespace {

struct usage_case {
    std::vector<std::string> args;
    std::string message; // the start of the one-line message
};

// gtest would print the record's bytes, padding included.
void PrintTo(const usage_case &c, std::ostream *os)
{
    *os << "quillet";
    for (const std::string &a : c.args)
        *os << " '" << a << "'";
}

class UsageError : public ::testing::TestWithParam<usage_case> {};

TEST_P(UsageError, PrintsOneLineAndTheUsageToStderrAndExits2)
{
    const usage_case &c = GetParam();
    auto r = run_quillet(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    std::size_t nl = r.err.find('\n');
    ASSERT_NE(nl, std::string::npos) << r.err;
    EXPECT_EQ(r.err.substr(0, c.message.size()), c.message) << r.err;
    EXPECT_EQ(r.err.compare(nl + 1, 23, "usage: quillet get [--f"), 0) << r.err;
    EXPECT_NE(r.err.find("       quillet watch [--interval SECONDS] FILE... "
                         "[-- COMMAND [ARG...]]\n"),
              std::string::npos)
        << r.err;
}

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
    {{"watch", "f", "--", "c", "1", "2", "3", "4", "5"}, "quillet watch: at most 4 arguments for COMMAND, not 5"},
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
        EXPECT_EQ(r.out.rfind("usage: quillet get [--fallback FILE] FILE KEY\n", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("\nexit status: 0 done; 1 failed"), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
    }
}

TEST(Help, ToAFullStdoutExits1WithAMessage)
{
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
    EXPECT_EQ(r.out, std::string("quillet ") + QUILLET_VERSION_STRING + "\n");
    EXPECT_EQ(r.err, "");
}

} // namespace
