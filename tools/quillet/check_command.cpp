// check: each line of a configuration file that the reader does not take as
// it is written, and why. The library's cutter says what each piece is and
// its cleaners what the reader keeps; this file only words it.
#include "cli.h"
#include "file_pieces.h"

#include "internal.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cerrno>
#include <cstring>
#include <string>

namespace quillet::cli {

namespace {

// Prints the findings, one line each: "FILE:LINE: WHAT", with ":BYTE" after
// the line for a piece that starts inside its line.
class findings {
public:
    explicit findings(const char *file) noexcept : file_(file) {}

    [[gnu::format(printf, 4, 5)]] void note(std::size_t line, std::size_t column, const char *fmt,
                                            ...)
    {
        if (column == 0)
            std::printf("%s:%zu: ", file_, line);
        else
            std::printf("%s:%zu:%zu: ", file_, line, column + 1);
        std::va_list ap;
        va_start(ap, fmt);
        std::vprintf(fmt, ap);
        va_end(ap);
        std::putchar('\n');
        ++count_;
    }

    std::size_t count() const noexcept { return count_; }

private:
    const char *file_;
    std::size_t count_ = 0;
};

// The piece's bytes without its line feed.
std::string_view line_text(const placed_piece &p)
{
    return p.bytes.ends_with('\n') ? p.bytes.substr(0, p.bytes.size() - 1) : p.bytes;
}

void add_reason(std::string &reasons, std::string_view reason)
{
    if (!reasons.empty())
        reasons += ", ";
    reasons += reason;
}

// What the reader changes in the raw text on one side of an entry's '='
// (marks says what preproc() will act on), besides the spaces next to the
// '=': empty when nothing.
std::string changes_to(std::string_view raw, text_marks marks, bool before_equals)
{
    std::string reasons;
    if (marks.quote)
        add_reason(reasons, "quotes removed");
    if (marks.carriage_return)
        add_reason(reasons, "cut at a carriage return");
    std::string kept = cleaned(noquotes(std::string(raw)));
    kept.resize(std::strlen(nonl(kept.data())));
    if (cleaned(before_equals ? lstrip(kept) : rstrip(kept)) != kept)
        add_reason(reasons, before_equals ? "spaces at its start stripped"
                                          : "spaces at its end stripped");
    return reasons;
}

void note_entry(findings &out, const placed_piece &p)
{
    const std::string key_changes = changes_to(p.what.key(), p.what.key_marks, true);
    std::string value_changes = changes_to(p.what.value(), p.what.value_marks, false);
    // The text ends at a NUL byte, which can only stand after the '='.
    if (p.what.text.size() < line_text(p).size())
        add_reason(value_changes, "cut at a NUL byte");
    if (key_changes.empty() && value_changes.empty())
        return;
    std::string why;
    if (!key_changes.empty())
        why = "key: " + key_changes;
    if (!value_changes.empty())
        why += (why.empty() ? "value: " : "; value: ") + value_changes;
    out.note(p.line, p.column, "changed: read as %s = %s (%s)",
             quoted(cleaned(preproc(std::string(p.what.key())))).c_str(),
             quoted(cleaned(preproc(std::string(p.what.value())))).c_str(), why.c_str());
}

// Why a piece that the reader neither skips nor splits ends the reading.
const char *why_end(const placed_piece &p)
{
    const std::string unindented = cleaned(lstrip(std::string(p.bytes)));
    if (unindented.empty())
        return "spaces or a carriage return alone: only a line feed as the first byte "
               "makes an empty line";
    if (cut_piece(unindented, true).kind == piece_kind::comment)
        return "an indented comment: only a '#' as the first byte makes a comment";
    return "no '=' in it";
}

// Notes each line of text from offset on, the first of them numbered line,
// as one the reader never reaches.
void note_unread(findings &out, std::string_view text, std::size_t offset, std::size_t line,
                 std::size_t end_line)
{
    for (; offset < text.size(); ++line) {
        const std::size_t end = std::min(text.find('\n', offset), text.size());
        out.note(line, 0, "not read: %s (after the end of the reading at line %zu)",
                 quoted(text.substr(offset, end - offset)).c_str(), end_line);
        offset = end + 1;
    }
}

// Notes p when it begins a line that the reader takes in more than one
// piece.
void note_cut(findings &out, std::string_view text, const placed_piece &p)
{
    if (p.column != 0 || !line_goes_on(text, p))
        return;
    const std::size_t end = std::min(text.find('\n', p.offset), text.size());
    out.note(p.line, 0, "cut: %zu bytes, taken in pieces of at most %zu, each read as a line "
             "of its own", end - p.offset, piece_max);
}

// Checks every piece of text; returns how many findings it printed.
std::size_t check_text(const char *file, std::string_view text)
{
    findings out(file);
    piece_walk walk(text);
    while (std::optional<placed_piece> p = walk.next()) {
        note_cut(out, text, *p);
        switch (p->what.kind) {
        case piece_kind::empty_line:
            // Inside a line, it is the line feed after a piece of the longest
            // size: the line was read whole.
            if (p->column == 0)
                out.note(p->line, 0, "skipped: an empty line");
            break;
        case piece_kind::comment:
            out.note(p->line, p->column, "skipped: a comment");
            break;
        case piece_kind::entry:
            note_entry(out, *p);
            break;
        case piece_kind::partial: // only for empty bytes, which the walk never gives
            break;
        case piece_kind::end:
            out.note(p->line, p->column, "ends the reading: %s (%s)", quoted(line_text(*p)).c_str(),
                     why_end(*p));
            if (const std::size_t lf = text.find('\n', p->offset); lf != std::string_view::npos)
                note_unread(out, text, lf + 1, p->line + 1, p->line);
            return out.count();
        }
    }
    return out.count();
}

} // namespace

int run_check(arguments args)
{
    constexpr std::array<const char *, 1> names{"FILE"};
    std::array<char *, 1> op{};
    if (auto done = read_command_line("check", args, {}, {}, names, op))
        return *done;
    const char *file = op[0];

    std::string text;
    const unique_fd fd(open_above_stdio(file, O_RDONLY | O_CLOEXEC));
    if (!fd || !read_text(fd.get(), text)) {
        complain("check", "cannot read %s: %s", file, std::strerror(errno));
        return exit_unreadable;
    }
    const std::size_t found = check_text(file, text);
    if (const int status = finish_output("check"); status != exit_ok)
        return status;
    return found == 0 ? exit_ok : exit_failed;
}

} // namespace quillet::cli
