// quillet get, list and set on configuration files in a temporary directory.
#include "run_command.h"
#include "test_support.h"
#include "worked_example.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <thread>
#include <vector>

using qtest::read_file;
using qtest::run_quillet;

namespace {

using qtest::worked_example;
using qtest::worked_example_written;

class Get : public qtest::TempDir {};

TEST_F(Get, PrintsTheValueAsTheLibraryCleanedIt)
{
    std::string file = write_file("app.conf", worked_example);
    const std::pair<const char *, const char *> cases[] = {
        {"name", "demo\n"},  {"scriptdir", "/srv/tools/\n"}, {"title", "My tools\n"},
        {"key", "a=b\n"},    {"note", "x # y\n"},
    };
    for (auto [key, value] : cases) {
        auto r = run_quillet({"get", file, key});
        EXPECT_EQ(r.status, 0) << key;
        EXPECT_EQ(r.out, value);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(Get, AKeyNotSetExits1NamingTheKeyAndTheFile)
{
    std::string file = write_file("app.conf", worked_example);
    for (const char *key : {"after", "Name", "port"}) {
        auto r = run_quillet({"get", file, key});
        EXPECT_EQ(r.status, 1) << key;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "quillet get: '" + std::string(key) + "' is not set in " + file + "\n");
    }
}

TEST_F(Get, ReadsTheFallbackOnlyWhenTheFileCannotBeOpened)
{
    std::string file = write_file("app.conf", "name = preferred\n");
    std::string fallback = write_file("fallback.conf", "name = fallback\nport = 80\n");
    auto r = run_quillet({"get", "--fallback", fallback, file, "name"});
    EXPECT_EQ(r.out, "preferred\n");
    r = run_quillet({"get", "--fallback", fallback, file, "port"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quillet get: 'port' is not set in " + file + "\n");

    r = run_quillet({"get", "--fallback=" + fallback, path("missing.conf"), "port"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "80\n");
    r = run_quillet({"get", "--fallback", fallback, path("missing.conf"), "user"});
    EXPECT_EQ(r.err, "quillet get: 'user' is not set in " + fallback + "\n");
}

TEST_F(Get, AFileThatCannotBeReadExits1)
{
    auto r = run_quillet({"get", path("missing.conf"), "name"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "quillet get: cannot read " + path("missing.conf") +
                         ": No such file or directory\n");
    r = run_quillet({"get", "--fallback", path("gone.conf"), path("missing.conf"), "name"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(path("gone.conf")), std::string::npos) << r.err;
}

TEST_F(Get, OperandsAfterDoubleDashMayBeginWithADash)
{
    write_file("-x.conf", "-k = v\n");
    auto r = run_quillet({"get", "--", "-x.conf", "-k"}, dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "v\n");
}

class List : public qtest::TempDir {};

TEST_F(List, PrintsEveryEntryInOrderAsTheLibraryHoldsIt)
{
    auto r = run_quillet({"list", write_file("app.conf", worked_example)});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, worked_example_written);
    EXPECT_EQ(r.err, "");
}

TEST_F(List, AnEmptyFileListsNothingAndAMissingOneFails)
{
    auto r = run_quillet({"list", write_file("empty.conf", "# only a comment\n\n")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    r = run_quillet({"list", "--fallback", path("empty.conf"), path("missing.conf")});
    EXPECT_EQ(r.status, 0);
    r = run_quillet({"list", path("missing.conf")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
}

class Set : public qtest::TempDir {};

TEST_F(Set, ReplacesOrAppendsInAFileThatLosesNothing)
{
    std::string file = write_file("app.conf", "name = demo\nport = 80\n");
    auto r = run_quillet({"set", file, "port", "81"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(read_file(file), "name = demo\nport = 81\n");

    r = run_quillet({"set", file, "user", "a b # c=d"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(file), "name = demo\nport = 81\nuser = a b # c=d\n");
}

// Sets of one file at once take turns: none loses another's change.
TEST_F(Set, ConcurrentSetsKeepEveryUpdate)
{
    std::string text;
    for (int i = 0; i < 3000; ++i)
        text += "old" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    std::string file = write_file("shared.conf", text);
    std::vector<std::thread> runs;
    std::vector<qtest::command_result> results(20);
    for (int i = 0; i < 20; ++i)
        runs.emplace_back([&, i] {
            results[std::size_t(i)] =
                run_quillet({"set", file, "new" + std::to_string(i), std::to_string(i)});
        });
    for (auto &t : runs)
        t.join();
    for (const auto &r : results)
        EXPECT_EQ(r.status, 0) << r.err;
    std::string now = read_file(file);
    EXPECT_EQ(now.substr(0, text.size()), text);
    std::set<std::string> added;
    std::istringstream rest(now.substr(text.size()));
    for (std::string line; std::getline(rest, line);)
        added.insert(line);
    std::set<std::string> want;
    for (int i = 0; i < 20; ++i)
        want.insert("new" + std::to_string(i) + " = " + std::to_string(i));
    EXPECT_EQ(added, want);
}

TEST_F(Set, AMissingFileIsAnEmptyList)
{
    std::string file = path("new.conf");
    auto r = run_quillet({"set", file, "name", "demo"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(file), "name = demo\n");
}

TEST_F(Set, TheLineOfTheKeySetAndAMissingLastLineFeedMayChange)
{
    std::string file = write_file("app.conf", "  \"port\"=80\nname = demo");
    auto r = run_quillet({"set", file, "port", "81"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(file), "port = 81\nname = demo\n");
}

struct lossy_case {
    const char *what;
    std::string text;
    std::string report; // a line of the report
    std::string forced; // the file after set --force
};

// gtest would print the record's bytes, padding included.
void PrintTo(const lossy_case &c, std::ostream *os) { *os << c.what; }

class SetRefuses : public qtest::TempDir,
                   public ::testing::WithParamInterface<lossy_case> {};

// Without --force the file stays byte for byte as it was; with it, the file
// is written as the library writes it.
TEST_P(SetRefuses, ToLoseTextOfTheFileUnlessForced)
{
    const lossy_case &c = GetParam();
    std::string file = write_file("app.conf", c.text);
    auto r = run_quillet({"set", file, "port", "81"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_file(file), c.text);
    EXPECT_EQ(r.err.rfind("quillet set: writing " + file + " back would lose text:\n", 0), 0u)
        << r.err;
    EXPECT_NE(r.err.find("\n  " + c.report + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("quillet set: " + file + " left as it was; --force writes it "
                         "all the same\n"),
              std::string::npos)
        << r.err;

    r = run_quillet({"set", "--force", file, "port", "81"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(file), c.forced);
}

const std::string demo_port = "name = demo\nport = 81\n";

const lossy_case lossy_cases[] = {
    {"comment", "# settings\nname = demo\n",
     "line 1: the comment '# settings' would be dropped", demo_port},
    {"empty_line", "name = demo\n\nport = 80\n", "line 2: the empty line would be dropped",
     demo_port},
    {"quotes", "name = \"demo\"\n",
     "line 1: 'name = \"demo\"' would be written as 'name = demo'", demo_port},
    {"edge_spaces", "  name = demo \n",
     "line 1: '  name = demo ' would be written as 'name = demo'", demo_port},
    {"no_spaces", "name=demo\n", "line 1: 'name=demo' would be written as 'name = demo'",
     demo_port},
    {"crlf", "name = demo\r\n",
     "line 1: 'name = demo\\r' would be written as 'name = demo'", demo_port},
    {"end_of_reading", "name = demo\n  # indented\nuser = x\n\n",
     "line 2: '  # indented' is no \"key = value\" line: it ends the reading, and it "
     "and the 2 lines after it would be dropped",
     demo_port},
    {"last_line_ends_reading", "name = demo\nstray",
     "line 2: 'stray' is no \"key = value\" line: it ends the reading and would be "
     "dropped",
     demo_port},
    {"long_line", "name = " + std::string(1100, 'x') + "\n",
     "line 1 from byte 1024: '" + std::string(60, 'x') +
         "'... is no \"key = value\" line: it ends the reading and would be dropped",
     // 1020 bytes of key and value: written without the spaces.
     "name=" + std::string(1016, 'x') + "\nport = 81\n"},
    {"indented_hash_key", "  # x = y\n", "the entry '# x = y' would not read back",
     "# x = y\nport = 81\n"},
    // The first piece is written back as a line of the longest form, whose
    // last byte, its line feed, the old line does not have.
    {"entry_after_a_full_piece", "k=" + std::string(1021, 'v') + "x=y\n",
     "line 1 from byte 1024: 'x=y' would be written as 'x = y'",
     "k=" + std::string(1021, 'v') + "\nx = y\nport = 81\n"},
};

INSTANTIATE_TEST_SUITE_P(Command, SetRefuses, ::testing::ValuesIn(lossy_cases),
                         [](const auto &test) { return std::string(test.param.what); });

struct unkept_case {
    const char *what;
    std::string key, value;
    std::string report;
};

void PrintTo(const unkept_case &c, std::ostream *os) { *os << c.what; }

class SetRefusesNewText : public qtest::TempDir,
                          public ::testing::WithParamInterface<unkept_case> {};

TEST_P(SetRefusesNewText, ThatWouldNotReadBackAsGiven)
{
    const unkept_case &c = GetParam();
    const std::string text = "name = demo\n";
    std::string file = write_file("app.conf", text);
    auto r = run_quillet({"set", file, c.key, c.value});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(file), text);
    EXPECT_NE(r.err.find("\n  " + c.report + "\n"), std::string::npos) << r.err;
}

const unkept_case unkept_cases[] = {
    {"quoted_value", "title", "\"My tools\"",
     "the entry 'title = \"My tools\"' would read back as 'title = My tools'"},
    {"leading_space", "title", " x", "the entry 'title =  x' would read back as 'title = x'"},
    {"line_feed", "title", "a\nb=c",
     "the file would read back with the entry 'b = c' in addition"},
    {"carriage_return", "title", "a\rb", "the entry 'title = a\\rb' would read back as 'title = a'"},
    {"equals_in_key", "a=b", "c", "the entry 'a=b = c' would read back as 'a = b = c'"},
    {"hash_key", "#x", "c", "the entry '#x = c' would not read back"},
};

INSTANTIATE_TEST_SUITE_P(Command, SetRefusesNewText, ::testing::ValuesIn(unkept_cases),
                         [](const auto &test) { return std::string(test.param.what); });

TEST_F(Set, AnEntryTooLongForALineFailsEvenWhenForced)
{
    const std::string text = "name = demo\n";
    std::string file = write_file("app.conf", text);
    for (auto force : {false, true}) {
        std::vector<std::string> args{"set", file, "k", std::string(1022, 'v')};
        if (force)
            args.insert(args.begin() + 1, "--force");
        auto r = run_quillet(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(file), text);
        EXPECT_NE(r.err.find("at most 1022 bytes"), std::string::npos) << r.err;
    }
}

TEST_F(Set, ALineOfTheLongestFormLosesNothing)
{
    // Key and value of 1022 bytes are written without the spaces around
    // "=", a line of 1024 bytes that reads back whole.
    const std::string text = "name = demo\nk=" + std::string(1021, 'v') + "\n";
    std::string file = path("app.conf");
    auto r = run_quillet({"set", file, "name", "demo"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = run_quillet({"set", file, "k", std::string(1021, 'v')});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(file), text);
    r = run_quillet({"set", file, "port", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(file), text + "port = 1\n");
}

TEST_F(Set, AFileThatCannotBeWrittenFails)
{
    auto r = run_quillet({"set", path("no/such/dir.conf"), "k", "v"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quillet set: cannot write " + path("no/such/dir.conf") +
                         ": No such file or directory\n");
}

} // namespace
