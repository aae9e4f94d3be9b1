// The read-back test of a list and the end of the reading, as
// quillet_extra.h gives them: one reason for each rule, the first entry
// that breaks one, and where a text stops being read.
#include <quillet_extra.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Feeds tables of lists and texts to quillet_list_unkept, quillet_reading_end and
// quillet_check_text and compares the reasons and places they report. A row of list_cases becomes
// a conf_entry array through list_of, whose pointers lead into the row's own strings. For texts,
// findings_of collects the findings through a callback as found values, so that a whole result
// compares with ==. Lines count from 1, entries and columns from 0.
struct list_case {
    const char *name;
    std::vector<std::pair<std::string, std::string>> entries;
    int want;          // the reason
    std::size_t entry; // of the first entry that breaks it
    int in_value;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// list_case; a failure then shows the row's name instead of raw bytes.
void PrintTo(const list_case &c, std::ostream *out)
{
    *out << c.name;
}

// The entries as a conf list that these texts own, with its terminator.
std::vector<conf_entry> list_of(const std::vector<std::pair<std::string, std::string>> &entries)
{
    std::vector<conf_entry> list;
    // Bound by reference on purpose: a copy of the pair would die at the end of each round and
    // leave its pointers dangling. The strings must outlive the list, and the list must not go to
    // free_conf.
    for (const auto &[key, value] : entries)
        list.push_back({const_cast<char *>(key.c_str()), const_cast<char *>(value.c_str())});
    list.push_back({nullptr, nullptr});
    return list;
}

class ListUnkept : public ::testing::TestWithParam<list_case> {};

TEST_P(ListUnkept, NamesTheFirstEntryThatWouldNotReadBackAndWhy)
{
    const list_case &c = GetParam();
    std::vector<conf_entry> list = list_of(c.entries);
    // 99 is a value no row wants, so an output left unset shows, also in the row whose list is
    // kept and wants 0 and 0.
    std::size_t entry = 99;
    int in_value = 99;
    EXPECT_EQ(quillet_list_unkept(list.data(), &entry, &in_value), c.want);
    EXPECT_EQ(entry, c.entry);
    EXPECT_EQ(in_value, c.in_value);
    if (c.want != QUILLET_KEPT) {
        EXPECT_NE(quillet_unkept_clause(c.want), nullptr);
    }
}

// With the one-byte key "d" and "=" this makes a line of 1 + 1 + 1021 = 1023 bytes, the longest
// that still reads back. The row too_long has one byte more. Must be defined before list_cases,
// which copies it during initialization.
const std::string line_of_texts(1022 - 1, 'x');

// A repeated key is reported at its later entry: "k" at 0 and 2 gives 2. An entry that breaks
// rules in both texts gives the key's reason, as "a=b" with " v" does, and a line that is too long
// counts as the key's (in_value 0).
const list_case list_cases[] = {
    {"reads_back", {{"a", "1"}, {"b\t#", "x = y # z"}, {"c", ""}, {"d", line_of_texts}}, QUILLET_KEPT, 0, 0},
    {"empty_key", {{"a", "1"}, {"", "v"}}, QUILLET_UNKEPT_EMPTY_KEY, 1, 0},
    {"equals_in_key", {{"a=b", "c"}}, QUILLET_UNKEPT_EQUALS_IN_KEY, 0, 0},
    {"hash_starts_key", {{"#k", "v"}}, QUILLET_UNKEPT_HASH_STARTS_KEY, 0, 0},
    {"quote_in_key", {{"it's", "v"}}, QUILLET_UNKEPT_QUOTE, 0, 0},
    {"quote_in_value", {{"k", "say \"x\""}}, QUILLET_UNKEPT_QUOTE, 0, 1},
    {"carriage_return", {{"k", "a\rb"}}, QUILLET_UNKEPT_CARRIAGE_RETURN, 0, 1},
    {"line_feed", {{"a\nb", "c"}}, QUILLET_UNKEPT_LINE_FEED, 0, 0},
    {"edge_space", {{"k", " v"}}, QUILLET_UNKEPT_EDGE_SPACE, 0, 1},
    {"too_long", {{"k", std::string(1022, 'x')}}, QUILLET_UNKEPT_TOO_LONG, 0, 0},
    {"repeated_key", {{"k", "1"}, {"other", "2"}, {"k", "3"}}, QUILLET_UNKEPT_REPEATED_KEY, 2, 0},
    {"key_rules_before_the_value", {{"a=b", " v"}}, QUILLET_UNKEPT_EQUALS_IN_KEY, 0, 0},
};

std::string name_of(const ::testing::TestParamInfo<list_case> &param)
{
    // Becomes part of the test's name, so each row's name must be unique and made of letters,
    // digits and underscores.
    return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Check, ListUnkept, ::testing::ValuesIn(list_cases), name_of);

// A plain TEST, which does not use the fixture of the same name; the parameterized suite runs as
// Check/ListUnkept, so the two do not collide.
TEST(ListUnkept, ANullListIsEmptyAndEveryReasonHasAClause)
{
    std::size_t entry = 1;
    int in_value = 1;
    EXPECT_EQ(quillet_list_unkept(nullptr, &entry, &in_value), QUILLET_KEPT);
    EXPECT_EQ(entry, 0u);
    EXPECT_EQ(quillet_unkept_clause(QUILLET_KEPT), nullptr);
    EXPECT_EQ(quillet_unkept_clause(QUILLET_UNKEPT_BYTE_ORDER_MARK + 1), nullptr);
    // Relies on the reasons being consecutive numbers with the byte order mark last. A reason
    // added after it fails the check for null above and needs both bounds moved.
    for (int why = QUILLET_UNKEPT_EMPTY_KEY; why <= QUILLET_UNKEPT_BYTE_ORDER_MARK; ++why)
        EXPECT_NE(quillet_unkept_clause(why), nullptr) << why;
}

TEST(ReadingEnd, IsThePieceWithoutEquals)
{
    // Where the reading reaches the end of the text, line and column are 0. "\r\n" is no empty
    // line, since its first byte is not a line feed, so it ends the reading. In the last row the
    // first piece takes 1023 of the 1107 bytes and has the "="; the next piece, at column 1023,
    // has none.
    const struct {
        std::string text;
        int ends;
        std::size_t line, column;
    } cases[] = {
        {"", 0, 0, 0},
        {"# c\n\na = 1\nb=2", 0, 0, 0},
        {"a = 1\n  # indented\nafter = lost\n", 1, 2, 0},
        {"[global]\nx = 1\n", 1, 1, 0},
        {"a = 1\r\n\r\nb = 2\r\n", 1, 2, 0},
        {"name = " + std::string(1100, 'x') + "\n", 1, 1, 1023},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        std::size_t line = 99, column = 99;
        EXPECT_EQ(quillet_reading_end(c.text.data(), c.text.size(), &line, &column), c.ends);
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(column, c.column);
    }
}

struct found {
    int kind, unkept, in_value;
    std::size_t line, column, first_line;
    // Compares member by member, which the vector comparison in the tests needs. The tables fill
    // the members by position, so their order must not change.
    bool operator==(const found &) const = default;
};

void PrintTo(const found &f, std::ostream *out)
{
    *out << "kind " << f.kind << " unkept " << f.unkept << " in_value " << f.in_value << " at "
         << f.line << ":" << f.column << " first_line " << f.first_line;
}

std::vector<found> findings_of(const std::string &text)
{
    std::vector<found> all;
    // Captures nothing, so that it converts to a plain function pointer; the vector comes in
    // through context. The members are copied out, so nothing here depends on how long the finding
    // lives.
    const quillet_finding_fn take = [](const quillet_finding *f, void *context) -> int {
        static_cast<std::vector<found> *>(context)->push_back(
            {f->kind, f->unkept, f->in_value, f->line, f->column, f->first_line});
        return 0;
    };
    const long count = quillet_check_text(text.data(), text.size(), take, &all);
    // The returned count must match the calls made. EXPECT and not ASSERT, because ASSERT cannot
    // be used in a function that returns a value.
    EXPECT_EQ(count, static_cast<long>(all.size()));
    return all;
}

// Each place that does not read as written, in the order of the text, an
// entry's reasons one after the other.
TEST(CheckText, FindsEachPlaceThatDoesNotReadAsWritten)
{
    const struct {
        const char *what;
        std::string text;
        std::vector<found> want;
    } cases[] = {
        {"fine, CRLF and a quoted value included", "# c\r\na = \"x y\"\r\nb=2\n", {}},
        {"a byte order mark", "\xEF\xBB\xBFport = 80\n",
         {{QUILLET_FOUND_UNKEPT, QUILLET_UNKEPT_BYTE_ORDER_MARK, 0, 1, 0, 0}}},
        {"a quote in the key and a tab at the value's edge", "\"k\" = \tv\n",
         {{QUILLET_FOUND_UNKEPT, QUILLET_UNKEPT_QUOTE, 0, 1, 0, 0},
          {QUILLET_FOUND_UNKEPT, QUILLET_UNKEPT_EDGE_TAB, 1, 1, 0, 0}}},
        {"a key set again", "a = 1\nb = 2\n a = 3\n", {{QUILLET_FOUND_SET_AGAIN, 0, 0, 3, 0, 1}}},
        {"the end of the reading and the lines after it", "a = 1\n[x]\nb = 2\nc\n",
         {{QUILLET_FOUND_READING_ENDS, 0, 0, 2, 0, 0},
          {QUILLET_FOUND_NOT_READ, 0, 0, 3, 0, 2},
          {QUILLET_FOUND_NOT_READ, 0, 0, 4, 0, 2}}},
        {"a cut line ending the reading inside it", "k = " + std::string(1100, 'x') + "\n",
         {{QUILLET_FOUND_CUT, 0, 0, 1, 0, 0}, {QUILLET_FOUND_READING_ENDS, 0, 0, 1, 1023, 0}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(findings_of(c.text), c.want);
    }
}

// The caller may end the check at any finding.
TEST(CheckText, EndsWhereTheCallerAsks)
{
    // Both keys hold quotes, so a check that went on would call twice.
    const std::string text = "\"a\" = 1\n\"b\" = 2\n";
    int calls = 0;
    const quillet_finding_fn once = [](const quillet_finding *, void *context) -> int {
        ++*static_cast<int *>(context);
        // Nonzero ends the check; the finding it was given still counts, hence the result 1.
        return 1;
    };
    EXPECT_EQ(quillet_check_text(text.data(), text.size(), once, &calls), 1);
    EXPECT_EQ(calls, 1);
}

} // namespace
