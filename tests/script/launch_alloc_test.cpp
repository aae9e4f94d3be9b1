// script_path() and the launch functions when memory runs out: the settled
// results, nothing started, nothing leaked, nothing left open.
#include <quillet.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "../conf/conf_entries.h"
#include "alloc_hook.h"
#include "launch_fixtures.h"
#include "test_support.h"

using qtest::helpers;

namespace {

TEST(ScriptPathOutOfMemory, ReturnsNullWithEnomemAndLeaksNothing)
{
    conf_entry *configured = nullptr;
    set_conf(&configured, "scriptdir", "/srv/tools");
    qtest::ConfPtr owned(configured);
    for (const conf_entry *list : {static_cast<const conf_entry *>(nullptr),
                                   static_cast<const conf_entry *>(configured)}) {
        long failures = qtest::for_each_allocation_failure([&](long n) {
            const long live = qtest::live_allocations();
            char *path = nullptr;
            const bool failed =
                qtest::with_allocation_failing(n, [&] { path = script_path(list, "backup"); });
            if (failed) {
                EXPECT_EQ(path, nullptr);
                EXPECT_EQ(errno, ENOMEM);
                EXPECT_EQ(qtest::live_allocations(), live);
            } else {
                EXPECT_STREQ(path, list ? "/srv/tools/backup" : "./scripts//backup");
            }
            std::free(path);
            return failed;
        });
        // The default directory needs only the result; a configured one
        // needs its copy too.
        EXPECT_EQ(failures, list ? 2 : 1);
    }
}

int callback_calls = 0;
int reader_counting(int)
{
    ++callback_calls;
    return 1;
}
void writer_counting(int) { ++callback_calls; }

struct Case {
    const char *what;
    int (*run)();
    int on_failure; // the result when memory runs out
    int on_success;
    long allocations; // texts the call prepares: the trace line
};

const Case cases[] = {
    {"execScript", [] { return execScript(helpers::exit_with()); }, -ENOMEM, 0, 1},
    {"execScript1", [] { return execScript1(helpers::exit_with(), "0"); }, -ENOMEM, 0, 1},
    {"execScript2", [] { return execScript2(helpers::exit_with(), "0", "b"); }, -ENOMEM, 0, 1},
    {"execScript3", [] { return execScript3(helpers::exit_with(), "0", "b", "c"); }, -ENOMEM, 0,
     1},
    {"execScript4", [] { return execScript4(helpers::exit_with(), "0", "b", "c", "d"); },
     -ENOMEM, 0, 1},
    // exit_with takes the descriptor text for its status: never 0 here.
    {"readData", [] { return readData(helpers::exit_with(), reader_counting); }, 0, 0, 1},
    {"readData1", [] { return readData1(helpers::exit_with(), "0", reader_counting); }, 0, 1, 1},
    {"readData2", [] { return readData2(helpers::exit_with(), "0", "b", reader_counting); }, 0,
     1, 1},
    {"readData3", [] { return readData3(helpers::exit_with(), "0", "b", "c", reader_counting); },
     0, 1, 1},
    {"writeData1", [] { return writeData1(helpers::exit_with(), "0", writer_counting); }, -1,
     0, 1},
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.what; }

class LaunchOutOfMemory : public ::testing::TestWithParam<Case> {};

INSTANTIATE_TEST_SUITE_P(Members, LaunchOutOfMemory, ::testing::ValuesIn(cases),
                         [](const auto &param_info) {
                             std::string name = param_info.param.what;
                             for (char &c : name)
                                 c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return name;
                         });

TEST_P(LaunchOutOfMemory, StartsNothingAndLeavesNothingBehind)
{
    const Case &c = GetParam();
    const std::set<int> fds = qtest::open_fds();
    long failures = qtest::for_each_allocation_failure([&](long n) {
        callback_calls = 0;
        int errno_after = 0;
        bool failed = false;
        long leaked = 0;
        auto got = qtest::run_captured([&] {
            const long live = qtest::live_allocations();
            int r = 0;
            failed = qtest::with_allocation_failing(n, [&] { r = c.run(); });
            errno_after = errno;
            leaked = qtest::live_allocations() - live;
            return r;
        });
        EXPECT_EQ(leaked, 0);
        if (failed) {
            EXPECT_EQ(got.result, c.on_failure);
            EXPECT_EQ(errno_after, ENOMEM);
            EXPECT_EQ(got.err, "");
            EXPECT_EQ(callback_calls, 0);
        } else {
            EXPECT_EQ(got.result, c.on_success);
        }
        EXPECT_EQ(qtest::open_fds(), fds);
        return failed;
    });
    // Each text the parent prepares is one allocation. The child shares the
    // caller's memory, and the armed failure with it: an allocation made in
    // the child would count here too.
    EXPECT_EQ(failures, c.allocations);
}

} // namespace
