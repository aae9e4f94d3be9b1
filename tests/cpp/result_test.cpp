// quillet.hpp's results chained as std::expected's are, the exception of
// an item_error, and a text written to a stream.
#include <quillet.hpp>

#include <cerrno>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

namespace {

using quillet::item_error;
using quillet::result;

const std::error_code no_entry(ENOENT, std::system_category());

result<int> parsed(const std::string &s)
{
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos)
        return std::error_code(EINVAL, std::system_category());
    return std::stoi(s);
}

TEST(Result, AndThenTransformOrElseAndErrorOrChainAsExpectedDoes)
{
    const result<std::string> five = std::string("5");
    const result<std::string> missing = no_entry;
    const auto doubled = [](int n) { return 2 * n; };

    EXPECT_EQ(five.and_then(parsed).transform(doubled).value(), 10);
    EXPECT_EQ(result<std::string>(std::string("x")).and_then(parsed).error(), std::errc::invalid_argument);
    EXPECT_EQ(missing.and_then(parsed).transform(doubled).error(), no_entry);

    const auto fallback = [](const std::error_code &) { return result<std::string>(std::string("0")); };
    EXPECT_EQ(missing.or_else(fallback).value(), "0");
    EXPECT_EQ(five.or_else(fallback).value(), "5");

    EXPECT_EQ(missing.error_or(std::error_code()), no_entry);
    EXPECT_EQ(five.error_or(std::error_code()), std::error_code());

    // A function that gives nothing makes a result<void>; an rvalue result
    // moves its value on.
    int seen = 0;
    const result<void> done = five.and_then(parsed).transform([&](int n) { seen = n; });
    EXPECT_TRUE(done);
    EXPECT_EQ(seen, 5);
    EXPECT_EQ(result<std::string>(std::string("abc")).transform([](std::string &&s) { return s.size(); }).value(), 3u);
}

// A pointer to a member is applied as std::invoke() applies it: to the
// value, to what a pointer or a std::reference_wrapper held points to.
TEST(Result, ChainsCallPointersToMembersAsInvokeDoes)
{
    struct point {
        int x;
        int twice() const { return 2 * x; }
    };
    point p{3};
    const result<point> held = p;
    EXPECT_EQ(held.transform(&point::x).value(), 3);
    EXPECT_EQ(held.transform(&point::twice).value(), 6);
    EXPECT_EQ(result<point>(p).transform(&point::x).value(), 3);
    EXPECT_EQ(result<const point *>(&p).transform(&point::twice).value(), 6);
    EXPECT_EQ(result<std::reference_wrapper<point>>(std::ref(p)).transform(&point::x).value(), 3);
    EXPECT_EQ(result<point>(no_entry).transform(&point::twice).error(), no_entry);
}

TEST(Result, ResultOfVoidChainsToo)
{
    const result<void> ok;
    const result<void> failed = no_entry;
    const auto answer = [] { return result<int>(42); };
    EXPECT_EQ(ok.and_then(answer).value(), 42);
    EXPECT_EQ(failed.and_then(answer).error(), no_entry);
    EXPECT_EQ(ok.transform([] { return 7; }).value(), 7);
    EXPECT_EQ(failed.transform([] { return 7; }).error(), no_entry);
    int recovered = 0;
    EXPECT_TRUE(failed.or_else([&](const std::error_code &e) {
        recovered = e.value();
        return result<void>();
    }));
    EXPECT_EQ(recovered, ENOENT);
    EXPECT_EQ(failed.error_or(std::error_code()), no_entry);
    EXPECT_EQ(ok.error_or(no_entry), no_entry);
}

// value() of an error that names an entry throws with the entry and why in
// what(), and the error code.
TEST(Result, TheExceptionOfAnItemErrorNamesItsEntry)
{
    const result<int, item_error> bad =
        item_error(std::error_code(EINVAL, std::system_category()), 3, "holds '='", "the key");
    try {
        (void)bad.value();
        FAIL() << "value() of an error did not throw";
    } catch (const std::system_error &e) {
        EXPECT_EQ(e.code(), std::errc::invalid_argument);
        EXPECT_EQ(std::string(e.what()).rfind("entry 3: the key holds '='", 0), 0u) << e.what();
    }
    const result<void, item_error> unnamed = item_error(no_entry);
    EXPECT_THROW(unnamed.value(), std::system_error);
}

TEST(Text, IsWrittenToAStream)
{
    std::ostringstream out;
    out << quillet::strip("  a b  ").value() << '|' << quillet::text();
    EXPECT_EQ(out.str(), "a b|");
}

} // namespace
