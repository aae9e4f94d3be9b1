// main() for the test programs some of whose cases skip where a tool or a
// permission is missing. A run that skipped cases and failed none exits 77,
// which CTest reports as a skipped test (SKIP_RETURN_CODE); each skipped
// case is named on a line of its own with its reason. A failure still exits
// 1, so a skip never hides one.
#include <cstdio>

#include <gtest/gtest.h>

namespace {

constexpr int skip_status = 77;

// The reason GTEST_SKIP() gave, or an empty string.
const char *skip_reason(const testing::TestResult &result)
{
    for (int i = 0; i < result.total_part_count(); ++i) {
        const testing::TestPartResult &part = result.GetTestPartResult(i);
        if (part.skipped())
            return part.message();
    }
    return "";
}

void print_skipped(const testing::UnitTest &run)
{
    for (int s = 0; s < run.total_test_suite_count(); ++s) {
        const testing::TestSuite &suite = *run.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t) {
            const testing::TestInfo &test = *suite.GetTestInfo(t);
            if (!test.result()->Skipped())
                continue;
            // A skip in a global environment's SetUp() is the whole run's.
            const char *reason = skip_reason(*test.result());
            if (!*reason)
                reason = skip_reason(run.ad_hoc_test_result());
            std::printf("skipped: %s.%s: %s\n", suite.name(), test.name(), reason);
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    const testing::UnitTest &run = *testing::UnitTest::GetInstance();
    if (status != 0 || run.skipped_test_count() == 0)
        return status;
    print_skipped(run);
    return skip_status;
}
