// quillet.hpp's file monitor: the owner, the results of the single-file
// calls, and changes() against check_events() called by hand.
#include <quillet.hpp>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "monitor_checks.h"
#include "test_support.h"

using qtest::set_mtime;

namespace {

constexpr time_t t0 = 1'600'000'000;

class CppMonitor : public qtest::TempDir {
protected:
    void SetUp() override
    {
        TempDir::SetUp();
        auto made = quillet::file_monitor::create();
        ASSERT_TRUE(made) << made.error().message();
        m_ = std::move(*made);
    }

    // A file with the modification time t0.
    std::string make_file(const std::string &name)
    {
        std::string p = write_file(name, "x");
        set_mtime(p, t0);
        return p;
    }

    quillet::file_monitor m_;
};

TEST_F(CppMonitor, SingleFileCallsGiveTheCResultsAsErrorCodes)
{
    const std::string p = make_file("f");
    EXPECT_EQ(m_.watch(path("missing")), std::errc::no_such_file_or_directory);
    EXPECT_EQ(m_.size(), 0u);
    ASSERT_FALSE(m_.watch(p));
    ASSERT_FALSE(m_.watch(p));
    EXPECT_EQ(m_.size(), 1u);

    auto same = m_.changed(p);
    ASSERT_TRUE(same.has_value());
    EXPECT_FALSE(*same);
    set_mtime(p, t0 + 1);
    auto moved = m_.changed(p);
    ASSERT_TRUE(moved.has_value());
    EXPECT_TRUE(*moved);
    EXPECT_FALSE(*m_.changed(p));
    EXPECT_EQ(m_.changed(path("other")).error(), std::errc::invalid_argument);

    EXPECT_FALSE(m_.touch(p));
    EXPECT_FALSE(m_.touch(path("other")));
    ASSERT_EQ(std::remove(p.c_str()), 0);
    EXPECT_EQ(m_.changed(p).error(), std::errc::no_such_file_or_directory);
    EXPECT_EQ(m_.touch(p), std::errc::no_such_file_or_directory);
    EXPECT_EQ(m_.size(), 1u);
    m_.unwatch(p);
    m_.unwatch(p);
    EXPECT_EQ(m_.size(), 0u);
}

// Two monitors of the same files, one asked through changes(), the other
// through check_events() until it returns 1: the same paths moved, and
// every slot left byte for byte the same. Second entries of a path, which
// only add_entry() makes, stand between the changed files and at the end,
// with stored time 0: check_events() compares only the first entry of a
// path, so neither is reported nor given a time.
TEST_F(CppMonitor, ChangesListsEveryMovedFileWithTheTimesTheCFunctionLeaves)
{
    std::vector<std::string> files;
    for (const char *name : {"a", "b", "c", "d", "e"})
        files.push_back(make_file(name));
    qtest::MonitorPtr by_hand(init_monitor(0));
    ASSERT_NE(by_hand, nullptr);
    auto watch = [&](const std::string &f) {
        ASSERT_FALSE(m_.watch(f));
        ASSERT_EQ(monitor_file(by_hand.get(), f.c_str()), 0);
    };
    auto add_again = [&](const std::string &f) {
        ASSERT_NE(add_entry(m_.get(), f.c_str()), nullptr);
        ASSERT_NE(add_entry(by_hand.get(), f.c_str()), nullptr);
    };
    watch(files[0]);
    watch(files[1]);
    watch(files[2]);
    add_again(files[0]);
    watch(files[3]);
    watch(files[4]);
    add_again(files[1]);
    EXPECT_TRUE(m_.changes().empty());

    // Several at once, the last of them first, and one set back in time.
    set_mtime(files[4], t0 + 5);
    set_mtime(files[1], t0 + 2);
    set_mtime(files[3], t0 - 7);
    EXPECT_EQ(m_.changes(), (std::vector<std::string_view>{files[1], files[3], files[4]}));
    int calls = 0;
    while (check_events(by_hand.get()) == 0)
        ++calls;
    EXPECT_EQ(calls, 3);
    ASSERT_EQ(m_.get()->count, by_hand->count);
    for (int i = 0; i < by_hand->count; ++i)
        EXPECT_TRUE(qtest::same_bytes(m_.get()->entries[i].status, by_hand->entries[i].status)) << i;
    EXPECT_TRUE(m_.changes().empty());

    set_mtime(files[0], t0 + 1);
    EXPECT_EQ(m_.changes(), (std::vector<std::string_view>{files[0]}));
}

TEST(CppMonitorOwner, CreateMoveAndRelease)
{
    auto negative = quillet::file_monitor::create(-1);
    ASSERT_FALSE(negative);
    EXPECT_EQ(negative.error(), std::errc::invalid_argument);

    auto made = quillet::file_monitor::create(2);
    ASSERT_TRUE(made);
    ASSERT_FALSE(made->watch("/"));
    monitor *raw = made->get();
    quillet::file_monitor a = std::move(*made);
    EXPECT_EQ(made->get(), nullptr);
    EXPECT_EQ(a.get(), raw);

    auto other = quillet::file_monitor::create();
    ASSERT_TRUE(other);
    *other = std::move(a); // destroys the monitor it held
    EXPECT_EQ(other->size(), 1u);
    monitor *released = other->release();
    EXPECT_EQ(released, raw);
    EXPECT_EQ(other->get(), nullptr);
    quillet::file_monitor adopted(released);
    EXPECT_EQ(adopted.size(), 1u);
}

// An empty monitor, moved from or never made, is no crash: each member
// gives EINVAL or does nothing.
TEST(CppMonitorOwner, AnEmptyMonitorRefusesOrDoesNothing)
{
    auto made = quillet::file_monitor::create();
    ASSERT_TRUE(made);
    quillet::file_monitor taken = std::move(*made);
    quillet::file_monitor never_made;
    for (quillet::file_monitor *m : {&*made, &never_made}) {
        EXPECT_EQ(m->watch("/"), std::errc::invalid_argument);
        EXPECT_EQ(m->touch("/"), std::errc::invalid_argument);
        EXPECT_EQ(m->changed("/").error(), std::errc::invalid_argument);
        m->unwatch("/");
        EXPECT_TRUE(m->changes().empty());
        EXPECT_EQ(m->size(), 0u);
        EXPECT_EQ(m->get(), nullptr);
        EXPECT_EQ(m->release(), nullptr);
    }
    EXPECT_FALSE(taken.watch(std::filesystem::path("/")));
    EXPECT_EQ(taken.watch(static_cast<const char *>(nullptr)), std::errc::invalid_argument);
    EXPECT_EQ(taken.size(), 1u);
}

} // namespace
