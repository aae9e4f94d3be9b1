// quillet.hpp's results, texts and configuration lists: what the owners hold
// and hand over, the views they give, the texts they take, and the C results
// they turn into error codes.
#include <quillet.hpp>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <forward_list>
#include <functional>
#include <memory>
#include <ranges>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

using entries = std::vector<std::pair<std::string, std::string>>;

entries entries_of(const quillet::conf &c)
{
    entries out;
    for (auto [key, value] : c)
        out.emplace_back(key, value);
    return out;
}

static_assert(std::ranges::forward_range<quillet::conf>);
static_assert(std::ranges::common_range<quillet::conf>);

// A view of bytes that no NUL follows: a heap block of exactly its size, so
// that a read past its end is a fault under AddressSanitizer and valgrind,
// and the byte after it elsewhere is not the one a C function would want.
class unterminated {
public:
    explicit unterminated(std::string_view bytes) : block_(new char[bytes.size() + 1])
    {
        std::memcpy(block_.get(), bytes.data(), bytes.size());
        block_[bytes.size()] = 'X';
        view_ = std::string_view(block_.get(), bytes.size());
    }
    std::string_view view() const { return view_; }

private:
    std::unique_ptr<char[]> block_;
    std::string_view view_;
};

TEST(CppResult, AnErrorHoldsNoValue)
{
    const std::error_code enoent(ENOENT, std::system_category());
    quillet::result<quillet::text> failed = enoent;
    EXPECT_FALSE(failed.has_value());
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.error(), enoent);
    try {
        (void)failed.value();
        ADD_FAILURE() << "value() of an error returned";
    } catch (const std::system_error &e) {
        EXPECT_EQ(e.code(), enoent);
    }
    EXPECT_DEATH((void)*failed, "");
    EXPECT_DEATH((void)failed->c_str(), "");
    const quillet::text fallback = std::move(failed).value_or(quillet::text(strdup("fallback")));
    EXPECT_EQ(fallback.view(), "fallback");

    quillet::result<quillet::text> made = quillet::text(strdup("made"));
    EXPECT_TRUE(made.has_value());
    EXPECT_FALSE(made.error());
    EXPECT_EQ(made.value().view(), "made");
    // An rvalue result gives its value itself, which outlives the result.
    const quillet::text taken = std::move(made).value();
    EXPECT_EQ(taken.view(), "made");

    quillet::result<bool> no = false;
    EXPECT_TRUE(no.has_value());
    EXPECT_FALSE(*no);
    EXPECT_TRUE(quillet::result<bool>(enoent).error());
}

TEST(CppText, EachCleanerCallsItsOwnCFunction)
{
    const struct {
        const char *name;
        std::function<quillet::result<quillet::text>(const char *)> clean;
        const char *want;
    } cases[] = {
        {"noquotes", [](const char *s) { return quillet::noquotes(s); }, " a b \n c"},
        {"rstrip", [](const char *s) { return quillet::rstrip(s); }, " 'a' \"b\""},
        {"lstrip", [](const char *s) { return quillet::lstrip(s); }, "'a' \"b\" "},
        {"strip", [](const char *s) { return quillet::strip(s); }, "'a' \"b\""},
        {"preproc", [](const char *s) { return quillet::preproc(s); }, "a b"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto got = c.clean(" 'a' \"b\" \n c");
        ASSERT_TRUE(got.has_value()) << got.error().message();
        EXPECT_EQ(got->view(), c.want);
    }
}

TEST(CppText, OwnsItsStringUntilReleased)
{
    const std::string input = "  kept  ";
    auto got = quillet::strip(input);
    ASSERT_TRUE(got);
    quillet::text owner = std::move(*got);
    EXPECT_STREQ(owner.c_str(), "kept");
    EXPECT_STREQ(got->c_str(), "");

    quillet::text other = quillet::text(strdup("other"));
    other = std::move(owner); // frees "other"
    EXPECT_EQ(std::string_view(other), "kept");
    char *raw = other.release();
    EXPECT_STREQ(raw, "kept");
    EXPECT_EQ(other.view(), "");
    std::free(raw);
}

// Texts end at their first NUL, as the C functions read them; views are
// copied, never read past their end; a null text is refused.
TEST(CppText, TakesViewsPathsAndNulls)
{
    const unterminated spaced("  in a view  ");
    auto from_view = quillet::strip(spaced.view());
    ASSERT_TRUE(from_view);
    EXPECT_EQ(from_view->view(), "in a view");
    auto from_path = quillet::preproc(std::filesystem::path(" \"/p\" "));
    ASSERT_TRUE(from_path);
    EXPECT_EQ(from_path->view(), "/p");
    auto cut = quillet::strip(std::string("a \0 b", 5));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->view(), "a");
    EXPECT_EQ(quillet::strip(static_cast<const char *>(nullptr)).error(), std::errc::invalid_argument);
    EXPECT_EQ(quillet::noquotes(nullptr).error(), std::errc::invalid_argument);
}

