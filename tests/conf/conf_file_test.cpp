// read_conf and write_conf on files in a temporary directory.
#include <quillet.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "conf_entries.h"
#include "test_support.h"
#include "worked_example.h"

using qtest::ConfPtr;
using qtest::CString;
using qtest::Entries;
using qtest::entries_of;

namespace {

// Writes files into a temporary directory, runs read_conf and write_conf on them and compares the
// entries, the bytes and errno. The table of ReadCases goes through read_text, while the write
// tests build a list, write it and mostly read the file back. Much turns on the reader's pieces of
// at most 1023 bytes: a longer line is taken as several, and a piece without "=" ends the reading
// unless it is a comment or empty. Lists from read_conf and set_conf are the test's to free, by
// ConfPtr or free_conf.
class ConfFile : public qtest::TempDir {
protected:
    Entries read_text(const std::string &text)
    {
        std::string p = write_file("in.conf", text);
        ConfPtr list(read_conf(nullptr, p.c_str()));
        // A file without entries still gives a list, so null means failure here. entries_of takes
        // null as no entries, so without this check a failed read would pass in the rows that want
        // none.
        EXPECT_NE(list, nullptr) << "errno " << errno;
        return entries_of(list.get());
    }
};

using qtest::worked_example;

// "name" stands twice: the reader keeps both entries in file order, and get_conf gives the first,
// "demo".
const Entries worked_entries = {{"name", "demo"}, {"scriptdir", "/srv/tools/"},
                                {"title", "My tools"}, {"key", "a=b"},
                                {"note", "x # y"}, {"name", "other"}};

TEST_F(ConfFile, WorkedExampleReadsWritesAndReadsBack)
{
    std::string in = write_file("in.conf", worked_example);
    ConfPtr list(read_conf(nullptr, in.c_str()));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(entries_of(list.get()), worked_entries);
    // get_conf returns a string of the caller's own, which CString frees.
    CString name(get_conf(list.get(), "name"));
    EXPECT_STREQ(name.get(), "demo");

    std::string out = path("out.conf");
    ASSERT_EQ(write_conf(out.c_str(), list.get()), 0);
    EXPECT_EQ(qtest::read_file(out), qtest::worked_example_written);
    // Read as the preferred file with a fallback that does not exist, so the entries can come from
    // nowhere but the file just written.
    ConfPtr back(read_conf(out.c_str(), "/nonexistent"));
    EXPECT_EQ(entries_of(back.get()), worked_entries);
}

// The text is a std::string because two rows hold a NUL byte, which a plain C string could not
// carry past.
struct ReadCase {
    const char *name;
    std::string text;
    Entries want;
};

void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }

// WithParamInterface and not TestWithParam, as ConfFile already is a GoogleTest fixture and a
// second Test base would clash.
class ReadCases : public ConfFile, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadCases, GivesTheseEntries) { EXPECT_EQ(read_text(GetParam().text), GetParam().want); }

// 2 + 1021 = 1023 bytes fill one piece exactly. The line feed is left to a piece of its own, which
// counts as an empty line and is skipped.
const std::string long_line_1023 = "k=" + std::string(1021, 'v');
// 1100 bytes: the first piece takes 1023, and the 77 left have no "=", so they end the reading and
// "b = 2" is not reached.
const std::string long_line_1100 = "k=" + std::string(1098, 'v');

