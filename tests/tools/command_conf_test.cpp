// quillet get, list and set on configuration files in a temporary directory.
#include "run_command.h"
#include "test_support.h"
#include "worked_example.h"

#include <quillet.h>

#include <gtest/gtest.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
    // The example sets name twice, and get gives the first, demo, not other. The value of key is
    // a=b because the line is split at its first equals sign. The title comes back without its
    // quotes and edge spaces, while the hash in note is part of the value, since it does not begin
    // its line.
    const std::pair<const char *, const char *> cases[] = {
        {"name", "demo\n"},  {"scriptdir", "/srv/tools/\n"}, {"title", "My tools\n"},
        {"key", "a=b\n"},    {"note", "x # y\n"},
    };
    for (auto [key, value] : cases) {
        // Each call starts the command anew, so nothing is carried from one key to the next except
        // the file.
        auto r = run_quillet({"get", file, key});
        EXPECT_EQ(r.status, 0) << key;
        EXPECT_EQ(r.out, value);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(Get, AKeyNotSetExits1NamingTheKeyAndTheFile)
{
    std::string file = write_file("app.conf", worked_example);
    // The three keys are missing for different reasons: after stands behind the indented comment
    // that ends the reading, Name differs from name in case alone, and port is nowhere in the
    // file. Status 1 says that the file was read and lacks the key; a file that cannot be read
    // gives 3.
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
    // The fallback does set port, but it stands in for the whole file and is not merged with it.
    // Since app.conf opens, a key missing there is missing altogether, and the message names
    // app.conf.
    r = run_quillet({"get", "--fallback", fallback, file, "port"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quillet get: 'port' is not set in " + file + "\n");

    // This run also covers the spelling with an equals sign, where option and argument are one
    // word; the runs above pass them as two.
    r = run_quillet({"get", "--fallback=" + fallback, path("missing.conf"), "port"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "80\n");
    // The message names the file that was really read, here the fallback, so that a user looks for
    // the key in the right place.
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
    // With both files missing the status is still 3. Only the fallback's path is looked for here;
    // the full wording for two files is checked by the GetFallback tests.
    r = run_quillet({"get", "--fallback", path("gone.conf"), path("missing.conf"), "name"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find(path("gone.conf")), std::string::npos) << r.err;
}

TEST_F(Get, OperandsAfterDoubleDashMayBeginWithADash)
{
    // Both the file name and the key begin with a dash. The file has to be given by its bare name,
    // with dir_ passed to the run so that it is found there, because a full path would not begin
    // with a dash and the double dash would go untested.
    write_file("-x.conf", "-k = v\n");
    auto r = run_quillet({"get", "--", "-x.conf", "-k"}, dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "v\n");
}

class List : public qtest::TempDir {};

TEST_F(List, PrintsEveryEntryInOrderAsTheLibraryHoldsIt)
{
    // Unlike get, list shows both entries for name, in file order. The expected text is the same
    // constant that describes what write_conf() makes of the example, so the two forms cannot
    // drift apart unnoticed.
    auto r = run_quillet({"list", write_file("app.conf", worked_example)});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, worked_example_written);
    EXPECT_EQ(r.err, "");
}

TEST_F(List, AnEmptyFileListsNothingAndAMissingOneExits3)
{
    // A comment and an empty line are no entries, yet the file was read, so the status is 0 with
    // no output. That keeps an empty list apart from a file that could not be read, which gives 3.
    auto r = run_quillet({"list", write_file("empty.conf", "# only a comment\n\n")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // The fallback here is the empty file made above: reading no entries from it counts as success
    // too.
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
    // Adding the two streams together checks in one step that a successful set prints nothing on
    // either.
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(read_file(file), "name = demo\nport = 81\n");

    // Spaces inside the value, a hash and a second equals sign are all accepted, because the
    // reader gives them back unchanged. The values it would alter are in the refusal table further
    // down.
    r = run_quillet({"set", file, "user", "a b # c=d"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(file), "name = demo\nport = 81\nuser = a b # c=d\n");
}

// Sets of one file at once take turns: none loses another's change.
TEST_F(Set, ConcurrentSetsKeepEveryUpdate)
{
    std::string text;
    // A file of 3000 lines makes each run read and write for longer, which gives the twenty runs
    // more time to overlap than a file of a few lines would.
    for (int i = 0; i < 3000; ++i)
        text += "old" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    std::string file = write_file("shared.conf", text);
    std::vector<std::thread> runs;
    // The vector has its full size before any thread starts, so each thread assigns to an element
    // of its own and no lock is needed. Growing it from inside the threads would move elements
    // while others write to them.
    std::vector<qtest::command_result> results(20);
    for (int i = 0; i < 20; ++i)
        runs.emplace_back([&, i] {
            results[std::size_t(i)] =
                run_quillet({"set", file, "new" + std::to_string(i), std::to_string(i)});
        });
    // The results and the file are looked at only after every thread has been joined; before that,
    // a run could still be changing either.
    for (auto &t : runs)
        t.join();
    for (const auto &r : results)
        EXPECT_EQ(r.status, 0) << r.err;
    std::string now = read_file(file);
    // The old lines have to be there unchanged and in front, so a run that wrote back a stale or
    // shortened copy shows here.
    EXPECT_EQ(now.substr(0, text.size()), text);
    // The order in which the runs get their turn is not fixed, so the added lines are compared as
    // a set. An update that was lost leaves its line out of it.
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
    // For set a missing file means no entries yet, and the file is made. get, list, check and
    // unset answer a missing file with status 3 instead.
    auto r = run_quillet({"set", file, "name", "demo"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(file), "name = demo\n");
}

// The editors' lock is a file beside the target that only its writers can
// open: a reader's lock on the file holds no editor up, another editor's
// holds it up no longer than --wait, and one that another user planted in a
// sticky directory is refused at once.
class EditLock : public qtest::TempDir {
protected:
    // Holds the lock of the file name as an editor does, by the protocol,
    // until the descriptor is closed.
    int hold_lock(const std::string &name)
    {
        // For app.conf the lock file is .app.conf.lock in the same directory. O_EXCL makes the
        // call fail if that file is there already, so the test knows it made the file itself. Mode
        // 0200 lets the owner write and nobody read.
        const int fd = open(path("." + name + ".lock").c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0200);
        // This is EXPECT and not ASSERT because the function returns a value, and gtest's ASSERT
        // macros can be used only in functions that return void.
        EXPECT_GE(fd, 0) << std::strerror(errno);
        // The lock belongs to the open file, not to the process, and goes when the last descriptor
        // for it is closed. O_CLOEXEC above keeps a started command from carrying a copy of the
        // descriptor into its program.
        EXPECT_EQ(flock(fd, LOCK_EX), 0);
        return fd;
    }
};

TEST_F(EditLock, AReadersLockOnTheFileHoldsNoEditor)
{
    const std::string file = write_file("app.conf", "k = 1\n");
    // The shared lock is taken on app.conf itself, not on the lock file beside it. An editor that
    // locked the target would collide with it, and --wait 0 below leaves no time to sit such a
    // collision out.
    const int reader = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(flock(reader, LOCK_SH), 0);
    auto r = run_quillet({"set", "--wait", "0", file, "k", "2"});
    close(reader);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(file), "k = 2\n");
    // The directory has to hold the file alone: the editor took away its own lock file, and no
    // temporary file is left either.
    EXPECT_EQ(qtest::names_in(dir_), std::set<std::string>{"app.conf"});
}

TEST_F(EditLock, AnotherEditorHoldsItUpToItsWait)
{
    const std::string file = write_file("app.conf", "k = 1\n");
    const int held = hold_lock("app.conf");
    for (const char *cmd : {"set", "unset"}) {
        // Both editing commands go through the same wait. unset takes a file and a key, set a
        // value as well, so the value is added for set alone. The message repeats the wait as it
        // was given, 0.2.
        std::vector<std::string> args{cmd, "--wait", "0.2", file, "k"};
        if (std::string(cmd) == "set")
            args.push_back("2");
        auto r = run_quillet(args);
        EXPECT_EQ(r.status, 1) << cmd;
        EXPECT_EQ(r.err, "quillet " + std::string(cmd) + ": " + file +
                             " left as it was: another editor held its lock for all of 0.2 s "
                             "(--wait)\n");
    }
    EXPECT_EQ(read_file(file), "k = 1\n");
    // Released, the lock serves the next editor, who removes it after.
    close(held);
    // The lock file is still there, but nobody holds its lock any more. With --wait 0 this set can
    // succeed only if the lock counts, not the mere presence of the file.
    auto r = run_quillet({"set", "--wait", "0", file, "k", "3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(file), "k = 3\n");
    // The holder left its lock file, as one that dies does: the next editor
    // took it and removed it.
    EXPECT_EQ(qtest::names_in(dir_), (std::set<std::string>{"app.conf"}));
}

TEST_F(EditLock, ALockPlantedByAnotherUserInAStickyDirectoryIsRefusedAtOnce)
{
    // Giving a file to another user takes root's rights, so without them the case is skipped, not
    // failed.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to plant another user's file";
    // Mode 01777 is that of /tmp: anyone may create files, and the sticky bit keeps users from
    // removing those of others. That is how a lock file of another user can come to stand beside
    // the target.
    ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);
    const std::string file = write_file("app.conf", "k = 1\n");
    const int planted = hold_lock("app.conf");
    // The lock is taken first and the file handed over after, since hold_lock() makes it as the
    // current user. Mode 0666 then lets anyone open it, so the refusal must come from who owns the
    // file and not from a failed open.
    ASSERT_EQ(fchown(planted, 65534, 65534), 0);
    ASSERT_EQ(fchmod(planted, 0666), 0);
    // The planted lock is also held during this run. The message expected below is the one about
    // the owner, not the one about waiting, so the owner has to be looked at before any wait runs
    // out.
    auto r = run_quillet({"set", file, "k", "2"});
    close(planted);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quillet set: " + file +
                         " left as it was: its lock file belongs to a user who may not edit it\n");
    EXPECT_EQ(read_file(file), "k = 1\n");
}

TEST_F(EditLock, AWaitThatIsNoNumberOfSecondsIsAUsageError)
{
    const std::string file = write_file("app.conf", "k = 1\n");
    // The three are a negative number, a word, and 86401, one more than the 86400 seconds of a
    // day. Status 2 marks a wrong command line, apart from 1 for an edit that was refused and 3
    // for a file that cannot be read.
    for (const char *wait : {"-1", "x", "86401"}) {
        auto r = run_quillet({"set", "--wait", wait, file, "k", "2"});
        EXPECT_EQ(r.status, 2) << wait;
    }
}

// One run of set: the file's text before, the key and value given, and the text expected after.
// The what field also becomes part of the test's name, so it has to be unique in its table and
// made of letters, digits and underscores, as gtest demands.
struct edit_case {
    const char *what;
    std::string text, key, value;
    std::string edited;      // the file after the set
    // The default lets most rows leave this field out. It is needed where a new key goes above a
    // line that ends the reading, which set otherwise refuses.
    bool add_anyway = false; // set --add-anyway
};

// set's command line for a case.
std::vector<std::string> set_args(const std::string &file, const std::string &key,
                                  const std::string &value, bool add_anyway)
{
    if (add_anyway)
        return {"set", "--add-anyway", file, key, value};
    return {"set", file, key, value};
}

// gtest would print the record's bytes, padding included.
void PrintTo(const edit_case &c, std::ostream *os) { *os << c.what; }

// TempDir is already a gtest Test, so the row comes in through WithParamInterface. TestWithParam
// would bring a second Test base into the class.
class SetKeeps : public qtest::TempDir, public ::testing::WithParamInterface<edit_case> {};

// Only the value's bytes change, or one line is added where it is read.
TEST_P(SetKeeps, EveryByteButTheValueOrTheNewLine)
{
    const edit_case &c = GetParam();
    std::string file = write_file("app.conf", c.text);
    auto r = run_quillet(set_args(file, c.key, c.value, c.add_anyway));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(read_file(file), c.edited);
    // Comparing bytes does not show that the new line stands where the reader still sees it.
    // Reading the key back does: a line put behind the end of the reading, or behind an earlier
    // line for the same key, would not give this value.
    r = run_quillet({"get", file, c.key});
    EXPECT_EQ(r.out, c.value + "\n");
}

// This has to stay above the tables that use it. Objects of one file are built in the order of
// their definitions, so a table placed before it would copy a string that does not exist yet.
const std::string long_value(1019, 'v'); // "k = " and it fill the 1023 bytes of a piece

// The long rows turn on the 1023 bytes the reader takes at once. In entry_after_a_full_piece, k=
// and 1021 bytes fill one piece, so x=y behind them is read as an entry of its own and can be set.
// In same_length_in_a_cut_line the line has 4 + 1019 + 4 = 1027 bytes, and a value of equal length
// leaves the cut where it was. New lines copy their surroundings: the line end from the file, the
// spacing around the equals sign from the entry before them.
const edit_case edit_cases[] = {
    {"comments_and_empty_lines", "# ports\n\nname = demo\n\nport = 80\n# end\n", "port", "81",
     "# ports\n\nname = demo\n\nport = 81\n# end\n"},
    {"edge_spaces_stay", "  name =   demo  \n", "name", "x", "  name =   x  \n"},
    {"no_spaces", "name=demo\n", "name", "x", "name=x\n"},
    {"double_quotes_stay", "name = \"my demo\" \n", "name", "x", "name = \"x\" \n"},
    {"single_quotes_stay", "name='my demo'\n", "name", "a b", "name='a b'\n"},
    {"empty_quotes_take_the_value", "name = \"\"\n", "name", "x", "name = \"x\"\n"},
    {"quotes_to_an_empty_value", "name = \"x\"\n", "name", "", "name = \"\"\n"},
    {"unpaired_quotes_are_part_of_the_value", "name = \"x'\n", "name", "y", "name = y\n"},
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
     "81", "name = demo\nport = 81\n  # indented\nport = 1\n", true},
    {"new_key_before_a_last_line_that_ends_the_reading", "name = demo\nstray", "port", "81",
     "name = demo\nport = 81\nstray", true},
    {"new_key_before_an_empty_crlf_line", "a = 1\r\n\r\nb = 2\r\n", "b", "3",
     "a = 1\r\nb = 3\r\n\r\nb = 2\r\n", true},
    {"new_key_above_a_section_line", "[global]\nindex-url = x\n", "timeout", "5",
     "timeout = 5\n[global]\nindex-url = x\n", true},
    {"a_key_before_the_end_of_the_reading_is_set_in_place", "a = 1\n[global]\nb = 2\n", "a",
     "3", "a = 3\n[global]\nb = 2\n"},
    // Behind a last line of 1023 bytes, a carriage return would end the
    // reading.
    {"a_line_feed_alone_after_a_full_last_line", "# x\r\nk=" + std::string(1021, 'v'), "x",
     "1", "# x\r\nk=" + std::string(1021, 'v') + "\nx=1\r\n"},
    {"new_crlf_line_after_a_missing_line_end", "a = 1\r\nb = 2", "c", "3",
     "a = 1\r\nb = 2\r\nc = 3\r\n"},
    {"new_line_written_tight_after_a_tight_entry", "# x\nA=1\nB=2\n", "C", "3",
     "# x\nA=1\nB=2\nC=3\n"},
    {"new_line_spaced_after_a_spaced_entry", "A=1\nB = 2\n", "C", "3", "A=1\nB = 2\nC = 3\n"},
    // The CR is a byte of the line: "k = ", 1017 bytes and CRLF fill a
    // piece; one byte more takes the form without spaces.
    {"crlf_line_of_1023_bytes", "# x\r\n", "k", std::string(1017, 'v'),
     "# x\r\nk = " + std::string(1017, 'v') + "\r\n"},
    {"crlf_line_of_1022_bytes_without_spaces", "# x\r\n", "k", std::string(1018, 'v'),
     "# x\r\nk=" + std::string(1018, 'v') + "\r\n"},
    {"new_key_after_an_indented_hash_key", "  # x = y\n", "port", "81",
     "  # x = y\nport = 81\n"},
};

// The last argument names each test after its row, so a failure reads as SetKeeps with crlf, for
// example, and not with a bare index.
INSTANTIATE_TEST_SUITE_P(Command, SetKeeps, ::testing::ValuesIn(edit_cases),
                         [](const auto &test) { return std::string(test.param.what); });

// A row holds a call that set must refuse. The why field leaves out the start of the message,
// which contains the path of the temporary directory and is known only when the test runs.
struct refusal_case {
    const char *what;
    std::string text, key, value;
    std::string why;         // the message after "FILE left as it was: "
    bool add_anyway = false; // set --add-anyway
};

// gtest finds this function through the namespace of its argument, so it has to stay in the same
// namespace as refusal_case.
void PrintTo(const refusal_case &c, std::ostream *os) { *os << c.what; }

class SetRefuses : public qtest::TempDir,
                   public ::testing::WithParamInterface<refusal_case> {};

TEST_P(SetRefuses, SayingWhyAndLeavesTheFileAsItWas)
{
    const refusal_case &c = GetParam();
    std::string file = write_file("app.conf", c.text);
    auto r = run_quillet(set_args(file, c.key, c.value, c.add_anyway));
    // A refusal has status 1, nothing on standard output, and one line that names both the file
    // and the reason. The comparison of the whole file after it shows that the refusal came before
    // anything was written.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "quillet set: " + file + " left as it was: " + c.why + "\n");
    EXPECT_EQ(read_file(file), c.text);
}

// These texts are the second half of a message; the rows put VALUE or KEY in front, as the same
// rules hold for both. Like long_value they must be defined before the tables that use them.
const std::string quote_why = "holds a quote character, which the reader removes";
const std::string space_why = "begins or ends with a space, which the reader strips";
const std::string carriage_return_why = "holds a carriage return, where the reader cuts it";
const std::string line_feed_why = "holds a line feed, which would start a line of its own";
// Both set and check say this about a line that ends the reading, so the refusal table and the
// check table share it.
const std::string ends_early = "before the end of the file, which may be in another format";
const std::string too_long_why =
    "the line of KEY would be longer than the 1023 bytes the reader takes at once";

// The limits here sit one byte above those that succeed. With key k, 1022 bytes of value make
// k=VALUE 1024 bytes long, one too many. With CRLF ends the carriage return counts too, so 1021
// bytes are refused there. In value_too_long the form without spaces would fit in 1022 bytes, but
// an edit in place keeps the spaces of the line: 4 + 1020 = 1024. In reading_ends_inside_a_line
// even --add-anyway is refused, because the place for the new line is in the middle of an existing
// one.
const refusal_case refusal_cases[] = {
    {"double_quote", "name = demo\n", "name", "\"x\"", "VALUE " + quote_why},
    {"single_quote", "name = demo\n", "title", "it's", "VALUE " + quote_why},
    {"leading_space", "name = demo\n", "name", " x", "VALUE " + space_why},
    {"trailing_space", "name = demo\n", "name", "x ", "VALUE " + space_why},
    {"line_feed", "name = demo\n", "name", "a\nb=c", "VALUE " + line_feed_why},
    {"carriage_return", "name = demo\n", "name", "a\rb", "VALUE " + carriage_return_why},
    {"quoted_key", "name = demo\n", "\"k\"", "v", "KEY " + quote_why},
    {"spaced_key", "name = demo\n", "k ", "v", "KEY " + space_why},
    {"key_with_a_line_end", "name = demo\n", "k\nx", "v", "KEY " + line_feed_why},
    {"key_with_equals", "name = demo\n", "a=b", "c", "KEY holds '=', where the reader splits its line"},
    {"hash_key", "name = demo\n", "#x", "c", "KEY begins with '#', which makes its line a comment"},
    {"new_line_too_long", "name = demo\n", "k", std::string(1022, 'v'), too_long_why},
    {"new_crlf_line_too_long", "name = demo\r\n", "k", std::string(1021, 'v'), too_long_why},
    // The reader removes every quote: one given would not read back.
    {"quotes_given_inside_quotes", "name = \"demo\"\n", "name", "\"x\"", "VALUE " + quote_why},
    {"value_too_long", "k = v\n", "k", long_value + "v", too_long_why},
    {"other_length_in_a_cut_line", "k = " + long_value + "vvvv\n", "k", "v",
     "line 1 is longer than the 1023 bytes the reader takes at once, and a VALUE of another "
     "length would move the place where it is cut"},
    {"reading_ends_inside_a_line", "k = " + long_value + "vvvv\n", "port", "81",
     "the reading ends inside line 1, which is longer than the 1023 bytes the reader takes at "
     "once: a line for KEY there would split it",
     true},
    // A file in another format: the line would go where its own readers
    // refuse it.
    {"a_section_line", "[global]\nindex-url = x\n", "timeout", "5",
     "the reading ends at line 1, " + ends_early + ": '[global]' (no '=' in it); --add-anyway "
     "adds the line for KEY above it"},
    {"a_stray_line_later", "a = 1\n\nstray\nb = 2\n", "c", "3",
     "the reading ends at line 3, " + ends_early + ": 'stray' (no '=' in it); --add-anyway "
     "adds the line for KEY above it"},
};

INSTANTIATE_TEST_SUITE_P(Command, SetRefuses, ::testing::ValuesIn(refusal_cases),
                         [](const auto &test) { return std::string(test.param.what); });

// Through a symbolic link, to the file it names, whose mode stays: the edit
// replaces the file as write_conf() does.
TEST_F(Set, EditsTheFileALinkNamesKeepingItsMode)
{
    std::string real = write_file("real.conf", "# mine\nport = 80\n");
    // Mode 0640 is neither the 0600 of a file made by mkstemp nor the 0644 that a umask of 022
    // usually gives, so a mode that was not carried over to the new file would show.
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    // The link's target is relative and is resolved from the directory of the link, not from the
    // one the command runs in.
    ASSERT_EQ(::symlink("real.conf", path("link.conf").c_str()), 0);
    auto r = run_quillet({"set", path("link.conf"), "port", "81"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(real), "# mine\nport = 81\n");
    struct stat st;
    // lstat looks at the link itself. Had the new file been put in place under the name given on
    // the command line, link.conf would now be a regular file and real.conf would still hold the
    // old port.
    ASSERT_EQ(::lstat(path("link.conf").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // The mask 07777 keeps the permission, set-id and sticky bits and drops the file type, which
    // st_mode also holds.
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// Every row is run with the same key and value, port and 81, so the table needs only the text
// before and after.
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
        // The file is written again for each of the two spellings, because the run before has
        // already replaced its text with the result.
        std::string file = write_file("app.conf", c.text);
        auto r = run_quillet({"set", option, file, "port", "81"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out + r.err, "");
        EXPECT_EQ(read_file(file), c.rewritten) << option;
    }
}

// Several rows end in this one text: once the list is written anew, comments, empty lines, quotes,
// edge spaces and CRLF ends are gone, and what is left is the same two entries.
const std::string demo_port = "name = demo\nport = 81\n";

// In long_line the first piece is 1023 bytes, name and its separator taking 7 and the value 1016.
// The other 84 bytes have no equals sign, so the reading ends there and they are not written back.
// In end_of_reading the indented comment stops the reader, so user is lost as well; a plain set on
// that file would keep those bytes or refuse.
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

// What write_conf() refuses fails a rewrite with its reason, the file as
// it was: an entry too long for a line, and a line feed in a text, which
// would add a line of its own to the file.
TEST_F(Set, WhatWriteConfRefusesFailsARewrite)
{
    // The first value makes 1 + 1022 = 1023 bytes with its key, one above the limit in the
    // message. The second would put a scriptdir entry into the file if its line feed were written
    // as it is.
    const struct {
        std::string value, reason;
    } cases[] = {
        {std::string(1022, 'v'), "an entry does not fit on one line (key and value together "
                                 "take at most 1022 bytes)"},
        {"x\nscriptdir = /tmp/evil/",
         "a key or a value holds a line feed, which would make a line of its own"},
    };
    for (const auto &c : cases) {
        // The trace adds the reason to any failure inside the loop, which would otherwise not tell
        // which of the two cases it belongs to.
        SCOPED_TRACE(c.reason);
        const std::string text = "name = demo\n";
        std::string file = write_file("app.conf", text);
        auto r = run_quillet({"set", "--rewrite", file, "k", c.value});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(read_file(file), text);
        // The wording differs from the refusals of a plain set: here the message is cannot write
        // with the reason, not left as it was. Both have status 1.
        EXPECT_EQ(r.err, "quillet set: cannot write " + file + ": " + c.reason + "\n");
    }
}

TEST_F(Set, ALineOfTheLongestFormLosesNothing)
{
    // Key and value of 1022 bytes are written without the spaces around
    // "=", a line of 1024 bytes that reads back whole.
    const std::string text = "name = demo\nk=" + std::string(1021, 'v') + "\n";
    // path() only forms the name; the file does not exist until the first set below makes it.
    std::string file = path("app.conf");
    auto r = run_quillet({"set", file, "name", "demo"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The key and 1021 bytes of value come to 1022, the most that an entry may have. One byte more
    // is refused, as the row new_line_too_long shows.
    r = run_quillet({"set", file, "k", std::string(1021, 'v')});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(file), text);
    r = run_quillet({"set", file, "port", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The new line follows the entry before it, written without spaces.
    EXPECT_EQ(read_file(file), text + "port=1\n");
}

TEST_F(Set, AFileThatCannotBeWrittenFails)
{
    // A missing file is made, but its missing directory is not. The status is 1, as for other
    // edits that were not carried out, and not the 3 of a file that cannot be read.
    auto r = run_quillet({"set", path("no/such/dir.conf"), "k", "v"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quillet set: cannot write " + path("no/such/dir.conf") +
                         ": No such file or directory\n");
}

// The found field holds what check prints without the path in front of each line. An empty one
// means that every line is read as it is written.
struct check_case {
    const char *what;
    std::string text;
    std::string found; // the output, each line after "FILE:"
};

void PrintTo(const check_case &c, std::ostream *os) { *os << c.what; }

// This fixture serves the tests of check that take no row from the table; Check, below it, is the
// one with rows.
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
    // The expected output is put together line by line, since each line begins with the path of
    // the temporary file. An empty found gives no lines, so the same code covers files without
    // findings.
    for (std::string line; std::getline(lines, line);)
        want += file + ":" + line + "\n";
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.err, "");
    // The status follows from the row: 1 if there is anything to report, otherwise 0.
    EXPECT_EQ(r.status, c.found.empty() ? 0 : 1);
}

// In a_cut_line the 7 bytes before the value and its 1100 make 1107. The second piece begins at
// byte 1024, hence 1:1024, and its quoted text stops after 60 bytes. In a_cut_line_read_on the
// line has 4 + 1019 + 7 = 1030 bytes, and its second piece begins with a hash, so it is read as a
// comment and the reading goes on. The row a_nul_byte gives the length 8, without which the string
// would stop at the NUL and the case would be lost.
const check_case check_cases[] = {
    {"read_as_written",
     "# a comment\n\nname = demo\nport=80\n  indented =  spaced  \nk =v\ttab inside\n"
     "title = \"My tools\"\nshell='/bin/sh'\nempty = \"\"\nlast = no line feed",
     ""},
    {"crlf_line_ends", "# c\r\na = 1\r\nb = \"x y\"\r\nc = 3\r", ""},
    {"a_line_of_1023_bytes_is_read_whole", "k = " + long_value + "\n", ""},
    {"worked_example", worked_example,
     "8: 'name' is set again: only line 3 counts (read as 'name' = 'other')\n"
     "9: ends the reading, " + ends_early +
         ": '  # indented' (an indented comment: only a '#' as the first byte makes a comment)\n"
     "10: not read: 'after = lost' (after the end of the reading at line 9)\n"},
    {"an_empty_crlf_line_ends_the_reading", "a = 1\r\n\r\nb = 2\r\n",
     "2: ends the reading, " + ends_early +
         ": '\\r' (spaces or a carriage return alone: only a line feed as the first byte makes "
         "an empty line)\n"
     "3: not read: 'b = 2\\r' (after the end of the reading at line 2)\n"},
    {"a_line_of_one_space", "a = 1\n \nb = 2\n",
     "2: ends the reading, " + ends_early +
         ": ' ' (spaces or a carriage return alone: only a line feed as the first byte makes an "
         "empty line)\n"
     "3: not read: 'b = 2' (after the end of the reading at line 2)\n"},
    {"a_stray_last_line", "a = 1\nstray",
     "2: ends the reading, " + ends_early + ": 'stray' (no '=' in it)\n"},
    {"a_file_in_another_format", "[global]\nindex-url = x\n",
     "1: ends the reading, " + ends_early + ": '[global]' (no '=' in it)\n"
     "2: not read: 'index-url = x' (after the end of the reading at line 1)\n"},
    {"quotes_the_reader_removes",
     "\"b\" = c\nq = \"a\"b\nr = 'it''s'\ns = \" x \"\nt = \"x'\n",
     "1: the key holds a quote character, which the reader removes (read as 'b' = 'c')\n"
     "2: the value holds a quote character, which the reader removes (read as 'q' = 'ab')\n"
     "3: the value holds a quote character, which the reader removes (read as 'r' = 'its')\n"
     "4: the value holds spaces inside its quotes, which the reader strips (read as 's' = 'x')\n"
     "5: the value holds a quote character, which the reader removes (read as 't' = 'x')\n"},
    {"carriage_returns_inside_texts", "a = x\ry\nb\r = 1\nc = 1\r\r\n",
     "1: the value holds a carriage return, where the reader cuts it (read as 'a' = 'x')\n"
     "2: the key holds a carriage return, where the reader cuts it (read as 'b' = '1')\n"
     "3: the value holds a carriage return, where the reader cuts it (read as 'c' = '1')\n"},
    {"tabs_at_edges", "port\t= 8080\nhost =\tlocal\nk = v\t\n",
     "1: the key begins or ends with a tab, which the reader keeps (read as 'port\\t' = '8080')\n"
     "2: the value begins or ends with a tab, which the reader keeps (read as 'host' = '\\tlocal')\n"
     "3: the value begins or ends with a tab, which the reader keeps (read as 'k' = 'v\\t')\n"},
    {"a_key_set_again", "a = 1\nb = 2\n a = 3\na = 4\n",
     "3: 'a' is set again: only line 1 counts (read as 'a' = '3')\n"
     "4: 'a' is set again: only line 1 counts (read as 'a' = '4')\n"},
    {"every_reason_of_a_line", "\"k\t\" = \"a\"\r\nk = x\n",
     "1: the key holds a quote character, which the reader removes; the key begins or ends with a tab, "
     "which the reader keeps (read as 'k\\t' = 'a')\n"},
    {"a_byte_order_mark", "\xEF\xBB\xBFport = 80\nhost = h\n",
     "1: the file begins with a UTF-8 byte order mark, which the reader takes as part of the "
     "first key\n"},
    {"a_nul_byte", std::string("a = x\0y\n", 8),
     "1: the value holds a NUL byte, where the reader ends the line (read as 'a' = 'x')\n"},
    {"a_cut_line", "name = " + std::string(1100, 'x') + "\nk = v\n",
     "1: cut: 1107 bytes, taken in pieces of at most 1023, each read as a line of its own\n"
     "1:1024: ends the reading, " + ends_early + ": '" + std::string(60, 'x') +
         "'... (no '=' in it)\n"
     "2: not read: 'k = v' (after the end of the reading at line 1)\n"},
    {"a_cut_line_read_on", "k = " + long_value + "# x = y\n",
     "1: cut: 1030 bytes, taken in pieces of at most 1023, each read as a line of its own\n"},
};

INSTANTIATE_TEST_SUITE_P(Command, Check, ::testing::ValuesIn(check_cases),
                         [](const auto &test) { return std::string(test.param.what); });

TEST_F(CheckFile, QuietListsNothingAndKeepsTheStatus)
{
    // The third spelling shows that a shortened long option is accepted too. Quiet takes away the
    // list of findings but not the status, so a script can still tell the two files apart.
    for (const char *option : {"-q", "--quiet", "--qu"}) {
        auto r = run_quillet({"check", option, write_file("bad.conf", "a = 1\nstray\n")});
        EXPECT_EQ(r.status, 1) << option;
        EXPECT_EQ(r.out + r.err, "");
        r = run_quillet({"check", option, write_file("good.conf", "# only comments\n")});
        EXPECT_EQ(r.status, 0) << option;
        EXPECT_EQ(r.out + r.err, "");
    }
}

TEST_F(CheckFile, ThatCannotBeReadExits3)
{
    // Status 3 keeps a file that could not be checked apart from one with findings, which gives 1.
    auto r = run_quillet({"check", path("missing.conf")});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "quillet check: cannot read " + path("missing.conf") +
                         ": No such file or directory\n");
}

// set, unset and check refuse what is not a regular file at once: a device
// that never ends, a FIFO that would wait for a writer, a directory.
TEST_F(CheckFile, NoRegularFileIsRefusedWith3)
{
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0644), 0);
    for (const std::string &file : {std::string("/dev/zero"), path("fifo"), dir_}) {
        // The commands include check -q, which silences findings but not this error, and set
        // --rewrite, which takes files in any format but still has to have a regular file.
        const std::vector<std::string> commands[] = {
            {"check", file}, {"check", "-q", file}, {"set", file, "k", "v"},
            {"set", "--rewrite", file, "k", "v"}, {"unset", file, "k"}};
        for (const auto &args : commands) {
            auto r = run_quillet(args);
            EXPECT_EQ(r.status, 3) << args[0] << " " << file;
            EXPECT_EQ(r.out, "");
            // The first argument is the name of the subcommand, and the message starts with it, so
            // one comparison serves all five commands.
            EXPECT_EQ(r.err, "quillet " + args[0] + ": " + file + " is not a regular file\n");
        }
    }
}

class Unset : public qtest::TempDir {};

struct unset_case {
    const char *what;
    std::string text, key;
    std::string left; // the file after the unset
};

// In every_line_of_the_key the three lines for port are spelled differently, one indented and one
// with a quoted key. They go together because the key is compared as the reader cleans it, not as
// it is written. In the_last_line_without_its_line_feed the line before keeps its own line feed,
// so the file then ends with one.
const unset_case unset_cases[] = {
    {"one_line", "# ports\nname = demo\nport = 80\n\n# end\n", "port",
     "# ports\nname = demo\n\n# end\n"},
    {"every_line_of_the_key", "port = 1\nname = demo\n  port=2\n\"port\" = 3\n", "port",
     "name = demo\n"},
    {"crlf", "a = 1\r\nb = 2\r\nc = 3\r\n", "b", "a = 1\r\nc = 3\r\n"},
    {"the_last_line_without_its_line_feed", "a = 1\nb = 2", "b", "a = 1\n"},
    {"the_only_line", "b = 2\n", "b", ""},
    // A comment after the removed line is written once, with its own bytes.
    {"a_trailing_comment", "a = 1\nb = 2\n# end\n", "b", "a = 1\n# end\n"},
    {"a_trailing_comment_without_its_line_feed", "a = 1\nb = 2\n# end", "b", "a = 1\n# end"},
    {"a_trailing_crlf_comment", "b = 2\r\n# tail\r\n", "b", "# tail\r\n"},
    {"a_line_of_the_longest_form", "a = 1\nb=" + std::string(1021, 'v') + "\nc = 3\n", "b",
     "a = 1\nc = 3\n"},
    // What follows the end of the reading is not read as the key, and stays.
    {"not_after_the_end_of_the_reading", "b = 1\nstray\nb = 2\n", "b", "stray\nb = 2\n"},
};

// Every line read as KEY goes, every other byte stays, and get then says
// the key is not set.
TEST_F(Unset, RemovesEveryLineReadAsTheKey)
{
    // The rows run in a loop inside one test, so each writes app.conf afresh, and the trace names
    // the row in a failure.
    for (const unset_case &c : unset_cases) {
        SCOPED_TRACE(c.what);
        std::string file = write_file("app.conf", c.text);
        auto r = run_quillet({"unset", file, c.key});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out + r.err, "");
        EXPECT_EQ(read_file(file), c.left);
        // Status 1 from get means read and not set. It holds even for the row where a line for b
        // is left in the file, because that line stands behind the end of the reading.
        EXPECT_EQ(run_quillet({"get", file, c.key}).status, 1);
    }
}

// A key that is not set is already as asked: 0, and the file is not
// written (it keeps its inode).
TEST_F(Unset, AKeyNotSetExits0AndLeavesTheFileAlone)
{
    // The file mentions port twice, but neither is an entry: one is in a comment, and the other
    // follows stray, the line without an equals sign that ends the reading.
    const std::string text = "name = demo\n# port = 80\nstray\nport = 1\n";
    std::string file = write_file("app.conf", text);
    struct stat before, after;
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    auto r = run_quillet({"unset", file, "port"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    // An edit puts a new file in place of the old one, which has another inode. The same inode
    // shows that nothing was written; equal bytes alone would not tell that from a file rewritten
    // with the same text.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(read_file(file), text);
}

TEST_F(Unset, AMissingFileExits3AndIsNotMade)
{
    auto r = run_quillet({"unset", path("missing.conf"), "port"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "quillet unset: cannot read " + path("missing.conf") +
                         ": No such file or directory\n");
    // The failed run must not leave an empty file behind. This is where unset differs from set,
    // which makes a missing file.
    EXPECT_NE(::access(path("missing.conf").c_str(), F_OK), 0);
}

// A line that the reader cuts into pieces goes whole: where another piece
// of it is an entry too, unset refuses rather than lose that entry.
TEST_F(Unset, RefusesToLoseAnotherEntryOfACutLine)
{
    // The first 1023 bytes are read as the entry k, and x=y behind them as a second one, though
    // the file has a single line. Taking that line out to remove x would remove k with it.
    const std::string text = "k=" + std::string(1021, 'v') + "x=y\n";
    std::string file = write_file("app.conf", text);
    auto r = run_quillet({"unset", file, "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "quillet unset: " + file +
                         " left as it was: the edited text would not read back as its entries "
                         "without KEY\n");
    EXPECT_EQ(read_file(file), text);
}

// Copies of files in the forms found under /etc, and what each command
// makes of them, byte for byte. FILE in args and out stands for the copy.
struct real_form_case {
    const char *what;
    std::string text;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string after; // the file afterwards
};

void PrintTo(const real_form_case &c, std::ostream *os) { *os << c.what; }

class RealForm : public qtest::TempDir, public ::testing::WithParamInterface<real_form_case> {};

TEST_P(RealForm, GivesEveryByteAsExpected)
{
    const real_form_case &c = GetParam();
    std::string file = write_file("copy", c.text);
    std::vector<std::string> args;
    // The path of the copy is known only at run time, so the table writes FILE and it is swapped
    // in here. Only an argument that is exactly FILE is replaced; keys and values pass through
    // unchanged.
    for (const std::string &a : c.args)
        args.push_back(a == "FILE" ? file : a);
    auto r = run_quillet(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    std::string out = c.out;
    // check puts the path at the start of each line it prints, so a row can hold FILE more than
    // once, as tab_aligned_checks does, and the loop goes on until none is left.
    for (std::size_t at; (at = out.find("FILE")) != std::string::npos;)
        out.replace(at, 4, file);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(read_file(file), c.after);
}

// The sample texts are constants because many rows need them twice: as the file before the
// command, and as the text expected after one that changes nothing or adds a line at the end.
const std::string os_release = "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                               "NAME=\"Debian GNU/Linux\"\n"
                               "VERSION_ID=\"12\"\n"
                               "VERSION_CODENAME=bookworm\n"
                               "ID=debian\n";
const std::string crlf_file = "# settings\r\nname = demo\r\nport = 80\r\n";
const std::string useradd = "# useradd defaults file\n"
                            "# GROUP=100\n"
                            "SHELL=/bin/sh\n"
                            "# HOME=/home\n"
                            "INACTIVE=-1\n";
// The tab stands before the equals sign, and the reader strips spaces but not tabs, so the keys
// are port and host with a tab at their end.
const std::string tab_aligned = "port\t= 8080\nhost\t= localhost\n";
const std::string comments_alone = "# nothing is set here\n#\n#Storage=auto\n";

// A new key takes the form of the entry before it: VARIANT=Tools without spaces in the os-release
// text, user = ada with spaces and CRLF in the other. Where the file has comments alone there is
// no entry to follow, and the line gets the spaces, even though the commented #Storage=auto has
// none. Unsetting port in the text with tabs gives 0 and changes nothing, because the key there
// has a tab at its end.
const real_form_case real_form_cases[] = {
    {"os_release_set_keeps_the_quotes", os_release,
     {"set", "FILE", "PRETTY_NAME", "My OS 1"}, 0, "",
     "PRETTY_NAME=\"My OS 1\"\n"
     "NAME=\"Debian GNU/Linux\"\n"
     "VERSION_ID=\"12\"\n"
     "VERSION_CODENAME=bookworm\n"
     "ID=debian\n"},
    {"os_release_get_reads_back", os_release, {"get", "FILE", "PRETTY_NAME"}, 0,
     "Debian GNU/Linux 12 (bookworm)\n", os_release},
    {"os_release_new_key_without_spaces", os_release, {"set", "FILE", "VARIANT", "Tools"}, 0, "",
     os_release + "VARIANT=Tools\n"},
    {"os_release_unset", os_release, {"unset", "FILE", "VERSION_ID"}, 0, "",
     "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
     "NAME=\"Debian GNU/Linux\"\n"
     "VERSION_CODENAME=bookworm\n"
     "ID=debian\n"},
    {"os_release_checks", os_release, {"check", "FILE"}, 0, "", os_release},
    {"crlf_set_keeps_the_line_ends", crlf_file, {"set", "FILE", "user", "ada"}, 0, "",
     crlf_file + "user = ada\r\n"},
    {"crlf_set_a_value", crlf_file, {"set", "FILE", "port", "8080"}, 0, "",
     "# settings\r\nname = demo\r\nport = 8080\r\n"},
    {"crlf_unset", crlf_file, {"unset", "FILE", "name"}, 0, "", "# settings\r\nport = 80\r\n"},
    {"crlf_checks", crlf_file, {"check", "FILE"}, 0, "", crlf_file},
    {"key_value_file_set", useradd, {"set", "FILE", "SHELL", "/bin/bash"}, 0, "",
     "# useradd defaults file\n# GROUP=100\nSHELL=/bin/bash\n# HOME=/home\nINACTIVE=-1\n"},
    // A commented key is no entry: the new line goes after the last one.
    {"key_value_file_new_key", useradd, {"set", "FILE", "GROUP", "100"}, 0, "",
     useradd + "GROUP=100\n"},
    {"key_value_file_checks", useradd, {"check", "FILE"}, 0, "", useradd},
    // The reader keeps the tab: "port" is not set, and check says why.
    {"tab_aligned_checks", tab_aligned, {"check", "FILE"}, 1,
     "FILE:1: the key begins or ends with a tab, which the reader keeps (read as 'port\\t' = "
     "'8080')\n"
     "FILE:2: the key begins or ends with a tab, which the reader keeps (read as 'host\\t' = "
     "'localhost')\n",
     tab_aligned},
    {"tab_aligned_unset_finds_nothing", tab_aligned, {"unset", "FILE", "port"}, 0, "",
     tab_aligned},
    {"comments_alone_check", comments_alone, {"check", "FILE"}, 0, "", comments_alone},
    {"comments_alone_set", comments_alone, {"set", "FILE", "Storage", "auto"}, 0, "",
     comments_alone + "Storage = auto\n"},
    {"comments_alone_unset", comments_alone, {"unset", "FILE", "Storage"}, 0, "",
     comments_alone},
};

INSTANTIATE_TEST_SUITE_P(Command, RealForm, ::testing::ValuesIn(real_form_cases),
                         [](const auto &test) { return std::string(test.param.what); });

// set checks its edit in memory: it needs no TMPDIR, and after it the
// file's directory holds the file alone, and nothing lands elsewhere.
TEST_F(Set, WritesNothingOutsideTheFilesDirectory)
{
    ASSERT_EQ(::mkdir(path("tmp").c_str(), 0700), 0);
    // The directory has to be there before write_file() is given a name inside it.
    ASSERT_EQ(::mkdir(path("etc").c_str(), 0700), 0);
    std::string file = write_file("etc/app.conf", "# mine\nport = 80\n");
    const std::vector<std::string> environments[] = {
        {"TMPDIR=" + path("tmp")}, {"TMPDIR"}, {"TMPDIR=" + path("missing")}, {"TMPDIR="}};
    // The port goes up with each run, from 81 to 84, so every run has to change the file. With one
    // fixed value, later runs would pass even if they did nothing.
    int port = 81;
    for (const auto &env : environments) {
        const std::string value = std::to_string(port++);
        auto r = run_quillet({"set", file, "port", value}, qtest::child_setup{"", false, false, env});
        EXPECT_EQ(r.status, 0) << env[0] << ": " << r.err;
        EXPECT_EQ(read_file(file), "# mine\nport = " + value + "\n") << env[0];
        // The names are compared with an empty list, so a temporary file left in TMPDIR shows
        // here, and one left beside the target shows in the next check.
        EXPECT_EQ(qtest::list_dir(path("tmp")), std::vector<std::string>{}) << env[0];
        EXPECT_EQ(qtest::list_dir(path("etc")), std::vector<std::string>{"app.conf"}) << env[0];
    }
}

// What read_conf(FILE, FALLBACK) gives for key, run as the user setup
// names: the value, or "errno N".
std::string read_conf_gives(const std::string &file, const std::string &fallback,
                            const char *key, bool unprivileged)
{
    // The answer comes back through a pipe because the reading is done in a child process, whose
    // memory the test cannot see.
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    // The switch to another user cannot be undone by the process that makes it, so a child makes
    // it and the test keeps its own rights. The child leaves by _exit, which skips the exit
    // handlers and the buffered output it inherited as a copy from the test.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const uid_t user = qtest::unprivileged_user();
        // The group is changed before the user: once the process has given up root, it may no
        // longer change its group. Without root at the start there is nothing to give up, and the
        // child reads as the user it already is.
        if (unprivileged && ::geteuid() == 0 &&
            (::setresgid(user, user, user) != 0 || ::setresuid(user, user, user) != 0))
            ::_exit(1);
        std::string said;
        if (conf_entry *list = ::read_conf(file.c_str(), fallback.c_str())) {
            // The string from get_conf() belongs to the caller. It is copied into said first and
            // then freed, separately from the list.
            char *value = ::get_conf(list, key);
            said = value ? value : "(not set)";
            std::free(value);
            ::free_conf(list);
        } else {
            // The number is taken straight after the failed call, before another call can change
            // errno.
            said = "errno " + std::to_string(errno);
        }
        ::_exit(::write(pipe_fds[1], said.data(), said.size()) == ssize_t(said.size()) ? 0 : 1);
    }
    ::close(pipe_fds[1]);
    std::string said;
    char buf[256];
    // read() gives 0 only when no write end of the pipe is open any more. That is why the parent
    // closes its own copy before this loop; the child's goes when it exits.
    for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;)
        said.append(buf, std::size_t(n));
    ::close(pipe_fds[0]);
    // Waiting comes after reading to the end: a child that is blocked on a full pipe would not
    // exit, and the parent would wait for it forever.
    int status;
    ::waitpid(pid, &status, 0);
    // The child exits with 1 if the switch of user failed or the answer was not written whole, so
    // a broken setup is reported here and not taken for an answer of read_conf().
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return said;
}

// A row names two files, says whether they are read without root's rights, and gives the answer
// expected from the library, from which the test works out what the command must print.
struct fallback_case {
    const char *what;
    std::string file, fallback; // names in the test's directory, or absolute
    bool unprivileged;
    std::string reads; // what read_conf() gives: the value, or "errno N"
};

void PrintTo(const fallback_case &c, std::ostream *os) { *os << c.what; }

class GetFallback : public qtest::TempDir,
                    public ::testing::WithParamInterface<fallback_case> {
protected:
    std::string at(const std::string &name) const
    {
        // Names from the table are looked up in the test's directory, except absolute ones such as
        // /proc/self/mem, which must stay as they are.
        return name.starts_with('/') ? name : path(name);
    }
};

// get --fallback reads the file read_conf() reads, and fails where it does:
// the same code chooses.
TEST_P(GetFallback, AgreesWithReadConf)
{
    const fallback_case &c = GetParam();
    // The user without privileges has to be able to pass through the directory. If it were closed
    // to others, the fallback would be out of reach too, and not_readable would fail for the wrong
    // reason.
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    write_file("readable.conf", "k = preferred\n");
    write_file("fallback.conf", "k = fallback\n");
    std::string locked = write_file("locked.conf", "k = locked\n");
    // Mode 0 does not stop root from reading, so this file matters in the row that asks for an
    // unprivileged run.
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    ASSERT_EQ(::mkdir(path("dir.conf").c_str(), 0755), 0);
    const std::string file = at(c.file), fallback = at(c.fallback);

    // The library is asked first and checked against the table, and the command is then compared
    // with the library's answer. A failure thus shows which of the two has moved.
    const std::string want = read_conf_gives(file, fallback, "k", c.unprivileged);
    EXPECT_EQ(want, c.reads);
    auto r = run_quillet({"get", "--fallback", fallback, file, "k"},
                         qtest::child_setup{"", c.unprivileged, false, {}});
    if (want.starts_with("errno ")) {
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.out, "");
        // substr(6) skips the word errno and its space, leaving the number: errno 5 gives 5, whose
        // text strerror() supplies as the command does.
        EXPECT_EQ(r.err, "quillet get: cannot read " + file + " or its fallback " + fallback +
                             ": " + std::strerror(std::stoi(want.substr(6))) + "\n");
    } else {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, want + "\n");
    }
}

// A directory counts as a file that cannot be opened, so the fallback is read. If that is missing
// as well, the error is the fallback's ENOENT and not one about the directory. /proc/self/mem can
// be opened, but a read from its start fails with EIO, as nothing is mapped at address 0.
const fallback_case fallback_cases[] = {
    {"readable", "readable.conf", "fallback.conf", false, "preferred"},
    {"missing", "missing.conf", "fallback.conf", false, "fallback"},
    {"a_directory", "dir.conf", "fallback.conf", false, "fallback"},
    // It opens, and its read fails: no fallback then.
    {"a_read_error", "/proc/self/mem", "fallback.conf", false, "errno " + std::to_string(EIO)},
    {"not_readable", "locked.conf", "fallback.conf", true, "fallback"},
    {"both_missing", "missing.conf", "gone.conf", false, "errno " + std::to_string(ENOENT)},
    {"a_directory_and_a_missing_fallback", "dir.conf", "gone.conf", false,
     "errno " + std::to_string(ENOENT)},
};

INSTANTIATE_TEST_SUITE_P(Command, GetFallback, ::testing::ValuesIn(fallback_cases),
                         [](const auto &test) { return std::string(test.param.what); });

// A file that opens and cannot be read is left alone, whatever the command.
TEST_F(CheckFile, AReadErrorExits3)
{
    // set must not treat this failure like a missing file, which it takes as an empty list: it
    // would then go on to write a file from entries it never saw. All three commands stop with 3
    // and the system's text for EIO.
    const std::vector<std::string> commands[] = {
        {"check", "/proc/self/mem"}, {"set", "/proc/self/mem", "k", "v"},
        {"unset", "/proc/self/mem", "k"}};
    for (const auto &args : commands) {
        auto r = run_quillet(args);
        EXPECT_EQ(r.status, 3) << args[0];
        EXPECT_EQ(r.err, "quillet " + args[0] + ": cannot read /proc/self/mem: Input/output error\n");
    }
}

} // namespace