class CppConf : public qtest::TempDir {};

TEST_F(CppConf, ReadTakesThePathOrTheFallback)
{
    const std::string mine = write_file("mine.conf", "name = mine\n");
    const std::string fallback = write_file("fallback.conf", "name = fallback\n");
    const std::string missing = path("missing.conf");
    const struct {
        const char *path;
        std::string fallback;
        const char *want; // the name read, or null for an error
        int error;
    } cases[] = {
        {mine.c_str(), fallback, "mine", 0},
        {missing.c_str(), fallback, "fallback", 0},
        {nullptr, fallback, "fallback", 0},
        {missing.c_str(), missing, nullptr, ENOENT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path ? c.path : "(null)");
        auto got = quillet::conf::read(c.path, c.fallback);
        if (!c.want) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), std::error_code(c.error, std::system_category()));
            continue;
        }
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_EQ(got->find("name"), c.want);
    }

    auto alone = quillet::conf::read(mine);
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->find("name"), "mine");
    EXPECT_EQ(quillet::conf::read(missing).error(), std::errc::no_such_file_or_directory);
}

// read_conf() reports a null fallback as errno -22, the negated EINVAL.
TEST_F(CppConf, ReadGivesEinvalForANullFallback)
{
    const std::string mine = write_file("mine.conf", "name = mine\n");
    auto got = quillet::conf::read(mine, nullptr);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), std::error_code(EINVAL, std::system_category()));
}

TEST_F(CppConf, WalkAndFindStopWhereTheCFunctionsStop)
{
    const std::string p = write_file("dup.conf", "a = 1\nb = 2\na = 3\n\n# note\nc = \"x y\"\n");
    auto got = quillet::conf::read(p);
    ASSERT_TRUE(got);
    const quillet::conf &c = *got;
    EXPECT_EQ(entries_of(c), (entries{{"a", "1"}, {"b", "2"}, {"a", "3"}, {"c", "x y"}}));
    EXPECT_EQ(c.size(), 4u);
    EXPECT_FALSE(c.empty());
    // The first entry with the key, as a view of the list's own text.
    ASSERT_TRUE(c.find("a"));
    EXPECT_EQ(*c.find("a"), "1");
    EXPECT_EQ(c.find("a")->data(), c.get()[0].value);
    EXPECT_EQ(c.find("missing"), std::nullopt);

    // An entry with a null value ends the list for every walk; free_conf()
    // stops there too, so the key after it is a literal nobody frees.
    auto *list = static_cast<conf_entry *>(std::malloc(3 * sizeof(conf_entry)));
    ASSERT_NE(list, nullptr);
    list[0] = {strdup("k"), strdup("v")};
    list[1] = {const_cast<char *>("after"), nullptr};
    list[2] = {nullptr, nullptr};
    quillet::conf cut(list);
    EXPECT_EQ(entries_of(cut), (entries{{"k", "v"}}));
    EXPECT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut.find("after"), std::nullopt);

    const quillet::conf none;
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(none.find("a"), std::nullopt);
    EXPECT_EQ(none.begin(), none.end());
}

