// check: each line of a configuration file that the reader does not take as
// its author would expect, and why. The library's walk says what each piece
// is and its cleaners what the reader keeps; this file only judges and
// words it.
#include "cli.h"
#include "file_edit.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>

namespace quillet::cli {

namespace {

// Prints the findings, one line each: "FILE:LINE: WHAT", with ":BYTE" after
// the line for a piece that starts inside its line; a quiet one only counts
// them.
class findings {
public:
    findings(const char *file, bool quiet) noexcept : file_(file), quiet_(quiet) {}

    void note(std::size_t line, std::size_t column, const std::string &what)
    {
        ++count_;
        if (quiet_)
            return;
        if (column == 0)
            std::printf("%s:%zu: %s\n", file_, line, what.c_str());
        else
            std::printf("%s:%zu:%zu: %s\n", file_, line, column + 1, what.c_str());
    }

    std::size_t count() const noexcept { return count_; }

private:
    const char *file_;
    bool quiet_;
    std::size_t count_ = 0;
};

// The piece's bytes without its line feed.
std::string_view line_text(const placed_piece &p)
{
    const std::string_view bytes = p.what.bytes();
    return bytes.ends_with('\n') ? bytes.substr(0, bytes.size() - 1) : bytes;
}

void add_reason(std::string &reasons, std::string_view reason)
{
    if (!reasons.empty())
        reasons += "; ";
    reasons += reason;
}

// Adds the reason why, said of subject ("the key").
void add_reason(std::string &reasons, std::string_view subject, unkept why)
{
    add_reason(reasons, std::string(subject) + " " + unkept_clause(why));
}

// Why the quotes of a value do not read as its author would expect, or
// kept: a pair of the same quote character around the whole value is fine.
unkept why_quotes(std::string_view raw)
{
    // As the reader sees it before removing its quotes: up to a carriage
    // return, without the spaces at its edges.
    const std::string_view value = strip_view(raw);
    const bool paired = is_quote_pair(value);
    const std::string_view inside = paired ? value.substr(1, value.size() - 2) : value;
    if (std::ranges::any_of(inside, is_quote))
        return unkept::quote;
    if (paired && (inside.starts_with(' ') || inside.ends_with(' ')))
        return unkept::spaces_in_quotes;
    return unkept::kept;
}

// Notes what, in the text on one side of an entry's '=', does not read as
// written; read is what the reader keeps of it.
void judge_side(std::string &reasons, std::string_view raw, const std::string &read,
                std::string_view side, bool is_value)
{
    const std::size_t cr = raw.find('\r');
    // A carriage return at the end of the value is a CRLF line end.
    if (cr != std::string_view::npos && !(is_value && cr + 1 == raw.size()))
        add_reason(reasons, side, unkept::carriage_return);
    if (is_value) {
        if (const unkept why = why_quotes(raw); why != unkept::kept)
            add_reason(reasons, side, why);
    } else if (std::ranges::any_of(raw, is_quote)) {
        add_reason(reasons, side, unkept::quote);
    }
    if (read.starts_with('\t') || read.ends_with('\t'))
        add_reason(reasons, side, unkept::edge_tab);
}

// Checks the entries of one file: what each reads as, and whether its key
// was set before.
class entry_judge {
public:
    explicit entry_judge(findings &out) noexcept : out_(out) {}

    void judge(const placed_piece &p)
    {
        const std::string key = cleaned(p.what.key(), p.what.key_kind);
        const std::string value = cleaned(p.what.value(), p.what.value_kind);
        std::string reasons;
        judge_side(reasons, p.what.key(), key, "the key", false);
        judge_side(reasons, p.what.value(), value, "the value", true);
        // The text ends at a NUL byte, which can only stand after the '='.
        if (p.what.text.size() < line_text(p).size())
            add_reason(reasons, "the value", unkept::nul_byte);
        const auto [first, is_new] = first_line_.try_emplace(held_key(p, key), p.line);
        if (!is_new)
            add_reason(reasons, quoted(key) + " is set again: only line " +
                                    std::to_string(first->second) + " counts");
        if (!reasons.empty())
            out_.note(p.line, p.column,
                      reasons + " (read as " + quoted(key) + " = " + quoted(value) + ")");
    }

private:
    // The key as a view that lives as long as the check: of the text, where
    // the reader only strips spaces from it (the most keys, so that the
    // check holds little beyond the text), else of a copy.
    std::string_view held_key(const placed_piece &p, const std::string &key)
    {
        const std::string_view in_text = strip_view(p.what.key());
        if (in_text == key)
            return in_text;
        return copies_.emplace_back(key);
    }

    findings &out_;
    std::unordered_map<std::string_view, std::size_t> first_line_; // key: the line that counts
    std::deque<std::string> copies_;
};

// Notes each line of text from offset on, the first of them numbered line,
// as one the reader never reaches.
void note_unread(findings &out, std::string_view text, std::size_t offset, std::size_t line,
                 std::size_t end_line)
{
    for (; offset < text.size(); ++line) {
        const std::size_t end = std::min(text.find('\n', offset), text.size());
        out.note(line, 0, "not read: " + quoted(text.substr(offset, end - offset)) +
                              " (after the end of the reading at line " +
                              std::to_string(end_line) + ")");
        offset = end + 1;
    }
}

// Notes p when it begins a line that the reader takes in more than one
// piece.
void note_cut(findings &out, std::string_view text, const placed_piece &p)
{
    if (p.column != 0 || !line_goes_on(p.what, text.substr(p.offset + p.what.size)))
        return;
    const std::size_t end = std::min(text.find('\n', p.offset), text.size());
    out.note(p.line, 0, "cut: " + std::to_string(end - p.offset) +
                            " bytes, taken in pieces of at most " + std::to_string(piece_max) +
                            ", each read as a line of its own");
}

// Checks every piece of text; returns how many findings it made.
std::size_t check_text(findings &out, std::string_view text)
{
    entry_judge entries(out);
    // The reader takes a byte order mark as bytes of the first line: a key
    // there is not the key it looks like.
    if (starts_with_byte_order_mark(text))
        out.note(1, 0, std::string("the file ") + unkept_clause(unkept::byte_order_mark));
    text_walk walk(text);
    while (const placed_piece *p = walk.next()) {
        note_cut(out, text, *p);
        if (p->what.kind == piece_kind::entry)
            entries.judge(*p);
        if (p->what.kind != piece_kind::end)
            continue;
        out.note(p->line, p->column,
                 "ends the reading, " + std::string(reading_ends_early) + ": " +
                     reading_end_words(line_text(*p)));
        if (const std::size_t lf = text.find('\n', p->offset); lf != std::string_view::npos)
            note_unread(out, text, lf + 1, p->line + 1, p->line);
        break;
    }
    return out.count();
}

} // namespace

int run_check(arguments args)
{
    bool quiet = false;
    const char *file;
    read_command_line("check", args, {flag_option("quiet", &quiet, 'q'), operand("FILE", &file)});

    std::string text;
    const unique_fd fd = open_without_waiting(file, O_RDONLY);
    if (fd && !is_regular(fd.get()))
        return refuse_not_regular("check", file);
    if (!fd || !read_text(fd.get(), text)) {
        complain("check", "cannot read %s: %s", file, std::strerror(errno));
        return exit_unreadable;
    }
    findings out(file, quiet);
    const std::size_t found = check_text(out, text);
    if (const int status = finish_output("check"); status != exit_ok)
        return status;
    return found == 0 ? exit_ok : exit_failed;
}

} // namespace quillet::cli
