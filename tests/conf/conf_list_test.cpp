// get_conf, set_conf and free_conf on lists built in memory.
#include <quillet.h>

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "conf_entries.h"

using qtest::CString;
using qtest::Entries;
using qtest::entries_of;

namespace {

TEST(GetConf, NullForNullEmptyOrMissing)
{
    EXPECT_EQ(get_conf(nullptr, "a"), nullptr);
    // A terminator alone makes an empty list. This one lives on the stack, so it may go to
    // get_conf but not to free_conf, which frees the array.
    conf_entry empty[] = {{nullptr, nullptr}};
    EXPECT_EQ(get_conf(empty, "a"), nullptr);

    conf_entry *list = nullptr;
    set_conf(&list, "a", "1");
    EXPECT_EQ(get_conf(list, "b"), nullptr);
    // Keys match byte for byte: neither another case nor a trailing blank finds "a".
    EXPECT_EQ(get_conf(list, "A"), nullptr);
    EXPECT_EQ(get_conf(list, "a "), nullptr);
    free_conf(list);
}

TEST(GetConf, ReturnsAFreshCopyEachTime)
{
    conf_entry *list = nullptr;
    set_conf(&list, "k", "value");
    CString a(get_conf(list, "k")), b(get_conf(list, "k"));
    ASSERT_TRUE(a && b);
    EXPECT_NE(a.get(), b.get());
    EXPECT_NE(a.get(), list[0].value);
    // Writing through one copy shows that it shares no bytes with the list.
    a.get()[0] = 'X';
    EXPECT_STREQ(list[0].value, "value");
    free_conf(list);
    EXPECT_STREQ(b.get(), "value"); // outlives the list
}

TEST(SetConf, OnNullListMakesOneEntryAndTerminator)
{
    conf_entry *list = nullptr;
    conf_entry *got = set_conf(&list, "k", "v");
    ASSERT_NE(got, nullptr);
    // The call returns the start of the list and stores the same pointer through its first
    // argument.
    EXPECT_EQ(got, list);
    EXPECT_STREQ(list[0].key, "k");
    EXPECT_STREQ(list[0].value, "v");
    EXPECT_EQ(list[1].key, nullptr);
    EXPECT_EQ(list[1].value, nullptr);
    free_conf(list);
}

TEST(SetConf, ReplacesFirstOfDuplicatesInPlaceAndAppendsNewKeysLast)
{
    conf_entry *list = nullptr;
    set_conf(&list, "name", "demo");
    set_conf(&list, "other", "x");
    // A second "name" can only come from a file; add one by hand the way
    // read_conf would leave it.
    set_conf(&list, "tmp", "other");
    // set_conf would replace the first "name" instead of adding another, so the third entry's key
    // is exchanged by hand. The new key comes from strdup because free_conf releases it with the
    // rest.
    std::free(list[2].key);
    list[2].key = strdup("name");

    char *key_before = list[0].key;
    conf_entry *same = set_conf(&list, "name", "new");
    EXPECT_EQ(same, list);
    // A replacement changes the value alone; the key string stays the same allocation.
    EXPECT_EQ(list[0].key, key_before);
    EXPECT_EQ(entries_of(list), (Entries{{"name", "new"}, {"other", "x"}, {"name", "other"}}));
    CString first(get_conf(list, "name"));
    EXPECT_STREQ(first.get(), "new");

    // Growing the array may move it, so the result is compared with the updated list and not with
    // an earlier pointer.
    conf_entry *moved = set_conf(&list, "last", "y");
    EXPECT_EQ(moved, list);
    EXPECT_EQ(entries_of(list).back(), (std::pair<std::string, std::string>{"last", "y"}));
    // Three entries and "last" fill indexes 0 to 3, which puts the terminator at 4.
    EXPECT_EQ(list[4].key, nullptr);
    free_conf(list);
}

TEST(SetConf, ReplacingWithTheEntrysOwnValueKeepsIt)
{
    conf_entry *list = nullptr;
    set_conf(&list, "k", "same text");
    // The new value is the very string being replaced: set_conf has to copy it before it frees the
    // old one, or it would read freed memory.
    set_conf(&list, "k", list[0].value);
    EXPECT_STREQ(list[0].value, "same text");
    free_conf(list);
}

TEST(SetConf, StoresTextsExactlyAndTreatsKeysAsBytes)
{
    conf_entry *list = nullptr;
    set_conf(&list, "Key", " \"quoted\" \n");
    set_conf(&list, "key", "lower");
    set_conf(&list, "key ", "spaced");
    set_conf(&list, "", "empty key");
    EXPECT_EQ(entries_of(list), (Entries{{"Key", " \"quoted\" \n"},
                                         {"key", "lower"},
                                         {"key ", "spaced"},
                                         {"", "empty key"}}));
    CString empty(get_conf(list, ""));
    EXPECT_STREQ(empty.get(), "empty key");
    free_conf(list);
}

TEST(SetConf, OnEmptyListAppends)
{
    // The array comes from the heap because set_conf has to grow it and free_conf releases it.
    auto *list = static_cast<conf_entry *>(std::calloc(1, sizeof(conf_entry)));
    set_conf(&list, "a", "1");
    EXPECT_EQ(entries_of(list), (Entries{{"a", "1"}}));
    free_conf(list);
}

// A list built by hand with a key whose value is null: get_conf and
// free_conf stop there, set_conf searches on to the first null key.
TEST(ConfList, EntryWithNullValueEndsTheListForLookupAndRelease)
{
    // Four zeroed entries: three are filled below and the last stays as the terminator.
    auto *list = static_cast<conf_entry *>(std::calloc(4, sizeof(conf_entry)));
    list[0] = {strdup("a"), strdup("1")};
    // free_conf will not reach the strings from this entry on, so the test keeps pointers to them
    // and frees them itself.
    char *held_key = strdup("b");
    list[1] = {held_key, nullptr};
    char *past_key = strdup("c"), *past_value = strdup("3");
    list[2] = {past_key, past_value};

    EXPECT_EQ(get_conf(list, "c"), nullptr);
    EXPECT_EQ(get_conf(list, "b"), nullptr);
    CString a(get_conf(list, "a"));
    EXPECT_STREQ(a.get(), "1");

    set_conf(&list, "c", "three"); // found past the null value: replaced
    EXPECT_STREQ(list[2].value, "three");
    // Replacing gave the entry a new string, so the pointer to free later is taken again.
    past_value = list[2].value;
    set_conf(&list, "d", "4"); // appended behind the first null key
    EXPECT_STREQ(list[3].key, "d");
    EXPECT_EQ(list[4].key, nullptr);
    // These are read now because the array is gone after free_conf.
    char *d_key = list[3].key, *d_value = list[3].value;

    free_conf(list); // frees "a" and the array only
    for (char *p : {held_key, past_key, past_value, d_key, d_value})
        std::free(p);
}

TEST(FreeConf, AcceptsNullAndEmpty)
{
    free_conf(nullptr);
    free_conf(static_cast<conf_entry *>(std::calloc(1, sizeof(conf_entry))));
}

} // namespace