TEST_F(CppConf, TakesViewsPathsAndNulls)
{
    quillet::conf c;
    const unterminated key("key"), value("value");
    ASSERT_TRUE(c.set(key.view(), value.view()));
    EXPECT_EQ(entries_of(c), (entries{{"key", "value"}}));
    EXPECT_EQ(c.find(key.view()), "value");
    EXPECT_EQ(c.find(std::string("key\0more", 8)), "value");
    EXPECT_EQ(c.find(nullptr), std::nullopt);
    EXPECT_EQ(c.set(nullptr, "v").error(), std::errc::invalid_argument);
    EXPECT_EQ(c.set("k", static_cast<const char *>(nullptr)).error(), std::errc::invalid_argument);
    EXPECT_EQ(c.script_path(nullptr).error(), std::errc::invalid_argument);
    EXPECT_EQ(c.write(static_cast<const char *>(nullptr)).error().code, std::errc::invalid_argument);
    EXPECT_EQ(entries_of(c), (entries{{"key", "value"}}));

    const std::filesystem::path file = path("by path.conf");
    ASSERT_TRUE(c.write(file));
    auto back = quillet::conf::read(file);
    ASSERT_TRUE(back);
    EXPECT_EQ(entries_of(*back), entries_of(c));
    const unterminated missing(path("missing"));
    auto fallen_back = quillet::conf::read(missing.view(), file);
    ASSERT_TRUE(fallen_back);
    EXPECT_EQ(fallen_back->size(), 1u);
}

// set_conf() frees only the value it replaces, and an append moves the array
// but no text: a walk and the views of other keys survive a set().
TEST_F(CppConf, ViewsAndWalksSurviveASetOfAnotherKey)
{
    quillet::conf c;
    ASSERT_TRUE(c.set("kept", "value"));
    const std::string_view kept = *c.find("kept");
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(c.set(std::string("k").append(std::to_string(i)), "v"));
    EXPECT_EQ(kept, "value");

    // A set() in the walk: the walk reads each slot when it reaches it, and
    // ends where the list ended when it started.
    entries walked;
    for (auto [key, v] : c) {
        walked.emplace_back(key, v);
        ASSERT_TRUE(c.set(std::string(key), "new"));
        ASSERT_TRUE(c.set(std::string("added ").append(key), "x"));
    }
    ASSERT_EQ(walked.size(), 51u);
    EXPECT_EQ(walked[50], (std::pair<std::string, std::string>("k49", "v")));
    EXPECT_EQ(c.size(), 102u);
    EXPECT_EQ(c.find("k49"), "new");
}

TEST_F(CppConf, SetReplacesTheFirstOrAppendsAndKeepsErrno)
{
    quillet::conf c;
    errno = EDOM;
    EXPECT_TRUE(c.set("a", "1"));
    EXPECT_TRUE(c.set("b", std::string("2")));
    EXPECT_TRUE(c.set("a", "one"));
    EXPECT_EQ(errno, EDOM);
    EXPECT_EQ(entries_of(c), (entries{{"a", "one"}, {"b", "2"}}));
    // A value from the list itself: set_conf() copies it before it frees.
    quillet::text same(strdup(c.get()[0].value));
    EXPECT_TRUE(c.set("b", same));
    EXPECT_EQ(entries_of(c), (entries{{"a", "one"}, {"b", "one"}}));
}

TEST_F(CppConf, WriteReadsBackAndReportsErrno)
{
    quillet::conf c;
    ASSERT_TRUE(c.set("name", "demo"));
    ASSERT_TRUE(c.set("scriptdir", "/srv/tools"));
    const std::string p = path("out.conf");
    ASSERT_TRUE(c.write(p));
    EXPECT_EQ(qtest::read_file(p), "name = demo\nscriptdir = /srv/tools\n");
    auto back = quillet::conf::read(p);
    ASSERT_TRUE(back);
    EXPECT_EQ(entries_of(*back), entries_of(c));

    EXPECT_EQ(c.write(path("no/such/dir.conf")).error().code, std::errc::no_such_file_or_directory);
    ASSERT_TRUE(c.set("long", std::string(1100, 'x')));
    EXPECT_EQ(c.write(p).error().code, std::errc::value_too_large);
}

TEST_F(CppConf, ScriptPathUsesTheConfiguredDirectory)
{
    quillet::conf c;
    auto plain = c.script_path("backup");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->view(), "./scripts//backup");
    ASSERT_TRUE(c.set("scriptdir", "/srv/tools"));
    auto configured = c.script_path(std::string("backup"));
    ASSERT_TRUE(configured);
    EXPECT_EQ(configured->view(), "/srv/tools/backup");
}

