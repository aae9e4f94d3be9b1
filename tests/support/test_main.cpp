// main() for every GoogleTest program of the tests. A skipped case prints one
// line, "skipped: SUITE.CASE: REASON", where GoogleTest would print the
// place of the GTEST_SKIP() and "Skipped" with the reason on a line of its
// own; the shell tests print the same form with their script's name. The
// programs built with QUILLET_SKIP_STATUS 77 (quillet_add_test's MAY_SKIP)
// exit 77 after a run that skipped cases and failed none, which CTest
// reports as a skipped test (SKIP_RETURN_CODE); a failure still exits 1, so
// a skip never hides one. The others exit 0 after skips: they skip on
// purpose where a case cannot work (under valgrind).
#include <cstdio>
#include <memory>

#include <gtest/gtest.h>

#ifndef QUILLET_SKIP_STATUS
#define QUILLET_SKIP_STATUS 0
#endif

namespace {

// The reason the case's GTEST_SKIP() gave, or an empty string.
const char *skip_reason(const testing::TestResult &result)
{
    for (int i = 0; i < result.total_part_count(); ++i) {
        const testing::TestPartResult &part = result.GetTestPartResult(i);
        if (part.skipped())
            return part.message();
    }
    return "";
}

// GoogleTest's own printer, less its lines for a skip, which this one
// prints as the skipped line when the case ends.
class skip_line_printer : public testing::TestEventListener {
public:
    explicit skip_line_printer(testing::TestEventListener *printer) : printer_(printer) {}

    void OnTestPartResult(const testing::TestPartResult &part) override
    {
        if (!part.skipped())
            printer_->OnTestPartResult(part);
    }
    void OnTestEnd(const testing::TestInfo &test) override
    {
        if (test.result()->Skipped()) {
            std::printf("skipped: %s.%s: %s\n", test.test_suite_name(), test.name(),
                        skip_reason(*test.result()));
            std::fflush(stdout);
        }
        printer_->OnTestEnd(test);
    }

    void OnTestProgramStart(const testing::UnitTest &u) override { printer_->OnTestProgramStart(u); }
    void OnTestIterationStart(const testing::UnitTest &u, int i) override
    {
        printer_->OnTestIterationStart(u, i);
    }
    void OnEnvironmentsSetUpStart(const testing::UnitTest &u) override
    {
        printer_->OnEnvironmentsSetUpStart(u);
    }
    void OnEnvironmentsSetUpEnd(const testing::UnitTest &u) override
    {
        printer_->OnEnvironmentsSetUpEnd(u);
    }
    void OnTestSuiteStart(const testing::TestSuite &s) override { printer_->OnTestSuiteStart(s); }
    void OnTestCaseStart(const testing::TestCase &s) override { printer_->OnTestCaseStart(s); }
    void OnTestStart(const testing::TestInfo &t) override { printer_->OnTestStart(t); }
    void OnTestDisabled(const testing::TestInfo &t) override { printer_->OnTestDisabled(t); }
    void OnTestSuiteEnd(const testing::TestSuite &s) override { printer_->OnTestSuiteEnd(s); }
    void OnTestCaseEnd(const testing::TestCase &s) override { printer_->OnTestCaseEnd(s); }
    void OnEnvironmentsTearDownStart(const testing::UnitTest &u) override
    {
        printer_->OnEnvironmentsTearDownStart(u);
    }
    void OnEnvironmentsTearDownEnd(const testing::UnitTest &u) override
    {
        printer_->OnEnvironmentsTearDownEnd(u);
    }
    void OnTestIterationEnd(const testing::UnitTest &u, int i) override
    {
        printer_->OnTestIterationEnd(u, i);
    }
    void OnTestProgramEnd(const testing::UnitTest &u) override { printer_->OnTestProgramEnd(u); }

private:
    std::unique_ptr<testing::TestEventListener> printer_;
};

} // namespace

int main(int argc, char **argv)
{
    testing::InitGoogleTest(&argc, argv);
    testing::TestEventListeners &listeners = testing::UnitTest::GetInstance()->listeners();
    if (testing::TestEventListener *printer =
            listeners.Release(listeners.default_result_printer()))
        listeners.Append(new skip_line_printer(printer));
    const int status = RUN_ALL_TESTS();
    if (status != 0 || testing::UnitTest::GetInstance()->skipped_test_count() == 0)
        return status;
    return QUILLET_SKIP_STATUS;
}