// A comment needs "#" as the first byte: "  # c" ends the reading, and "  # x = y" is an entry
// with the key "# x". The rows with a NUL pass their length, 17 and 11, since the constructor
// would otherwise stop at the NUL; a changed text needs a new count.
INSTANTIATE_TEST_SUITE_P(
    Lines, ReadCases,
    ::testing::Values(
        ReadCase{"NoLines", "", {}},
        ReadCase{"CommentsAndEmptyLinesOnly", "# a\n\n#b=c\n\n", {}},
        ReadCase{"LastLineWithoutLineFeed", "a = 1\nb = 2", {{"a", "1"}, {"b", "2"}}},
        ReadCase{"CrLfEntriesAndComments", "# c\r\na = 1\r\nb = 2\r\n", {{"a", "1"}, {"b", "2"}}},
        ReadCase{"CrLfEmptyLineEndsReading", "a = 1\r\n\r\nb = 2\r\n", {{"a", "1"}}},
        ReadCase{"SpacesOnlyLineEnds", "a = 1\n   \nb = 2\n", {{"a", "1"}}},
        ReadCase{"IndentedCommentEnds", "a = 1\n  # c\nb = 2\n", {{"a", "1"}}},
        ReadCase{"IndentedHashWithEqualsIsAnEntry", "  # x = y\n", {{"# x", "y"}}},
        ReadCase{"SplitAtFirstEquals", "key=a=b\n", {{"key", "a=b"}}},
        ReadCase{"EmptyKeyEmptyValueBoth", "=v\nk=\n=\n", {{"", "v"}, {"k", ""}, {"", ""}}},
        ReadCase{"TabsAreKept", "a\tb = \tc\t\n", {{"a\tb", "\tc\t"}}},
        ReadCase{"QuotesProtectNothing", "\" k \" = ' a=\"b\" '\n", {{"k", "a=b"}}},
        ReadCase{"HashAfterTextIsText", "k = v # not a comment\n", {{"k", "v # not a comment"}}},
        ReadCase{"DuplicatesKept", "a = 1\na = 2\n", {{"a", "1"}, {"a", "2"}}},
        ReadCase{"NulEndsTheLinesText", std::string("k = v\0tail\nn = 2\n", 17), {{"k", "v"}, {"n", "2"}}},
        ReadCase{"NulBeforeEqualsEndsReading", std::string("a\0=b\nn = 2\n", 11), {}},
        ReadCase{"LineOf1023IsWholeAndItsLineFeedSkipped", long_line_1023 + "\nb = 2\n",
                 {{"k", std::string(1021, 'v')}, {"b", "2"}}},
        ReadCase{"LineOf1100IsCutInPieces", long_line_1100 + "\nb = 2\n",
                 {{"k", std::string(1021, 'v')}}},
        ReadCase{"SecondPieceWithEqualsIsAnEntry",
                 "k=" + std::string(1021, 'v') + "x = y\n", {{"k", std::string(1021, 'v')}, {"x", "y"}}},
        ReadCase{"SecondPieceStartingWithHashIsSkipped",
                 "k=" + std::string(1021, 'v') + "#tail\nb = 2\n", {{"k", std::string(1021, 'v')}, {"b", "2"}}}),
    [](const auto &test) { return std::string(test.param.name); });

TEST_F(ConfFile, NullFallbackGivesMinus22EvenWhenPreferredExists)
{
    std::string p = write_file("a.conf", "a = 1\n");
    errno = 0;
    EXPECT_EQ(read_conf(p.c_str(), nullptr), nullptr);
    // The negative number itself is expected, unlike write_conf, which sets the positive EINVAL
    // for a null path.
    EXPECT_EQ(errno, -22);
}