TEST_F(CppConf, OwnsItsListUntilReleased)
{
    quillet::conf a;
    ASSERT_TRUE(a.set("a", "1"));
    const conf_entry *list = a.get();
    quillet::conf b = std::move(a);
    EXPECT_EQ(b.get(), list);
    EXPECT_TRUE(a.empty());

    quillet::conf c;
    ASSERT_TRUE(c.set("c", "3"));
    c = std::move(b); // frees the list of c
    EXPECT_EQ(entries_of(c), (entries{{"a", "1"}}));

    conf_entry *raw = c.release();
    EXPECT_EQ(raw, list);
    EXPECT_TRUE(c.empty());
    quillet::conf adopted(raw);
    EXPECT_EQ(entries_of(adopted), (entries{{"a", "1"}}));
}

// write() refuses a list that the reader would not give back entry for
// entry, naming the first such entry, before anything is created or
// changed; write_lossy() writes what write_conf() takes of it.
TEST_F(CppConf, WriteRefusesWhatWouldNotReadBack)
{
    const struct {
        const char *name;
        std::string key, value;
        const char *why;
        int error;
        bool lossy_writes; // write_conf() itself takes the entry
    } cases[] = {
        {"equals in the key", "a=b", "c", "holds '='", EINVAL, true},
        {"line feed in the key", "a\nb", "c", "line feed", EINVAL, false},
        {"line feed in the value", "k", "a\nb", "line feed", EINVAL, false},
        {"carriage return", "k", "a\rb", "carriage return", EINVAL, true},
        {"quote in the value", "k", "say \"x\"", "quote", EINVAL, true},
        {"quote in the key", "it's", "v", "quote", EINVAL, true},
        {"leading space in the value", "k", " sp", "space", EINVAL, true},
        {"trailing space in the key", "k ", "v", "space", EINVAL, true},
        {"empty key", "", "v", "empty", EINVAL, true},
        {"comment key", "#k", "v", "comment", EINVAL, true},
        {"too long", "k", std::string(1022, 'x'), "line", EOVERFLOW, false},
    };
    const std::string old = write_file("old.conf", "old = 1\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        quillet::conf list;
        ASSERT_TRUE(list.set("fine", "a\ttab = and # more"));
        ASSERT_TRUE(list.set(c.key, c.value));
        for (const std::string &p : {old, path("new.conf")}) {
            auto written = list.write(p);
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error().code, std::error_code(c.error, std::system_category()));
            EXPECT_EQ(written.error().item, 1u);
            ASSERT_NE(written.error().why, nullptr);
            EXPECT_NE(std::strstr(written.error().why, c.why), nullptr) << written.error().why;
            EXPECT_EQ(written.error().message().rfind("entry 1: ", 0), 0u) << written.error().message();
        }
        EXPECT_EQ(qtest::read_file(old), "old = 1\n");
        EXPECT_FALSE(std::filesystem::exists(path("new.conf")));
        EXPECT_EQ(bool(list.write_lossy(path("new.conf"))), c.lossy_writes);
        std::filesystem::remove(path("new.conf"));
    }

    // A key repeated from an earlier entry, as the reader keeps it.
    auto twice = quillet::conf::read(write_file("twice.conf", "k = 1\nother = 2\nk = 3\n"));
    ASSERT_TRUE(twice);
    auto refused = twice->write(old);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().item, 2u);
    EXPECT_NE(std::strstr(refused.error().why, "earlier entry"), nullptr);
}

// What reads back as it stands is written, by the same rules: tabs at the
// edges, '=' and '#' inside a value, an empty value, a line at the limit.
TEST_F(CppConf, WriteTakesWhatReadsBack)
{
    const entries kept{{"a\tb", "\tc\t"}, {"k", "a=b"}, {"x#y", "# z"}, {"empty", ""},
                       {"long", std::string(1022 - 4, 'x')}};
    auto list = quillet::conf::from(kept);
    ASSERT_TRUE(list);
    EXPECT_FALSE(list->first_lossy());
    ASSERT_TRUE(list->write(path("kept.conf")));
    auto back = quillet::conf::read(path("kept.conf"));
    ASSERT_TRUE(back);
    EXPECT_EQ(entries_of(*back), kept);
}

