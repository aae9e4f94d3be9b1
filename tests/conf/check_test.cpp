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

struct list_case {
    const char *name;
    std::vector<std::pair<std::string, std::string>> entries;
    int want;          // the reason
    std::size_t entry; // of the first entry that breaks it
    int in_value;
};

void PrintTo(const list_case &c, std::ostream *out)
{
    *out << c.name;
}

// The entries as a conf list that these texts own, with its terminator.
std::vector<conf_entry> list_of(const std::vector<std::pair<std::string, std::string>> &entries)
{
    std::vector<conf_entry> list;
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
    std::size_t entry = 99;
    int in_value = 99;
    EXPECT_EQ(quillet_list_unkept(list.data(), &entry, &in_value), c.want);
    EXPECT_EQ(entry, c.entry);
    EXPECT_EQ(in_value, c.in_value);
    if (c.want != QUILLET_KEPT) {
        EXPECT_NE(quillet_unkept_clause(c.want), nullptr);
    }
}

const std::string line_of_texts(1022 - 1, 'x');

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
    return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Check, ListUnkept, ::testing::ValuesIn(list_cases), name_of);

TEST(ListUnkept, ANullListIsEmptyAndEveryReasonHasAClause)
{
    std::size_t entry = 1;
    int in_value = 1;
    EXPECT_EQ(quillet_list_unkept(nullptr, &entry, &in_value), QUILLET_KEPT);
    EXPECT_EQ(entry, 0u);
    EXPECT_EQ(quillet_unkept_clause(QUILLET_KEPT), nullptr);
    EXPECT_EQ(quillet_unkept_clause(QUILLET_UNKEPT_BYTE_ORDER_MARK + 1), nullptr);
    for (int why = QUILLET_UNKEPT_EMPTY_KEY; why <= QUILLET_UNKEPT_BYTE_ORDER_MARK; ++why)
        EXPECT_NE(quillet_unkept_clause(why), nullptr) << why;
}

TEST(ReadingEnd, IsThePieceWithoutEquals)
{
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

} // namespace
