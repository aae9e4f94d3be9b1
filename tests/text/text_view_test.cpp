// The cleaners on views against the exported functions, which copy what the
// views leave: the same text for every input, and preproc_gives() true for
// exactly what preproc() makes, whatever kind the caller tells.
#include <quillet.h>

#include "text/preproc.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using quillet::text_kind;

std::string copied(char *made)
{
    std::unique_ptr<char, decltype(&std::free)> owned(made, &std::free);
    return owned.get();
}

const char *const inputs[] = {
    "  a b  ", "\"x\"", " \" a \" ", "\"  \"", "it's", "ab \r\n", "a\rb\nc", "\r\n",
    "a\tb \t", "   ", "", "x # y", "' 'k' '", "a\"b\nc'd", "\xc3\xa9 \xff",
};

TEST(Views, LeaveWhatTheCopiesHold)
{
    for (const char *input : inputs) {
        EXPECT_EQ(quillet::rstrip_view(input), copied(rstrip(input))) << input;
        EXPECT_EQ(quillet::lstrip_view(input), copied(lstrip(input))) << input;
        EXPECT_EQ(quillet::strip_view(input), copied(strip(input))) << input;
        std::string cut = input;
        EXPECT_EQ(quillet::before_line_end(input), std::string(nonl(cut.data()))) << input;
    }
}

// An empty result stands where the command puts a new value: after the
// leading spaces, before the line end.
TEST(Views, EmptyStripStandsAfterTheSpaces)
{
    const std::string_view text = "   \r\n";
    EXPECT_EQ(quillet::strip_view(text).data(), text.data() + 3);
    EXPECT_EQ(quillet::lstrip_view(text).data(), text.data() + 3);
}

// What the kinds promise holds for each input: any always, quoted where no
// line end is left, plain where no quote is left either.
TEST(PreprocGives, ExactlyWhatPreprocMakes)
{
    for (const char *input : inputs) {
        const std::string_view text = input;
        const std::string made = copied(preproc(input));
        const bool line_end = text.find_first_of("\r\n") != std::string_view::npos;
        const bool quote = text.find_first_of("\"'") != std::string_view::npos;
        std::vector<text_kind> kinds{text_kind::any};
        if (!line_end)
            kinds.push_back(quote ? text_kind::quoted : text_kind::plain);
        for (text_kind kind : kinds) {
            EXPECT_TRUE(quillet::preproc_gives(text, made, kind)) << input;
            EXPECT_FALSE(quillet::preproc_gives(text, made + "x", kind)) << input;
            if (!made.empty()) {
                EXPECT_FALSE(quillet::preproc_gives(text, made.substr(1), kind)) << input;
                EXPECT_FALSE(quillet::preproc_gives(text, made.substr(0, made.size() - 1), kind))
                    << input;
            }
        }
        char *copy = quillet::preproc_copy(text);
        EXPECT_EQ(copied(copy), made) << input;
    }
}

} // namespace