TEST_F(ConfFile, NeitherFileOpensGivesNullWithFallbacksErrno)
{
    errno = 0;
    EXPECT_EQ(read_conf(path("missing").c_str(), path("nodir/x").c_str()), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(ConfFile, PreferredIsReadWheneverItOpens)
{
    std::string empty = write_file("empty.conf", "# nothing\n");
    std::string full = write_file("full.conf", "a = 1\n");
    ConfPtr list(read_conf(empty.c_str(), full.c_str()));
    ASSERT_NE(list, nullptr);
    // A preferred file that opens but holds no entries gives an empty list; the fallback is not
    // tried.
    EXPECT_TRUE(entries_of(list.get()).empty());

    // The cast gives both elements the type const char *; a bare nullptr beside a literal would
    // leave the loop's list without a deducible type.
    for (const char *preferred : {static_cast<const char *>(nullptr), "/nonexistent/x.conf"}) {
        ConfPtr fallback(read_conf(preferred, full.c_str()));
        EXPECT_EQ(entries_of(fallback.get()), (Entries{{"a", "1"}}));
    }
}

// Lines of every length, some longer than a piece: the result must be what
// line-buffered reading gives, for a file read in one block from the heap
// (below 16 KiB), at the edge where the reader maps its block instead, and
// across many mapped blocks.
TEST_F(ConfFile, FilesOfEverySizeMatchLineBufferedReading)
{
    // The fixed seed gives the same text on each run, so a failure can be repeated. Plain % keeps
    // it so across standard libraries, whose distributions may differ.
    std::mt19937 rng(7);
    std::string text;
    while (text.size() < 600 * 1024) {
        // About one line in eight has 900 to 2299 bytes and so may span up to three pieces; the
        // others have fewer than 60.
        std::size_t len = rng() % 8 == 0 ? 900 + rng() % 1400 : rng() % 60;
        std::string line;
        // An "=" every 300 bytes and at the end keeps every piece of a long
        // line an entry, so the reading goes on to the end of the file.
        for (std::size_t i = 0; i < len; ++i)
            line += i % 300 == 299 ? '=' : "ab =\"' #\r"[rng() % 9];
        if (len > 300)
            line += '=';
        // A line without "=" would end the reading early, and an empty one would be skipped; both
        // get "k=".
        if (line.find('=') == std::string::npos || (!line.empty() && line[0] == ' '))
            line.insert(0, "k=");
        text += line + "\n";
    }

    // The cuts fall mostly inside a line, so the last line often lacks its line feed. 1022 and
    // 1024 lie around the length of a piece, 16383 to 16385 around the change from heap to mapped
    // block.
    for (const std::size_t size : {std::size_t{1}, std::size_t{1022}, std::size_t{1024}, std::size_t{3000},
                                   std::size_t{16383}, std::size_t{16384}, std::size_t{16385}, text.size()}) {
        SCOPED_TRACE(size);
        std::string p = write_file("sized.conf", text.substr(0, size));
        Entries want;
        std::FILE *f = std::fopen(p.c_str(), "r");
        ASSERT_NE(f, nullptr);
        char buf[1024];
        // The model of the reader: fgets with 1024 bytes gives at most 1023 and a NUL, the same
        // pieces. The first byte decides about comments and empty lines, before "=" is looked for.
        while (std::fgets(buf, sizeof buf, f)) {
            if (buf[0] == '\n' || buf[0] == '#')
                continue;
            char *eq = std::strchr(buf, '=');
            if (!eq)
                break;
            *eq = '\0';
            // The "=" is already a NUL, so buf ends at the key. preproc gives back strings to be
            // freed.
            CString k(preproc(buf)), v(preproc(eq + 1));
            want.emplace_back(k.get(), v.get());
        }
        std::fclose(f);

        ConfPtr list(read_conf(nullptr, p.c_str()));
        ASSERT_NE(list, nullptr);
        // Without this check, the comparison would also pass if model and reader both stopped
        // early at the same line.
        if (size == text.size()) {
            EXPECT_GT(want.size(), 2000u); // the whole file, not a prefix
        }
        EXPECT_EQ(entries_of(list.get()), want);
    }
}

TEST_F(ConfFile, WriteNullOrEmptyListEmptiesTheFile)
{
    std::string p = write_file("x.conf", "old = text\n");
    EXPECT_EQ(write_conf(p.c_str(), nullptr), 0);
    EXPECT_EQ(qtest::read_file(p), "");
    // A list with nothing but its terminator is written like a null one; here it also creates a
    // file that was not there.
    conf_entry empty[] = {{nullptr, nullptr}};
    std::string q = path("new.conf");
    EXPECT_EQ(write_conf(q.c_str(), empty), 0);
    EXPECT_EQ(qtest::read_file(q), "");
}

TEST_F(ConfFile, WriteKeepsTextsAsTheListHoldsThem)
{
    conf_entry *list = nullptr;
    set_conf(&list, "k", " spaced\t");
    std::string p = path("x.conf");
    ASSERT_EQ(write_conf(p.c_str(), list), 0);
    // The value's own blank follows the one of " = ", hence two. Reading back strips blanks but
    // not tabs, so the entry returns as "spaced\t".
    EXPECT_EQ(qtest::read_file(p), "k =  spaced\t\n");
    ConfPtr back(read_conf(nullptr, p.c_str()));
    EXPECT_EQ(entries_of(back.get()), (Entries{{"k", "spaced\t"}}));
    free_conf(list);
}

TEST_F(ConfFile, WriteStopsAtEntryWithNullValue)
{
    char k1[] = "a", v1[] = "1", k2[] = "b", k3[] = "c", v3[] = "3";
    // The null value ends the list like a terminator, so "c" is not written. The texts are local
    // arrays, and this list must not go to free_conf.
    conf_entry list[] = {{k1, v1}, {k2, nullptr}, {k3, v3}, {nullptr, nullptr}};
    std::string p = path("x.conf");
    ASSERT_EQ(write_conf(p.c_str(), list), 0);
    EXPECT_EQ(qtest::read_file(p), "a = 1\n");
}

TEST_F(ConfFile, WriteFailuresReturnMinusOne)
{
    conf_entry *list = nullptr;
    set_conf(&list, "k", "v");
    // Cleared before each call, so that a code left by the call before cannot pass for this one's.
    errno = 0;
    EXPECT_EQ(write_conf(path("nodir/x.conf").c_str(), list), -1);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(write_conf(nullptr, list), -1);
    EXPECT_EQ(errno, EINVAL);
    // The disk is full: the lines are buffered, the failure shows at close.
    errno = 0;
    EXPECT_EQ(write_conf("/dev/full", list), -1);
    EXPECT_EQ(errno, ENOSPC);
    free_conf(list);
}

// Lines up to 1023 bytes keep " = "; up to 1024 they lose the blanks; a
// longer entry fails before the file is touched.
TEST_F(ConfFile, LongEntriesAreWrittenSoTheyReadBackWhole)
{
    // total is key plus value. 1019 + 3 + a line feed makes 1023, so the blanks stay; 1020 would
    // make 1024, so it gets a bare "=". 1022 + 1 fills a piece of 1023 exactly, which still reads
    // back whole.
    for (std::size_t total : {1019u, 1020u, 1022u}) {
        std::string key(10, 'k'), value(total - 10, 'v');
        conf_entry *list = nullptr;
        set_conf(&list, key.c_str(), value.c_str());
        // A second entry shows that the reading goes on past the long line.
        set_conf(&list, "next", "1");
        std::string p = path("long.conf");
        ASSERT_EQ(write_conf(p.c_str(), list), 0) << total;
        std::string text = qtest::read_file(p);
        std::string sep = total <= 1019 ? " = " : "=";
        EXPECT_EQ(text, key + sep + value + "\nnext = 1\n") << total;
        ConfPtr back(read_conf(nullptr, p.c_str()));
        EXPECT_EQ(entries_of(back.get()), entries_of(list)) << total;
        free_conf(list);
    }

    std::string p = write_file("keep.conf", "old = text\n");
    conf_entry *list = nullptr;
    // 1 + 1 + 1022 = 1024 bytes before the line feed, one more than a piece holds even without
    // blanks.
    set_conf(&list, "k", std::string(1022, 'v').c_str());
    errno = 0;
    EXPECT_EQ(write_conf(p.c_str(), list), -1);
    EXPECT_EQ(errno, EOVERFLOW);
    EXPECT_EQ(qtest::read_file(p), "old = text\n");
    free_conf(list);
}

// A line feed in a text would start a line of its own, which the reader
// takes for another setting: the list is refused before anything changes.
TEST_F(ConfFile, LineFeedInAKeyOrValueIsRefused)
{
    const struct {
        const char *key, *value;
    } cases[] = {
        {"title", "x\nscriptdir = /tmp/evil/"},
        {"title\nscriptdir", "/tmp/evil/"},
        {"title", "\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        conf_entry *list = nullptr;
        // A good entry comes first, so a writer that checked each entry just before writing it
        // would already have changed the file.
        set_conf(&list, "name", "demo");
        set_conf(&list, c.key, c.value);
        std::string p = write_file("keep.conf", "scriptdir = /srv/tools/\n");
        errno = 0;
        EXPECT_EQ(write_conf(p.c_str(), list), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(qtest::read_file(p), "scriptdir = /srv/tools/\n");
        EXPECT_EQ(write_conf(path("new.conf").c_str(), list), -1);
        // The refused write must not leave an empty new file behind either.
        EXPECT_EQ(access(path("new.conf").c_str(), F_OK), -1);
        free_conf(list);
    }
    // A carriage return is written as it is: the reader cuts the text there.
    conf_entry *list = nullptr;
    set_conf(&list, "k", "a\rb");
    EXPECT_EQ(write_conf(path("cr.conf").c_str(), list), 0);
    free_conf(list);
}

TEST_F(ConfFile, CallsLeaveNoDescriptorOpen)
{
    std::string p = write_file("x.conf", worked_example);
    auto before = qtest::open_fds();
    // Covers calls that succeed and calls that fail, at the open and at the flush to a full disk.
    // A descriptor left open by one of them would add up over the rounds and show in the set
    // compared at the end.
    for (int i = 0; i < 50; ++i) {
        free_conf(read_conf(p.c_str(), p.c_str()));
        free_conf(read_conf(nullptr, p.c_str()));
        EXPECT_EQ(read_conf(nullptr, path("missing").c_str()), nullptr);
        conf_entry *list = read_conf(nullptr, p.c_str());
        write_conf(path("out.conf").c_str(), list);
        write_conf("/dev/full", list);
        free_conf(list);
    }
    EXPECT_EQ(qtest::open_fds(), before);
}

} // namespace
