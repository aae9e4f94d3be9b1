// quillet_set() and quillet_unset() on files in a temporary directory:
// every byte but the edited value or line stays, and what cannot be kept is
// refused with its reason and line, the file left as it was.
#include <quillet_extra.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

class KeyEdit : public qtest::TempDir {
protected:
    // quillet_set() on a file of text; the file's bytes after it.
    std::string set(const std::string &text, const char *key, const char *value, int want = 0,
                    unsigned flags = 0)
    {
        const std::string file = write_file("app.conf", text);
        std::free(report_.piece);
        report_.piece = nullptr;
        EXPECT_EQ(quillet_set(file.c_str(), key, value, flags, 0, &report_), want)
            << "refusal " << report_.refusal << " errno " << errno;
        return qtest::read_file(file);
    }

    void TearDown() override
    {
        std::free(report_.piece);
        TempDir::TearDown();
    }

    quillet_edit_report report_{};
};

// The trial's file: comments, an empty line, quotes, a CRLF line, an
// indented comment that ends the reading, and a line after it.
const std::string trial = "# server settings\nname = \"my host\"\n\nport = 80\r\n"
                          "\"  # indented\"\nlog = yes\n";

TEST_F(KeyEdit, SetChangesTheValuesBytesAlone)
{
    const struct {
        const char *what;
        std::string text;
        const char *key, *value;
        std::string want;
    } cases[] = {
        {"the trial's port", trial, "port", "81",
         "# server settings\nname = \"my host\"\n\nport = 81\r\n\"  # indented\"\nlog = yes\n"},
        {"inside the value's quotes", trial, "name", "other host",
         "# server settings\nname = \"other host\"\n\nport = 80\r\n\"  # indented\"\nlog = yes\n"},
        {"the first of two lines of a key", "a = 1\na = 2\n", "a", "3", "a = 3\na = 2\n"},
        {"a new key after the last line, as its first line ends", "a = 1\r\nb=2", "c", "3",
         "a = 1\r\nb=2\r\nc=3\r\n"},
        {"a new key in an empty file", "", "k", "v", "k = v\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(set(c.text, c.key, c.value), c.want);
        EXPECT_EQ(report_.refusal, QUILLET_EDITED);
    }
    // A missing file is made.
    const std::string made = path("made.conf");
    EXPECT_EQ(quillet_set(made.c_str(), "k", "v", 0, 0, &report_), 0);
    EXPECT_EQ(qtest::read_file(made), "k = v\n");
}

TEST_F(KeyEdit, SetRefusesWhatWouldNotReadBackAndLeavesTheFile)
{
    const std::string in_another_format = "a = 1\n[section]\nb = 2\n";
    const std::string too_long(1020, 'x');
    const struct {
        const char *what;
        std::string text;
        const char *key, *value;
        int refusal, unkept;
        std::size_t line;
    } cases[] = {
        {"a quote in the value", "a = 1\n", "a", "say \"x\"", QUILLET_REFUSED_VALUE, QUILLET_UNKEPT_QUOTE, 0},
        {"a new key with '='", "a = 1\n", "b=c", "v", QUILLET_REFUSED_KEY, QUILLET_UNKEPT_EQUALS_IN_KEY, 0},
        {"a new key of '#'", "a = 1\n", "#b", "v", QUILLET_REFUSED_KEY, QUILLET_UNKEPT_HASH_STARTS_KEY, 0},
        {"a new key after the end of the reading", in_another_format, "c", "3",
         QUILLET_REFUSED_READING_ENDS, QUILLET_KEPT, 2},
        {"a line too long", "a = 1\n", "a", too_long.c_str(), QUILLET_REFUSED_TOO_LONG,
         QUILLET_KEPT, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(set(c.text, c.key, c.value, 1), c.text);
        EXPECT_EQ(report_.refusal, c.refusal);
        EXPECT_EQ(report_.unkept, c.unkept);
        EXPECT_EQ(report_.line, c.line);
    }
    set(in_another_format, "c", "3", 1);
    ASSERT_NE(report_.piece, nullptr);
    EXPECT_EQ(std::string(report_.piece, report_.piece_size), "[section]");
    // Asked to, the line goes above the piece that ends the reading.
    EXPECT_EQ(set(in_another_format, "c", "3", 0, QUILLET_SET_ADD_ANYWAY), "a = 1\nc = 3\n[section]\nb = 2\n");
}

// Every line of the key goes, every other byte stays, a comment after the
// last one included; a line that holds another entry is not lost.
TEST_F(KeyEdit, UnsetRemovesTheLinesOfTheKeyAlone)
{
    const std::string file = write_file("app.conf", "b = 1\n# keep\na = 1\n  b=2\n# tail");
    ASSERT_EQ(quillet_unset(file.c_str(), "b", 0, &report_), 0);
    EXPECT_EQ(report_.removed, 2u);
    EXPECT_EQ(qtest::read_file(file), "# keep\na = 1\n# tail");
    ASSERT_EQ(quillet_unset(file.c_str(), "b", 0, &report_), 0);
    EXPECT_EQ(report_.removed, 0u);

    const std::string cut = "k=" + std::string(1021, 'v') + "x=y\n";
    write_file("app.conf", cut);
    EXPECT_EQ(quillet_unset(file.c_str(), "x", 0, &report_), 1);
    EXPECT_EQ(report_.refusal, QUILLET_REFUSED_WOULD_LOSE_ENTRY);
    EXPECT_EQ(report_.line, 1u);
    EXPECT_EQ(qtest::read_file(file), cut);
}

// An edit waits for the lock that another holds, and gives up when its wait
// runs out; once released, the lock is the next editor's.
TEST_F(KeyEdit, TakesTurnsWithTheLockOfAnotherEditor)
{
    const std::string file = write_file("app.conf", "a = 1\n");
    quillet_lock *held = quillet_lock_take(file.c_str(), 0, 0);
    ASSERT_NE(held, nullptr);
    EXPECT_GT(quillet_lock_fd(held), 2);
    errno = 0;
    EXPECT_EQ(quillet_set(file.c_str(), "a", "2", 0, 20, &report_), -1);
    EXPECT_EQ(report_.failed_step, QUILLET_STEP_LOCK);
    EXPECT_EQ(errno, ETIMEDOUT);
    EXPECT_EQ(qtest::read_file(file), "a = 1\n");
    quillet_lock_release(held);
    EXPECT_EQ(quillet_set(file.c_str(), "a", "2", 0, 0, &report_), 0);
    EXPECT_EQ(qtest::read_file(file), "a = 2\n");
    errno = 0;
    EXPECT_EQ(quillet_lock_take(path("missing").c_str(), 0, 0), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

// quillet_update() writes what get_conf() finds in the list fn leaves:
// entries reversed, and a later entry of a key changed, leave the file
// byte for byte; a first value changed beside them is written alone.
TEST_F(KeyEdit, UpdateWritesWhatGetConfFinds)
{
    const std::string text = "# top\na = 1\nb = 2\nc = 3\na = 4\n";
    const std::string file = write_file("u.conf", text);
    const auto reverse_and_change_later_a = [](conf_entry **list, void *first_a) {
        conf_entry *l = *list;
        std::size_t n = 0;
        while (l[n].key)
            ++n;
        for (std::size_t i = 0; i < n / 2; ++i)
            std::swap(l[i], l[n - 1 - i]);
        // The later a comes first now, and takes the value that decides.
        std::free(l[0].value);
        l[0].value = strdup(static_cast<const char *>(first_a));
        return 0;
    };
    size_t entry = 99;
    char keep[] = "1";
    ASSERT_EQ(quillet_update(file.c_str(), +reverse_and_change_later_a, keep, 0, &report_, &entry), 0);
    EXPECT_EQ(qtest::read_file(file), text);
    char change[] = "9";
    ASSERT_EQ(quillet_update(file.c_str(), +reverse_and_change_later_a, change, 0, &report_, &entry), 0);
    EXPECT_EQ(qtest::read_file(file), "# top\na = 9\nb = 2\nc = 3\na = 4\n");
}

TEST_F(KeyEdit, SaysWhichStepFailed)
{
    errno = 0;
    EXPECT_EQ(quillet_unset(path("missing.conf").c_str(), "k", 0, &report_), -1);
    EXPECT_EQ(report_.failed_step, QUILLET_STEP_READ);
    EXPECT_EQ(errno, ENOENT);
    ASSERT_EQ(::mkdir(path("dir").c_str(), 0755), 0);
    EXPECT_EQ(quillet_set(path("dir").c_str(), "k", "v", 0, 0, &report_), 1);
    EXPECT_EQ(report_.refusal, QUILLET_REFUSED_NOT_REGULAR);
}

} // namespace
