// cut_piece() on bytes in memory: what each piece is, where it ends, and
// what its texts hold; the rule of a cut line and the walk with each piece's
// place. Built twice, on the SSE2 scan and on the portable one.
#include "conf/piece.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "worked_example.h"

using quillet::cut_piece;
using quillet::piece;
using quillet::piece_kind;
using quillet::piece_max;
using quillet::text_kind;

namespace {

// Bytes in a heap block of exactly their size, so that a read past them is
// one the sanitizers see; the pieces cut from them point into the block.
class exact_bytes {
public:
    explicit exact_bytes(const std::string &bytes)
        : block_(new char[bytes.size()]), size_(bytes.size())
    {
        bytes.copy(block_.get(), size_);
    }

    piece cut(bool final) const { return cut_piece({block_.get(), size_}, final); }

private:
    std::unique_ptr<char[]> block_;
    std::size_t size_;
};

struct Case {
    const char *name;
    std::string bytes;
    bool final;
    piece_kind kind;
    std::size_t size;
    std::string text;
    std::string key, value; // of an entry
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

class Pieces : public ::testing::TestWithParam<Case> {};

TEST_P(Pieces, AreCutAndSortedSo)
{
    const Case &c = GetParam();
    const exact_bytes bytes(c.bytes);
    const piece p = bytes.cut(c.final);
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.size, c.size);
    EXPECT_EQ(std::string(p.text), c.text);
    if (c.kind == piece_kind::entry) {
        EXPECT_EQ(std::string(p.key()), c.key);
        EXPECT_EQ(std::string(p.value()), c.value);
    }
}

const std::string long_text(1100, 'v');

INSTANTIATE_TEST_SUITE_P(
    Bytes, Pieces,
    ::testing::Values(
        Case{"Entry", "k = v\nnext", true, piece_kind::entry, 6, "k = v", "k ", " v"},
        Case{"SplitAtTheFirstEquals", "k=a=b\n", true, piece_kind::entry, 6, "k=a=b", "k", "a=b"},
        Case{"EmptyKeyAndValue", "=\n", true, piece_kind::entry, 2, "=", "", ""},
        Case{"EmptyLine", "\nk = v\n", true, piece_kind::empty_line, 1, "", "", ""},
        Case{"Comment", "#k = v\nx", true, piece_kind::comment, 7, "#k = v", "", ""},
        Case{"IndentedCommentEnds", "  # c\n", true, piece_kind::end, 6, "  # c", "", ""},
        Case{"CarriageReturnLineIsNoEmptyLine", "\r\n", true, piece_kind::end, 2, "\r", "", ""},
        Case{"NulEndsTheValue", std::string("k=v\0w=x\n", 8), true, piece_kind::entry, 8, "k=v",
             "k", "v"},
        Case{"NulBeforeEqualsEnds", std::string("k\0=v\n", 5), true, piece_kind::end, 5, "k", "",
             ""},
        Case{"NulFirstEnds", std::string("\0#\n", 3), true, piece_kind::end, 3, "", "", ""},
        Case{"LastLineWithoutLineFeed", "k = v", true, piece_kind::entry, 5, "k = v", "k ", " v"},
        Case{"UnfinishedLineIsPartial", "k = v", false, piece_kind::partial, 0, "", "", ""},
        Case{"LongLineGivesAFullPieceEvenUnfinished", "k=" + long_text, false, piece_kind::entry,
             piece_max, "k=" + long_text.substr(0, piece_max - 2), "k",
             long_text.substr(0, piece_max - 2)},
        Case{"LineFeedAtByte1024IsAPieceOfItsOwn", "k=" + std::string(1021, 'v') + "\n", true,
             piece_kind::entry, piece_max, "k=" + std::string(1021, 'v'), "k",
             std::string(1021, 'v')},
        Case{"LineOf1023BytesIsWhole", "k=" + std::string(1020, 'v') + "\n", true,
             piece_kind::entry, piece_max, "k=" + std::string(1020, 'v'), "k",
             std::string(1020, 'v')}),
    [](const auto &test) { return std::string(test.param.name); });

TEST(Pieces, CutAt1023BytesWithoutALineFeedOnly)
{
    const std::string line = "k=" + std::string(1098, 'v') + "\n";
    const piece first = exact_bytes(line).cut(true);
    EXPECT_TRUE(first.cut);
    const piece rest = exact_bytes(line.substr(first.size)).cut(true);
    EXPECT_FALSE(rest.cut);
    EXPECT_EQ(rest.kind, piece_kind::end);
    EXPECT_EQ(rest.size, 1100 - piece_max + 1);
    EXPECT_FALSE(exact_bytes("k=" + std::string(1020, 'v') + "\n").cut(true).cut);
}

// Quotes and carriage returns on either side of the '=', at every offset
// across the scan's sixteen-byte steps: the side that holds one is told what
// preproc() must look for, the other stays plain.
TEST(Pieces, TellWhatEachTextHolds)
{
    for (std::size_t at = 0; at < 40; ++at) {
        for (char mark : {'"', '\'', '\r'}) {
            std::string line(40, 'x');
            line[20] = '=';
            if (at == 20)
                continue;
            line[at] = mark;
            const piece p = exact_bytes(line + "\n").cut(true);
            ASSERT_EQ(p.kind, piece_kind::entry) << at;
            const bool in_key = at < 20;
            const text_kind marked = in_key ? p.key_kind : p.value_kind;
            const text_kind clean = in_key ? p.value_kind : p.key_kind;
            EXPECT_EQ(marked, mark == '\r' ? text_kind::any : text_kind::quoted) << at;
            EXPECT_EQ(clean, text_kind::plain) << at;
        }
    }
}

// What a text holds counts only within it: behind a NUL, and behind the line feed,
// a quote is no part of the entry.
TEST(Pieces, MarkNothingBehindTheText)
{
    const std::string twenty(20, 'w');
    const std::pair<std::string, std::string> cases[] = {
        {std::string("k=v\0'\r\n", 7), "v"},
        {"k=v\n'\"\r=\n", "v"},
        {"k=v" + twenty + std::string("\0'x\n", 4), "v" + twenty},
    };
    for (const auto &[bytes, value] : cases) {
        const exact_bytes block(bytes);
        const piece p = block.cut(true);
        ASSERT_EQ(p.kind, piece_kind::entry);
        EXPECT_EQ(p.value(), value);
        EXPECT_EQ(p.value_kind, text_kind::plain) << value;
    }
}

// A whole file in memory, piece by piece, as the reader sorts it: the walk
// goes past the piece that ends the reading, to the end of the text.
TEST(Walk, TakesTheWorkedExamplePieceByPiece)
{
    quillet::text_walk walk(qtest::worked_example);
    std::vector<piece_kind> kinds;
    std::vector<std::size_t> lines;
    while (const quillet::placed_piece *p = walk.next()) {
        kinds.push_back(p->what.kind);
        lines.push_back(p->line);
        EXPECT_EQ(p->column, 0u);
    }
    EXPECT_FALSE(walk.failed());
    using k = piece_kind;
    EXPECT_EQ(kinds, (std::vector<piece_kind>{k::comment, k::empty_line, k::entry, k::entry,
                                              k::entry, k::entry, k::entry, k::entry, k::end,
                                              k::entry}));
    EXPECT_EQ(lines, (std::vector<std::size_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

// Lines longer than a piece: the places of their pieces, and whether the
// line goes on after each, as the reader reads on.
struct LongLine {
    const char *name;
    std::string text;
    // Per piece: its offset, line, column, and whether its line goes on.
    std::vector<std::array<std::size_t, 4>> pieces;
};

void PrintTo(const LongLine &c, std::ostream *os) { *os << c.name; }

class LongLines : public ::testing::TestWithParam<LongLine> {};

TEST_P(LongLines, ArePlacedAndGoOnSo)
{
    const LongLine &c = GetParam();
    quillet::text_walk walk(c.text);
    std::vector<std::array<std::size_t, 4>> got;
    while (const quillet::placed_piece *p = walk.next()) {
        const std::string_view after = std::string_view(c.text).substr(p->offset + p->what.size);
        got.push_back({p->offset, p->line, p->column, quillet::line_goes_on(p->what, after)});
        EXPECT_EQ(quillet::reading_goes_on_after(p->what, after),
                  p->what.size + (p->what.cut && after.starts_with('\n')));
    }
    EXPECT_EQ(got, c.pieces);
}

INSTANTIATE_TEST_SUITE_P(
    Walk, LongLines,
    ::testing::Values(
        LongLine{"Of1023BytesItsLineFeedIsAPieceOfItsOwn",
                 "k=" + std::string(1021, 'v') + "\nx=y\n",
                 {{0, 1, 0, 0}, {1023, 1, 1023, 0}, {1024, 2, 0, 0}}},
        LongLine{"Of1100BytesGoesOnInASecondPiece", "k=" + std::string(1098, 'v') + "\nx=y\n",
                 {{0, 1, 0, 1}, {1023, 1, 1023, 0}, {1101, 2, 0, 0}}},
        LongLine{"Of2046BytesInTwoFullPieces", "k=" + std::string(2044, 'v') + "\n",
                 {{0, 1, 0, 1}, {1023, 1, 1023, 0}, {2046, 1, 2046, 0}}},
        LongLine{"CutAtTheEndOfTheTextGoesNowhere", "k=" + std::string(1021, 'v'),
                 {{0, 1, 0, 0}}}),
    [](const auto &test) { return std::string(test.param.name); });

} // namespace
