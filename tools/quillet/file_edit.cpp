// The words for what the library's edit and walk tell of a text.
#include "file_edit.h"

#include "cli.h"

namespace quillet::cli {

// Turns the library's account of a refused edit into one clause for a message. refusal_words()
// picks the clause by the refusal, and for a piece that ends the reading it hands the bytes to
// reading_end_words(), which quotes them and adds the reason. Neither prints; both return the
// words to the caller.
std::string reading_end_words(std::string_view piece)
{
    const char *why = "no '=' in it";
    const std::string_view unindented = lstrip_view(piece);
    // Tested before front(), which is undefined on an empty view. For "  # x" the view starts at
    // '#', so the reason given is the indented comment.
    if (unindented.empty())
        why = "spaces or a carriage return alone: only a line feed as the first byte makes an "
              "empty line";
    else if (unindented.front() == '#')
        why = "an indented comment: only a '#' as the first byte makes a comment";
    return quoted(piece) + " (" + why + ")";
}

std::string refusal_words(const quillet_edit_report &report)
{
    const std::string line = std::to_string(report.line);
    const std::string piece_bytes = " bytes the reader takes at once";
    switch (report.refusal) {
    case QUILLET_REFUSED_VALUE:
        return std::string("VALUE ") + quillet_unkept_clause(report.unkept);
    case QUILLET_REFUSED_KEY:
        return std::string("KEY ") + quillet_unkept_clause(report.unkept);
    case QUILLET_REFUSED_READING_ENDS:
        return "the reading ends at line " + line + ", " + std::string(reading_ends_early) + ": " +
               reading_end_words({report.piece, report.piece_size}) +
               "; --add-anyway adds the line for KEY above it";
    case QUILLET_REFUSED_CUT_LINE:
        return "line " + line + " is longer than the " + std::to_string(piece_max) + piece_bytes +
               ", and a VALUE of another length would move the place where it is cut";
    case QUILLET_REFUSED_ENDS_INSIDE_LINE:
        return "the reading ends inside line " + line + ", which is longer than the " +
               std::to_string(piece_max) + piece_bytes + ": a line for KEY there would split it";
    case QUILLET_REFUSED_WOULD_LOSE_ENTRY:
        return "the edited text would not read back as its entries without KEY";
    // Takes each refusal without a case of its own, so one added to the library needs a case above
    // or it is reported as a line too long.
    default:
        return "the line of KEY would be longer than the " + std::to_string(piece_max) + piece_bytes;
    }
}

} // namespace quillet::cli
