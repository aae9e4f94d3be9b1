// check: each line of a configuration file that the reader does not take as
// its author would expect, and why. The library's check (quillet_extra.h)
// finds them; this file words them.
#include "cli.h"
#include "file_edit.h"

#include <quillet_extra.h>

#include <cerrno>
#include <cstring>
#include <string>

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

// Words the findings of quillet_check_text(), as they come: the reasons of
// one entry on one line, with what the reader reads of it.
class finding_words {
public:
    explicit finding_words(findings &out) noexcept : out_(out) {}

    void take(const quillet_finding &f)
    {
        const bool of_entry = f.key != nullptr;
        if (!of_entry || f.line != line_ || f.column != column_)
            flush();
        if (of_entry) {
            take_of_entry(f);
            return;
        }
        switch (f.kind) {
        case QUILLET_FOUND_UNKEPT:
            out_.note(f.line, f.column, std::string("the file ") + quillet_unkept_clause(f.unkept));
            break;
        case QUILLET_FOUND_CUT:
            out_.note(f.line, 0, "cut: " + std::to_string(f.size) + " bytes, taken in pieces of at most " +
                                     std::to_string(piece_max) + ", each read as a line of its own");
            break;
        case QUILLET_FOUND_READING_ENDS:
            out_.note(f.line, f.column,
                      "ends the reading, " + std::string(reading_ends_early) + ": " +
                          reading_end_words({f.bytes, f.size}));
            break;
        case QUILLET_FOUND_NOT_READ:
            out_.note(f.line, 0, "not read: " + quoted({f.bytes, f.size}) +
                                     " (after the end of the reading at line " +
                                     std::to_string(f.first_line) + ")");
            break;
        }
    }

    // Notes the reasons of the entry taken last, if any.
    void flush()
    {
        if (reasons_.empty())
            return;
        out_.note(line_, column_, reasons_ + " (read as " + quoted(key_) + " = " + quoted(value_) + ")");
        reasons_.clear();
    }

private:
    void take_of_entry(const quillet_finding &f)
    {
        if (reasons_.empty()) {
            line_ = f.line;
            column_ = f.column;
            key_ = cleaned({f.key, f.key_size});
            value_ = cleaned({f.value, f.value_size});
        } else {
            reasons_ += "; ";
        }
        if (f.kind == QUILLET_FOUND_SET_AGAIN)
            reasons_ += quoted(key_) + " is set again: only line " + std::to_string(f.first_line) +
                        " counts";
        else
            reasons_ += std::string(f.in_value ? "the value " : "the key ") +
                        quillet_unkept_clause(f.unkept);
    }

    findings &out_;
    std::size_t line_ = 0, column_ = 0;
    std::string reasons_, key_, value_;
};

// Checks text; false with errno when memory ran out.
bool check_text(findings &out, std::string_view text)
{
    finding_words words(out);
    const quillet_finding_fn take = [](const quillet_finding *f, void *context) -> int {
        static_cast<finding_words *>(context)->take(*f);
        return 0;
    };
    const long found = quillet_check_text(text.data(), text.size(), take, &words);
    words.flush();
    return found >= 0;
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
    if (!check_text(out, text))
        out_of_memory();
    if (const int status = finish_output("check"); status != exit_ok)
        return status;
    return out.count() == 0 ? exit_ok : exit_failed;
}

} // namespace quillet::cli
