// quillet_list_keep_first(): the list left with the first entry of each
// key, as get_conf() finds them, the later ones freed.
#include <quillet_extra.h>

#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "conf_entries.h"

using qtest::ConfPtr;
using qtest::Entries;
using qtest::entries_of;

namespace {

// A list as read_conf() and set_conf() make them: copies in one array,
// every entry kept, the terminator last.
ConfPtr list_of(const Entries &entries)
{
    auto *list = static_cast<conf_entry *>(std::malloc((entries.size() + 1) * sizeof(conf_entry)));
    for (std::size_t i = 0; i < entries.size(); ++i)
        list[i] = {strdup(entries[i].first.c_str()), strdup(entries[i].second.c_str())};
    list[entries.size()] = {nullptr, nullptr};
    return ConfPtr(list);
}

// n entries whose keys run through distinct keys in turn: the first
// distinct entries are kept.
Entries cycling(std::size_t n, std::size_t distinct)
{
    Entries e;
    for (std::size_t i = 0; i < n; ++i)
        e.emplace_back("key." + std::to_string(i % distinct), std::to_string(i));
    return e;
}

struct keep_case {
    const char *name;
    Entries given;
    Entries kept;
};

void PrintTo(const keep_case &c, std::ostream *out)
{
    *out << c.name;
}

class ListKeepFirstCases : public ::testing::TestWithParam<keep_case> {};

TEST_P(ListKeepFirstCases, LeavesTheFirstEntryOfEachKeyInOrder)
{
    const keep_case &c = GetParam();
    ConfPtr list = list_of(c.given);
    EXPECT_EQ(quillet_list_keep_first(list.get()), static_cast<long>(c.given.size() - c.kept.size()));
    EXPECT_EQ(entries_of(list.get()), c.kept);
    EXPECT_EQ(list.get()[c.kept.size()].key, nullptr);
    EXPECT_EQ(list.get()[c.kept.size()].value, nullptr);
}

const keep_case keep_cases[] = {
    {"empty", {}, {}},
    {"one", {{"a", "1"}}, {{"a", "1"}}},
    {"distinct", {{"a", "1"}, {"b", "2"}, {"ab", "3"}}, {{"a", "1"}, {"b", "2"}, {"ab", "3"}}},
    {"repeats_far_and_near",
     {{"b", "2"}, {"a", "1"}, {"b", "x"}, {"c", "3"}, {"a", "y"}, {"a", "z"}},
     {{"b", "2"}, {"a", "1"}, {"c", "3"}}},
    {"one_key_throughout", {{"k", "1"}, {"k", "2"}, {"k", "3"}}, {{"k", "1"}}},
    // Keys that share their first eight bytes, or differ in length alone.
    {"alike_keys",
     {{"settings", "1"}, {"settings.a", "2"}, {"settings", "3"}, {"settings.a", "4"}, {"", "5"}, {"", "6"}},
     {{"settings", "1"}, {"settings.a", "2"}, {"", "5"}}},
    // Past the index's first buckets, and past the size it maps its own.
    {"thousand", cycling(1000, 300), cycling(300, 300)},
    {"mapped_index", cycling(150000, 100000), cycling(100000, 100000)},
};

std::string name_of(const ::testing::TestParamInfo<keep_case> &c)
{
    return c.param.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, ListKeepFirstCases, ::testing::ValuesIn(keep_cases), name_of);

// The list left is one get_conf() reads as it read the whole one, and
// set_conf() and free_conf() take it as any list.
TEST(ListKeepFirst, GetConfFindsWhatItFoundBefore)
{
    const Entries given{{"b", "2"}, {"a", "1"}, {"b", "x"}, {"c", "3"}, {"a", "y"}};
    ConfPtr whole = list_of(given), kept = list_of(given);
    ASSERT_EQ(quillet_list_keep_first(kept.get()), 2);
    for (const auto &[key, value] : given) {
        qtest::CString before(get_conf(whole.get(), key.c_str())), after(get_conf(kept.get(), key.c_str()));
        ASSERT_NE(after, nullptr) << key;
        EXPECT_STREQ(after.get(), before.get()) << key;
    }
    conf_entry *list = kept.release();
    set_conf(&list, "d", "4");
    set_conf(&list, "a", "new");
    kept.reset(list);
    EXPECT_EQ(entries_of(kept.get()), (Entries{{"b", "2"}, {"a", "new"}, {"c", "3"}, {"d", "4"}}));
}

TEST(ListKeepFirst, NullListIsEmpty)
{
    EXPECT_EQ(quillet_list_keep_first(nullptr), 0);
}

} // namespace