// from() keeps the first entry of each key, the one every lookup of a list
// holding them all finds, in the order of the range, the texts as they are.
TEST_F(CppConf, FromARangeKeepsTheFirstOfEachKey)
{
    const entries given{{"b", "2"}, {"a", " 1 "}, {"b", "again"}, {"", ""}, {"c", "3"}, {"a", "x"}};
    const entries first{{"b", "2"}, {"a", " 1 "}, {"", ""}, {"c", "3"}};
    auto built = quillet::conf::from(given);
    ASSERT_TRUE(built);
    EXPECT_EQ(entries_of(*built), first);
    EXPECT_EQ(built->get()[4].key, nullptr);
    EXPECT_EQ(built->get()[4].value, nullptr);
    for (const auto &[k, v] : given) {
        std::unique_ptr<char, decltype(&std::free)> got(get_conf(built->get(), k.c_str()), &std::free);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(std::string(got.get()), std::string(*built->find(k)));
    }

    auto copied = quillet::conf::from(*built);
    ASSERT_TRUE(copied);
    EXPECT_EQ(entries_of(*copied), first);
    const std::vector<std::pair<const char *, const char *>> with_null{{"a", "1"}, {"b", nullptr}};
    auto refused = quillet::conf::from(with_null);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, std::errc::invalid_argument);
    EXPECT_EQ(refused.error().item, 1u);
    auto none = quillet::conf::from(entries());
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    // Tuples and arrays of two texts are pairs too.
    const std::vector<std::tuple<std::string, std::string_view>> tuples{{"t", "1"}, {"t", "2"}, {"u", "3"}};
    auto from_tuples = quillet::conf::from(tuples);
    ASSERT_TRUE(from_tuples);
    EXPECT_EQ(entries_of(*from_tuples), (entries{{"t", "1"}, {"u", "3"}}));
    const std::array<std::array<const char *, 2>, 2> arrays{{{"k", "v"}, {"k", "w"}}};
    auto from_arrays = quillet::conf::from(arrays);
    ASSERT_TRUE(from_arrays);
    EXPECT_EQ(entries_of(*from_arrays), (entries{{"k", "v"}}));

    // A range of unknown size, whose table of keys grows as it goes.
    std::forward_list<std::pair<std::string, std::string>> many;
    for (int i = 999; i >= 0; --i)
        many.emplace_front("k" + std::to_string(i % 500), std::to_string(i));
    auto grown = quillet::conf::from(many);
    ASSERT_TRUE(grown);
    ASSERT_EQ(grown->size(), 500u);
    for (int i = 0; i < 500; ++i)
        EXPECT_EQ(grown->find("k" + std::to_string(i)), std::to_string(i)) << i;
}

TEST(CppText, ComparesWithAndConvertsToStdString)
{
    auto t = quillet::strip("  x y  ");
    ASSERT_TRUE(t);
    EXPECT_TRUE(*t == std::string("x y"));
    EXPECT_TRUE(std::string("x y") == *t);
    EXPECT_TRUE(*t == "x y");
    EXPECT_FALSE(*t == "x");
    const std::string copy = quillet::strip(" z ").value().str();
    EXPECT_EQ(copy, "z");
    EXPECT_TRUE(quillet::text() == "");
}

} // namespace

namespace {

// check() gives what the library's check finds, with copies of the bytes.
TEST(CppCheck, GivesEachFindingWithItsBytes)
{
    const std::string text = "\"k\" = 1\na = 2\n[x]\nb = 3\n";
    auto found = quillet::check(text);
    ASSERT_TRUE(found) << found.error().message();
    const std::vector<quillet::finding> want{
        {quillet::finding_kind::unkept, 1, 0, 0, quillet_unkept_clause(QUILLET_UNKEPT_QUOTE), "the key",
         "\"k\" = 1"},
        {quillet::finding_kind::reading_ends, 3, 0, 0, nullptr, nullptr, "[x]"},
        {quillet::finding_kind::not_read, 4, 0, 3, nullptr, nullptr, "b = 3"},
    };
    EXPECT_EQ(*found, want);
    auto fine = quillet::check("a = 1\n");
    ASSERT_TRUE(fine);
    EXPECT_TRUE(fine->empty());
}

} // namespace
