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

TEST_F(Get, AFileThatCannotBeReadExits3)
{
    auto r = run_quillet({"get", path("missing.conf"), "name"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "quillet get: cannot read " + path("missing.conf") +
                         ": No such file or directory\n");
    r = run_quillet({"get", "--fallback", path("gone.conf"), path("missing.conf"), "name"});
    EXPECT_EQ(r.status, 3);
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

TEST_F(List, AnEmptyFileListsNothingAndAMissingOneExits3)
{
    auto r = run_quillet({"list", write_file("empty.conf", "# only a comment\n\n")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    r = run_quillet({"list", "--fallback", path("empty.conf"), path("missing.conf")});
    EXPECT_EQ(r.status, 0);
    r = run_quillet({"list", path("missing.conf")});
    EXPECT_EQ(r.status, 3);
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

struct edit_case {
    const char *what;
    std::string text, key, value;
    std::string edited; // the file after the set
};

// gtest would print the record's bytes, padding included.
void PrintTo(const edit_case &c, std::ostream *os) { *os << c.what; }

class SetKeeps : public qtest::TempDir, public ::testing::WithParamInterface<edit_case> {};

// Only the value's bytes change, or one line is added where it is read.
TEST_P(SetKeeps, EveryByteButTheValueOrTheNewLine)
{
    const edit_case &c = GetParam();
    std::string file = write_file("app.conf", c.text);
    auto r = run_quillet({"set", file, c.key, c.value});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(read_file(file), c.edited);
    r = run_quillet({"get", file, c.key});
    EXPECT_EQ(r.out, c.value + "\n");
}

const std::string long_value(1019, 'v'); // "k = " and it fill the 1023 bytes of a piece

const edit_case edit_cases[] = {
    {"comments_and_empty_lines", "# ports\n\nname = demo\n\nport = 80\n# end\n", "port", "81",
     "# ports\n\nname = demo\n\nport = 81\n# end\n"},
    {"edge_spaces_stay", "  name =   demo  \n", "name", "x", "  name =   x  \n"},
    {"no_spaces", "name=demo\n", "name", "x", "name=x\n"},
    {"quotes_go_with_the_old_value", "name = \"my demo\" \n", "name", "x", "name = x \n"},
    {"key_as_the_reader_takes_it", "  \"name\"=a\n", "name", "b", "  \"name\"=b\n"},
    {"crlf", "name = demo\r\nport = 80\r\n", "port", "81", "name = demo\r\nport = 81\r\n"},
    {"text_after_a_carriage_return", "name = a\rjunk\n", "name", "b", "name = b\rjunk\n"},
    {"empty_value", "name =\nport =  \n", "port", "81", "name =\nport =  81\n"},
    {"to_an_empty_value", "name = demo\n", "name", "", "name = \n"},
    {"first_of_two", "name = a\nname = b\n", "name", "c", "name = c\nname = b\n"},
    {"no_last_line_feed", "port = 80", "port", "8080", "port = 8080"},
    {"value_with_equals_and_hash", "a = 1\n", "a", "x=y # z", "a = x=y # z\n"},
    {"shorter_in_a_line_of_1023_bytes", "k = " + long_value + "\n", "k", "v",
     "k = v\n"},
    {"longer_up_to_1023_bytes", "k = v\n", "k", long_value, "k = " + long_value + "\n"},
    {"same_length_in_a_cut_line", "k = " + long_value + "vvvv\n", "k",
     std::string(1019, 'w'), "k = " + std::string(1019, 'w') + "vvvv\n"},
    {"entry_after_a_full_piece", "k=" + std::string(1021, 'v') + "x=y\n", "x", "z",
     "k=" + std::string(1021, 'v') + "x=z\n"},
    {"new_key_at_the_end", "# ports\nname = demo\n", "port", "81",
     "# ports\nname = demo\nport = 81\n"},
    {"new_key_after_a_missing_line_feed", "name = demo", "port", "81",
     "name = demo\nport = 81\n"},
    {"new_key_in_an_empty_file", "", "port", "81", "port = 81\n"},
    {"new_key_before_the_end_of_the_reading", "name = demo\n  # indented\nport = 1\n", "port",
     "81", "name = demo\nport = 81\n  # indented\nport = 1\n"},
    {"new_key_before_a_last_line_that_ends_the_reading", "name = demo\nstray", "port", "81",
     "name = demo\nport = 81\nstray"},
    {"new_key_before_an_empty_crlf_line", "a = 1\r\n\r\nb = 2\r\n", "b", "3",
     "a = 1\r\nb = 3\n\r\nb = 2\r\n"},
    {"new_key_after_an_indented_hash_key", "  # x = y\n", "port", "81",
     "  # x = y\nport = 81\n"},
};

INSTANTIATE_TEST_SUITE_P(Command, SetKeeps, ::testing::ValuesIn(edit_cases),
                         [](const auto &test) { return std::string(test.param.what); });

struct refusal_case {
    const char *what;
    std::string text, key, value;
    std::string why; // the message after "FILE left as it was: "
};

void PrintTo(const refusal_case &c, std::ostream *os) { *os << c.what; }

class SetRefuses : public qtest::TempDir,
                   public ::testing::WithParamInterface<refusal_case> {};

TEST_P(SetRefuses, SayingWhyAndLeavesTheFileAsItWas)
{
    const refusal_case &c = GetParam();
    std::string file = write_file("app.conf", c.text);
    auto r = run_quillet({"set", file, c.key, c.value});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "quillet set: " + file + " left as it was: " + c.why + "\n");
    EXPECT_EQ(read_file(file), c.text);
}

const std::string quote_why = "holds a quote character, which the reader removes";
const std::string space_why = "begins or ends with a space, which the reader strips";
const std::string line_end_why = "holds a carriage return or a line feed, where the reader cuts it";
const std::string too_long_why =
    "the line of KEY would be longer than the 1023 bytes the reader takes at once";

const refusal_case refusal_cases[] = {
    {"double_quote", "name = demo\n", "name", "\"x\"", "VALUE " + quote_why},
    {"single_quote", "name = demo\n", "title", "it's", "VALUE " + quote_why},
    {"leading_space", "name = demo\n", "name", " x", "VALUE " + space_why},
    {"trailing_space", "name = demo\n", "name", "x ", "VALUE " + space_why},
    {"line_feed", "name = demo\n", "name", "a\nb=c", "VALUE " + line_end_why},
    {"carriage_return", "name = demo\n", "name", "a\rb", "VALUE " + line_end_why},
    {"quoted_key", "name = demo\n", "\"k\"", "v", "KEY " + quote_why},
    {"spaced_key", "name = demo\n", "k ", "v", "KEY " + space_why},
    {"key_with_a_line_end", "name = demo\n", "k\nx", "v", "KEY " + line_end_why},
    {"key_with_equals", "name = demo\n", "a=b", "c", "KEY holds '=', where the reader splits its line"},
    {"hash_key", "name = demo\n", "#x", "c", "KEY begins with '#', which makes its line a comment"},
    {"new_line_too_long", "name = demo\n", "k", std::string(1022, 'v'), too_long_why},
    {"value_too_long", "k = v\n", "k", long_value + "v", too_long_why},
    {"other_length_in_a_cut_line", "k = " + long_value + "vvvv\n", "k", "v",
     "line 1 is longer than the 1023 bytes the reader takes at once, and a VALUE of another "
     "length would move the place where it is cut"},
    {"reading_ends_inside_a_line", "k = " + long_value + "vvvv\n", "port", "81",
     "the reading ends inside line 1, which is longer than the 1023 bytes the reader takes at "
     "once: a line for KEY there would split it"},
};

INSTANTIATE_TEST_SUITE_P(Command, SetRefuses, ::testing::ValuesIn(refusal_cases),
                         [](const auto &test) { return std::string(test.param.what); });

// Through a symbolic link, to the file it names, whose mode stays: the edit
// replaces the file as write_conf() does.
TEST_F(Set, EditsTheFileALinkNamesKeepingItsMode)
{
    std::string real = write_file("real.conf", "# mine\nport = 80\n");
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    ASSERT_EQ(::symlink("real.conf", path("link.conf").c_str()), 0);
    auto r = run_quillet({"set", path("link.conf"), "port", "81"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(real), "# mine\nport = 81\n");
    struct stat st;
    ASSERT_EQ(::lstat(path("link.conf").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

struct rewrite_case {
    const char *what;
    std::string text;
    std::string rewritten; // the file after set --rewrite FILE port 81
};

void PrintTo(const rewrite_case &c, std::ostream *os) { *os << c.what; }

class SetRewrite : public qtest::TempDir,
                   public ::testing::WithParamInterface<rewrite_case> {};

// --rewrite, or --force, writes the list as the library writes it, whatever
// the file held.
TEST_P(SetRewrite, WritesEveryEntryAnew)
{
    const rewrite_case &c = GetParam();
    for (const char *option : {"--rewrite", "--force"}) {
        std::string file = write_file("app.conf", c.text);
        auto r = run_quillet({"set", option, file, "port", "81"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out + r.err, "");
        EXPECT_EQ(read_file(file), c.rewritten) << option;
    }
}

const std::string demo_port = "name = demo\nport = 81\n";

const rewrite_case rewrite_cases[] = {
    {"comment", "# settings\nname = demo\n", demo_port},
    {"empty_line", "name = demo\n\nport = 80\n", demo_port},
    {"quotes_and_edge_spaces", "  name = \"demo\" \n", demo_port},
    {"crlf", "name = demo\r\n", demo_port},
    {"end_of_reading", "name = demo\n  # indented\nuser = x\n\n", demo_port},
    // 1020 bytes of key and value: written without the spaces.
    {"long_line", "name = " + std::string(1100, 'x') + "\n",
     "name=" + std::string(1016, 'x') + "\nport = 81\n"},
    {"indented_hash_key", "  # x = y\n", "# x = y\nport = 81\n"},
    // The first piece is written back as a line of the longest form, whose
    // last byte, its line feed, the old line does not have.
    {"entry_after_a_full_piece", "k=" + std::string(1021, 'v') + "x=y\n",
     "k=" + std::string(1021, 'v') + "\nx = y\nport = 81\n"},
};

INSTANTIATE_TEST_SUITE_P(Command, SetRewrite, ::testing::ValuesIn(rewrite_cases),
                         [](const auto &test) { return std::string(test.param.what); });

TEST_F(Set, AnEntryTooLongForALineFailsWhenRewritten)
{
    const std::string text = "name = demo\n";
    std::string file = write_file("app.conf", text);
    auto r = run_quillet({"set", "--rewrite", file, "k", std::string(1022, 'v')});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(file), text);
    EXPECT_EQ(r.err, "quillet set: cannot write " + file +
                         ": an entry does not fit on one line (key and value together take at "
                         "most 1022 bytes)\n");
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

struct check_case {
    const char *what;
    std::string text;
    std::string found; // the output, each line after "FILE:"
};

void PrintTo(const check_case &c, std::ostream *os) { *os << c.what; }

class CheckFile : public qtest::TempDir {};

class Check : public qtest::TempDir, public ::testing::WithParamInterface<check_case> {};

// Exit status 1 with a line for each line not read as written, 0 without.
TEST_P(Check, ListsEachLineNotReadAsWritten)
{
    const check_case &c = GetParam();
    std::string file = write_file("app.conf", c.text);
    auto r = run_quillet({"check", file});
    std::string want;
    std::istringstream lines(c.found);
    for (std::string line; std::getline(lines, line);)
        want += file + ":" + line + "\n";
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.found.empty() ? 0 : 1);
}

const check_case check_cases[] = {
    {"entries_read_as_written", "name = demo\nport=80\nk =v\ttab\nlast = no line feed", ""},
    {"a_line_of_1023_bytes_is_read_whole", "k = " + long_value + "\n", ""},
    {"every_kind", worked_example,
     "1: skipped: a comment\n"
     "2: skipped: an empty line\n"
     "5: changed: read as 'title' = 'My tools' (key: spaces at its start stripped; value: "
     "quotes removed, spaces at its end stripped)\n"
     "9: ends the reading: '  # indented' (an indented comment: only a '#' as the first byte "
     "makes a comment)\n"
     "10: not read: 'after = lost' (after the end of the reading at line 9)\n"},
    {"crlf", "a = 1\r\n\r\nb = 2\r\n",
     "1: changed: read as 'a' = '1' (value: cut at a carriage return)\n"
     "2: ends the reading: '\\r' (spaces or a carriage return alone: only a line feed as the "
     "first byte makes an empty line)\n"
     "3: not read: 'b = 2\\r' (after the end of the reading at line 2)\n"},
    {"a_line_of_one_space", "a = 1\n \nb = 2\n",
     "2: ends the reading: ' ' (spaces or a carriage return alone: only a line feed as the "
     "first byte makes an empty line)\n"
     "3: not read: 'b = 2' (after the end of the reading at line 2)\n"},
    {"a_stray_last_line", "a = 1\nstray", "2: ends the reading: 'stray' (no '=' in it)\n"},
    {"quotes_and_a_nul_byte", std::string("a = x\0y\n\"b\" = c\n", 16),
     "1: changed: read as 'a' = 'x' (value: cut at a NUL byte)\n"
     "2: changed: read as 'b' = 'c' (key: quotes removed)\n"},
    {"a_cut_line", "name = " + std::string(1100, 'x') + "\nk = v\n",
     "1: cut: 1107 bytes, taken in pieces of at most 1023, each read as a line of its own\n"
     "1:1024: ends the reading: '" + std::string(60, 'x') + "'... (no '=' in it)\n"
     "2: not read: 'k = v' (after the end of the reading at line 1)\n"},
    {"a_cut_line_read_on", "k = " + long_value + "# x = y\n",
     "1: cut: 1030 bytes, taken in pieces of at most 1023, each read as a line of its own\n"
     "1:1024: skipped: a comment\n"},
};

INSTANTIATE_TEST_SUITE_P(Command, Check, ::testing::ValuesIn(check_cases),
                         [](const auto &test) { return std::string(test.param.what); });

TEST_F(CheckFile, ThatCannotBeReadExits3)
{
    for (const std::string &file : {path("missing.conf"), dir_}) {
        auto r = run_quillet({"check", file});
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("quillet check: cannot read " + file + ": ", 0), 0u) << r.err;
    }
}

} // namespace
