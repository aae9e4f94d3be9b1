// The six text-cleaning functions against the table of examples, plus the
// rules that the table cannot show (fresh allocations, untouched arguments).
#include <quillet.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace {

// The rows below fill these fields by position, so a new column has to be added at the same place
// here and in every row.
struct Case {
    const char *input;
    const char *nonl, *noquotes, *rstrip, *lstrip, *strip, *preproc;
};

// nullptr stands for "unchanged".
const Case cases[] = {
    {"  a b  ", nullptr, nullptr, "  a b", "a b  ", "a b", "a b"},
    {"\"x\"", nullptr, "x", nullptr, nullptr, nullptr, "x"},
    {" \" a \" ", nullptr, "  a  ", " \" a \"", "\" a \" ", "\" a \"", "a"},
    {"\"  \"", nullptr, "  ", nullptr, nullptr, nullptr, ""},
    {"it's", nullptr, "its", nullptr, nullptr, nullptr, "its"},
    {"ab \r\n", "ab ", nullptr, "ab", "ab ", "ab", "ab"},
    {"a\rb\nc", "a", nullptr, "a", "a", "a", "a"},
    {"a\nb\rc", "a", nullptr, "a", "a", "a", "a"},
    {"\r\n", "", nullptr, "", "", "", ""},
    {"a\tb \t", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"\ta\t", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"   ", nullptr, nullptr, "", "", "", ""},
    {"", nullptr, nullptr, "", "", "", ""},
    {"x # y", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"\r", "", nullptr, "", "", "", ""},
    {"a\"b\nc'd", "a\"b", "ab\ncd", "a\"b", "a\"b", "a\"b", "ab"},
    {"\xc3\xa9 \xff", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

class TextExamples : public ::testing::TestWithParam<Case> {};

using copier = char *(*)(const char *);

void expect_copy(copier fn, const char *name, const char *input, const char *want)
{
    // The text is saved before the call because got and input are compared as pointers below: a
    // function that wrote through its argument would change input itself, and only a separate copy
    // can show that.
    std::string before = input;
    char *got = fn(input);
    // A null result has to stop here, before it is compared as a string. ASSERT_NE leaves this
    // helper alone, not the test, so the functions after it are still checked.
    ASSERT_NE(got, nullptr) << name;
    EXPECT_NE(got, input) << name << " must return a new allocation";
    EXPECT_STREQ(got, want ? want : input) << name << " of \"" << input << "\"";
    EXPECT_EQ(before, input) << name << " changed its argument";
    std::free(got);
}

TEST_P(TextExamples, EveryFunctionGivesItsColumn)
{
    const Case &c = GetParam();
    // nonl writes into the text it is given, so it gets a writable copy. The literal in the table
    // stays whole for the five copying functions below.
    std::string buf = c.input;
    char *s = buf.data();
    EXPECT_EQ(nonl(s), s);
    EXPECT_STREQ(s, c.nonl ? c.nonl : c.input);

    expect_copy(noquotes, "noquotes", c.input, c.noquotes);
    expect_copy(rstrip, "rstrip", c.input, c.rstrip);
    expect_copy(lstrip, "lstrip", c.input, c.lstrip);
    expect_copy(strip, "strip", c.input, c.strip);
    expect_copy(preproc, "preproc", c.input, c.preproc);
}

INSTANTIATE_TEST_SUITE_P(Table, TextExamples, ::testing::ValuesIn(cases));

TEST(Nonl, CutsTheCarriageReturnThenTheLineFeed)
{
    // The carriage return at index 5 is cut first, and the line feed at index 2 still lies inside
    // the shortened string, so both become NUL. In cr_first the cut at index 2 ends the string
    // before the line feed at index 5, which stays.
    char lf_first[] = "ab\ncd\ref";
    EXPECT_EQ(nonl(lf_first), lf_first);
    // Both strings are built with a length, 9 bytes less the terminator, so the comparison also
    // covers what lies behind the first NUL.
    EXPECT_EQ(std::string(lf_first, sizeof lf_first - 1), std::string("ab\0cd\0ef", 8));

    char cr_first[] = "ab\rcd\nef";
    nonl(cr_first);
    EXPECT_EQ(std::string(cr_first, sizeof cr_first - 1), std::string("ab\0cd\nef", 8));
}

TEST(Lstrip, ResultIsTheStartOfItsOwnBlock)
{
    // free() of the result must be valid: run under ASan or valgrind, a
    // pointer into the middle of a block shows here.
    for (const char *s : {"   x", "  ", " \" y"}) {
        std::free(lstrip(s));
        std::free(strip(s));
        std::free(preproc(s));
    }
}

TEST(Preproc, LongQuoteRunsAreRemovedWhole)
{
    // Stripping the outer spaces leaves key, 5000 double quotes and 'x'; with both kinds of quote
    // removed, keyx remains.
    std::string s = " key" + std::string(5000, '"') + "'x' ";
    std::unique_ptr<char, decltype(&std::free)> got(preproc(s.c_str()), &std::free);
    EXPECT_STREQ(got.get(), "keyx");
}

} // namespace
