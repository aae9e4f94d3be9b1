// quillet path and run, with scripts in a temporary directory.
#include "run_command.h"
#include "test_support.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>

using qtest::run_quillet;

namespace {

class Scripts : public qtest::TempDir {
protected:
    void SetUp() override
    {
        TempDir::SetUp();
        conf_ = write_file("tools.conf", "scriptdir = " + path("bin") + "\n");
        ASSERT_EQ(::mkdir(path("bin").c_str(), 0755), 0);
    }

    // A shell script bin/name with the given mode.
    std::string script(const std::string &name, const std::string &body, mode_t mode = 0755)
    {
        std::string p = write_file("bin/" + name, "#!/bin/sh\n" + body + "\n");
        EXPECT_EQ(::chmod(p.c_str(), mode), 0);
        return p;
    }

    std::string conf_;
};

TEST_F(Scripts, PathJoinsTheScriptdirAndTheName)
{
    auto r = run_quillet({"path", "--conf", conf_, "backup"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, path("bin") + "/backup\n");
    EXPECT_EQ(r.err, "");

    r = run_quillet({"path", "backup"});
    EXPECT_EQ(r.out, "./scripts//backup\n");
    r = run_quillet({"path", "--conf", write_file("other.conf", "name = x\n"), "backup"});
    EXPECT_EQ(r.out, "./scripts//backup\n");
}

TEST_F(Scripts, PathWithASettingsFileThatCannotBeReadFails)
{
    auto r = run_quillet({"path", "--conf", path("missing.conf"), "backup"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(path("missing.conf")), std::string::npos) << r.err;
}

TEST_F(Scripts, RunPassesTheArgumentsAndTheTraceLineShowsThem)
{
    std::string p = script("show", "printf '%s|' \"$0\" \"$@\"; echo");
    struct {
        std::vector<std::string> args;
        std::string out, trace;
    } cases[] = {
        {{}, p + "|\n", "exec: " + p + "\n"},
        {{"a"}, p + "|a|\n", "exec: " + p + " a\n"},
        {{"a", "b c"}, p + "|a|b c|\n", "exed " + p + " a b c\n"},
        {{"1", "", "3"}, p + "|1||3|\n", "exec " + p + " 1  3\n"},
        {{"1", "2", "3", "-4"}, p + "|1|2|3|-4|\n", "exec: " + p + " 1 2 3 -4\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args{"run", "--conf", conf_, "show"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        auto r = run_quillet(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.trace);
    }
}

TEST_F(Scripts, RunExitsWithTheScriptsStatus)
{
    // 2 and 13 are also the errno values of a start that failed: a script
    // that ran and exited with them keeps its status.
    for (int status : {0, 1, 2, 3, 13, 126, 127, 255}) {
        script("exit" + std::to_string(status), "exit " + std::to_string(status));
        auto r = run_quillet({"run", "--conf", conf_, "exit" + std::to_string(status)});
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(r.err, "exec: " + path("bin") + "/exit" + std::to_string(status) + "\n");
    }
}

TEST_F(Scripts, RunExits127ForAScriptNotFoundAnd126ForOneNotExecutable)
{
    std::string missing = path("bin") + "/missing";
    auto r = run_quillet({"run", "--conf", conf_, "missing"});
    EXPECT_EQ(r.status, 127);
    EXPECT_EQ(r.out, "");
    // The trace line and the child's error line, once: no message of the
    // command's own says it again.
    EXPECT_EQ(r.err, "exec: " + missing + "\nNo such file or directory: No such file or directory\n");

    std::string plain = script("plain", "exit 0", 0644);
    r = run_quillet({"run", "--conf", conf_, "plain"});
    EXPECT_EQ(r.status, 126);
    EXPECT_EQ(r.err, "exec: " + plain + "\nPermission denied: Permission denied\n");

    r = run_quillet({"run", "--conf", conf_, "."});
    EXPECT_EQ(r.status, 126) << r.err;
}

// How the script ended, told as a shell tells it; none of these is guessed
// from the file after the fact.
TEST_F(Scripts, RunExitsAsAShellDoes)
{
    const std::string p = path("bin");
    struct {
        const char *name, *body;
        int status;
        std::string err; // after the trace line
    } cases[] = {
        // The script exists, its interpreter does not.
        {"no_interpreter", "#!/no/such/interpreter\n", 127,
         "No such file or directory: No such file or directory\n"},
        // Gone when the run ends: its status is still its own.
        {"self_deleting", "#!/bin/sh\nrm -- \"$0\"\nexit 2\n", 2, ""},
        {"killed", "#!/bin/sh\nkill -KILL $$\n", 128 + SIGKILL, ""},
        {"terminated", "#!/bin/sh\nkill -TERM $$\n", 128 + SIGTERM, ""},
    };
    for (const auto &c : cases) {
        std::string file = write_file("bin/" + std::string(c.name), c.body);
        ASSERT_EQ(::chmod(file.c_str(), 0755), 0);
        auto r = run_quillet({"run", "--conf", conf_, c.name});
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.err, "exec: " + file + "\n" + c.err) << c.name;
    }
}

// No child can be made under the process limit: nothing ran, and run says
// so with 125 (not as a status the script could have given).
TEST_F(Scripts, RunExits125WhenNoProcessCanBeStarted)
{
    // The user of the run reads the settings and the script.
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(conf_.c_str(), 0644), 0);
    std::string p = script("ok", "exit 0");
    // The leak checker of sanitizer builds needs a thread at the exit,
    // which the limit refuses.
    auto r = run_quillet({"run", "--conf", conf_, "ok"},
                         qtest::child_setup{"", true, true, {"LSAN_OPTIONS=detect_leaks=0"}});
    EXPECT_EQ(r.status, 125);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "quillet run: cannot run " + p + ": Resource temporarily unavailable\n");
}

TEST_F(Scripts, RunFindsDefaultScriptsBelowTheCurrentDirectory)
{
    ASSERT_EQ(::mkdir(path("scripts").c_str(), 0755), 0);
    std::string p = write_file("scripts/hello", "#!/bin/sh\necho hello \"$1\"\n");
    ASSERT_EQ(::chmod(p.c_str(), 0755), 0);
    auto r = run_quillet({"run", "hello", "you"}, dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "hello you\n");
    EXPECT_EQ(r.err, "exec: ./scripts//hello you\n");
}

TEST_F(Scripts, RunExits125WhenTheSettingsCannotBeRead)
{
    auto r = run_quillet({"run", "--conf", path("missing.conf"), "show"});
    EXPECT_EQ(r.status, 125);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "quillet run: cannot read " + path("missing.conf") +
                         ": No such file or directory\n");
}

} // namespace
