// script_path(): the directory text and the name joined by one separator.
#include <quillet.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "../conf/conf_entries.h"

using qtest::CString;
using qtest::ConfPtr;
using qtest::Entries;
using qtest::entries_of;

namespace {

struct PathCase {
    // Also the suffix of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char *what;
    // An empty string still makes an entry and gives "/backup"; none brings in the default
    // directory instead.
    std::optional<std::string> scriptdir; // none: no such entry
    std::string name;
    std::string expected;
};

// gtest would print the raw bytes, padding included.
void PrintTo(const PathCase &c, std::ostream *os) { *os << c.what; }

class ScriptPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(ScriptPath, JoinsDirectoryAndName)
{
    const PathCase &c = GetParam();
    conf_entry *list = nullptr;
    set_conf(&list, "other", "/elsewhere");
    if (c.scriptdir)
        set_conf(&list, "scriptdir", c.scriptdir->c_str());
    // Ownership is taken after the last set_conf(), which gets the address of list and so may
    // change the pointer.
    ConfPtr owned(list);
    Entries before = entries_of(list);

    // A value set beforehand shows afterwards that the call neither cleared errno nor left another
    // error in it.
    errno = EDOM;
    CString path(script_path(list, c.name.c_str()));
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::string(path.get()), c.expected);
    EXPECT_EQ(errno, EDOM);
    EXPECT_EQ(entries_of(list), before);
}

// The first line feed in the directory text becomes the separator, and the name then follows the
// text directly: "/a\nb\n" with "c" gives "/a/b\nc". Without a line feed a slash is added, even
// after a slash: "/srv/tools/" gives "/srv/tools//backup".
INSTANTIATE_TEST_SUITE_P(
    Table, ScriptPath,
    ::testing::Values(
        PathCase{"default_doubles_the_slash", std::nullopt, "backup", "./scripts//backup"},
        PathCase{"plain_directory", "/srv/tools", "backup", "/srv/tools/backup"},
        PathCase{"trailing_slash_kept", "/srv/tools/", "backup", "/srv/tools//backup"},
        PathCase{"trailing_line_feed_becomes_slash", "/srv/tools\n", "backup",
                 "/srv/tools/backup"},
        PathCase{"inner_line_feed_becomes_slash", "/srv\ntools", "backup", "/srv/toolsbackup"},
        PathCase{"only_first_line_feed", "/a\nb\n", "c", "/a/b\nc"},
        PathCase{"empty_directory_is_root", "", "backup", "/backup"},
        PathCase{"carriage_return_stays", "/srv\r", "backup", "/srv\r/backup"},
        PathCase{"line_feed_in_name_stays", "/srv", "a\nb", "/srv/a\nb"},
        PathCase{"empty_name", std::nullopt, "", "./scripts//"},
        PathCase{"name_with_slashes", std::nullopt, "/x", "./scripts///x"},
        PathCase{"relative_name_path", "tools", "sub/run", "tools/sub/run"}),
    [](const auto &param_info) { return std::string(param_info.param.what); });

TEST(ScriptPathLookup, NullListUsesTheDefault)
{
    CString path(script_path(nullptr, "backup"));
    ASSERT_NE(path, nullptr);
    EXPECT_STREQ(path.get(), "./scripts//backup");
}

TEST(ScriptPathLookup, FirstScriptdirEntryWins)
{
    char key[] = "scriptdir", first[] = "/first", second[] = "/second";
    // Built by hand to hold the same key twice in a known order; the null entry ends the list.
    const conf_entry list[] = {{key, first}, {key, second}, {nullptr, nullptr}};
    CString path(script_path(list, "run"));
    ASSERT_NE(path, nullptr);
    EXPECT_STREQ(path.get(), "/first/run");
}

TEST(ScriptPathLookup, EveryCallReturnsItsOwnTextAndSeesChanges)
{
    conf_entry *list = nullptr;
    set_conf(&list, "scriptdir", "/one");
    ConfPtr owned(list);
    CString a(script_path(list, "x"));
    CString b(script_path(list, "x"));
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Both texts are still held here, so different addresses prove separate buffers.
    EXPECT_NE(a.get(), b.get());
    EXPECT_STREQ(a.get(), b.get());

    set_conf(&list, "scriptdir", "/two");
    // Let go without freeing first: reset(list) alone would free the old pointer, which may still
    // be the list in use.
    owned.release();
    owned.reset(list);
    CString c(script_path(list, "x"));
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c.get(), "/two/x");
}

} // namespace
