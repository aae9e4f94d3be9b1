// The configuration functions when memory runs out: the settled results,
// nothing leaked, and the list exactly as before.
#include <quillet.h>
#include <quillet_extra.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <gtest/gtest.h>

#include "alloc_hook.h"
#include "conf_entries.h"
#include "test_support.h"

using qtest::Entries;
using qtest::entries_of;

namespace {

conf_entry *sample_list()
{
    conf_entry *list = nullptr;
    set_conf(&list, "a", "1");
    set_conf(&list, "b", "2");
    return list;
}

TEST(ConfOutOfMemory, GetConfReturnsNullWithEnomem)
{
    conf_entry *list = sample_list();
    char *got = nullptr;
    EXPECT_TRUE(qtest::with_allocation_failing(0, [&] { got = get_conf(list, "a"); }));
    EXPECT_EQ(got, nullptr);
    EXPECT_EQ(errno, ENOMEM);
    free_conf(list);
}

TEST(ConfOutOfMemory, SetConfLeavesTheListAsItWas)
{
    for (const char *key : {"a", "new"}) {
        long failures = qtest::for_each_allocation_failure([&](long n) {
            conf_entry *list = sample_list();
            conf_entry *before = list;
            long live = qtest::live_allocations();
            conf_entry *got = nullptr;
            bool failed = qtest::with_allocation_failing(
                n, [&] { got = set_conf(&list, key, "value"); });
            if (!failed) {
                EXPECT_EQ(got, list);
            } else {
                EXPECT_EQ(got, before);
                EXPECT_EQ(list, before);
                EXPECT_EQ(errno, ENOMEM);
                EXPECT_EQ(qtest::live_allocations(), live);
                EXPECT_EQ(entries_of(list), (Entries{{"a", "1"}, {"b", "2"}}));
                // Still usable afterwards.
                set_conf(&list, key, "later");
            }
            free_conf(list);
            return failed;
        });
        EXPECT_GE(failures, 1) << key;
    }
}

class ReadConfOutOfMemory : public qtest::TempDir {};

TEST_F(ReadConfOutOfMemory, ReleasesEverythingAndReturnsNull)
{
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "key" + std::to_string(i) + " = \"value " + std::to_string(i) + "\"\n";
    std::string p = write_file("x.conf", text);
    auto fds = qtest::open_fds();

    long failures = qtest::for_each_allocation_failure([&](long n) {
        long live = qtest::live_allocations();
        conf_entry *list = nullptr;
        bool failed = qtest::with_allocation_failing(
            n, [&] { list = read_conf(nullptr, p.c_str()); });
        // The last allocation only shrinks the finished array: when it fails
        // the larger array serves, and the call succeeds.
        if (failed && !list) {
            EXPECT_EQ(errno, ENOMEM);
            EXPECT_EQ(qtest::live_allocations(), live);
        } else {
            EXPECT_EQ(entries_of(list).size(), 40u);
        }
        free_conf(list);
        EXPECT_EQ(qtest::open_fds(), fds);
        return failed;
    });
    EXPECT_GT(failures, 80);
}

class WriteConfOutOfMemory : public qtest::TempDir {};

// Each allocation of a write that carries attributes, failing in turn: the
// call fails with ENOMEM and the old file as it was (never written in place
// for want of memory), or succeeds with the new text.
TEST_F(WriteConfOutOfMemory, FailsWithTheOldFileOrSucceedsWithTheNew)
{
    const std::string old_text = "k = old\n";
    const std::string p = write_file("a.conf", old_text);
    const std::string value(400, 'v');
    if (setxattr(p.c_str(), "user.one", value.data(), value.size(), 0) != 0)
        GTEST_SKIP() << "needs a file system that takes user.* attributes (tmpfs before Linux 6.6 does not)";
    conf_entry *list = sample_list();
    long failures = qtest::for_each_allocation_failure([&](long n) {
        struct stat before {};
        stat(p.c_str(), &before);
        int result = 0;
        const bool failed =
            qtest::with_allocation_failing(n, [&] { result = write_conf(p.c_str(), list); });
        const int error = errno;
        struct stat after {};
        stat(p.c_str(), &after);
        if (result != 0) {
            EXPECT_EQ(error, ENOMEM);
            EXPECT_EQ(qtest::read_file(p), old_text);
            EXPECT_EQ(after.st_ino, before.st_ino);
        } else {
            EXPECT_EQ(qtest::read_file(p), "a = 1\nb = 2\n");
            EXPECT_NE(after.st_ino, before.st_ino) << "written in place for want of memory";
            // The next round starts from the old text again.
            write_file("a.conf", old_text);
            setxattr(p.c_str(), "user.one", value.data(), value.size(), 0);
        }
        EXPECT_EQ(qtest::names_in(dir_), std::set<std::string>{"a.conf"});
        return failed;
    });
    EXPECT_GE(failures, 3);
    free_conf(list);
}

// A list too long for the index's first buckets: without memory for the
// index the list is left as it was.
TEST(ListKeepFirstOutOfMemory, LeavesTheListAsItWas)
{
    conf_entry *list = nullptr;
    Entries given;
    for (int i = 0; i < 100; ++i) {
        given.emplace_back("k" + std::to_string(i % 60), std::to_string(i));
        list = static_cast<conf_entry *>(std::realloc(list, (given.size() + 1) * sizeof(conf_entry)));
        list[i] = {strdup(given.back().first.c_str()), strdup(given.back().second.c_str())};
        list[i + 1] = {nullptr, nullptr};
    }
    long live = qtest::live_allocations();
    long removed = 0;
    EXPECT_TRUE(qtest::with_allocation_failing(0, [&] { removed = quillet_list_keep_first(list); }));
    EXPECT_EQ(removed, -1);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_EQ(qtest::live_allocations(), live);
    EXPECT_EQ(entries_of(list), given);
    EXPECT_EQ(quillet_list_keep_first(list), 40);
    free_conf(list);
}

} // namespace
