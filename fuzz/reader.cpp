// Fuzz target: read_conf() on arbitrary bytes, and write_conf() back.
//
// The input is written to a file as it is: NUL bytes, carriage returns and
// lines of any length included. The target checks that
//  - the list keeps its invariants: every entry before the terminator has a
//    key and a value, and no key or value holds a quote, a carriage return
//    or a line feed, or begins or ends with a space;
//  - it equals what the plain fgets() loop below reads from the same file,
//    and what the pieces cut from the whole input in memory give;
//  - the same bytes behind a block of comment lines, which moves the end of
//    the reader's first block into them at an offset the input picks, give
//    the same list;
//  - write_conf() writes each entry as "key = value\n" (or "key=value\n"
//    when that alone fits in the reader's 1023 bytes), and reading that file
//    gives back every entry but those whose key begins with '#', which turn
//    their line into a comment. Nothing else of a list that read_conf() made
//    can change: its texts are already clean, no key holds a '=', and every
//    entry came from a piece of at most 1023 bytes, so its line fits.
#include "conf/block_reader.h"
#include "conf/piece.h"
#include "model.h"
#include "quillet.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct entry {
    std::string key;
    std::string value;
    bool operator==(const entry &) const = default;
};

using entries = std::vector<entry>;

// The reader as the file format states it, on the stream functions: lines of
// at most 1023 bytes through fgets(), a first byte of line feed or '#' skips,
// a piece without '=' ends the reading, the rest splits at the first '='.
entries read_with_fgets(const char *path)
{
    std::FILE *file = std::fopen(path, "r");
    FUZZ_CHECK(file != nullptr);
    entries out;
    char line[1024];
    while (!std::feof(file) && std::fgets(line, sizeof line, file)) {
        if (line[0] == '\n' || line[0] == '#')
            continue;
        char *eq = std::strchr(line, '=');
        if (!eq)
            break;
        *eq = '\0';
        out.push_back({model::preproc(line), model::preproc(eq + 1)});
    }
    std::fclose(file);
    return out;
}

// The entries that the walk over the whole input gives, in memory; each
// piece is checked against its own bytes and its place on the way.
entries read_with_pieces(const std::string &bytes)
{
    entries out;
    quillet::text_walk walk(bytes);
    std::size_t at = 0, line = 1, column = 0;
    while (const quillet::placed_piece *placed = walk.next()) {
        const quillet::piece &p = placed->what;
        FUZZ_CHECK(placed->offset == at && placed->line == line && placed->column == column);
        const std::string_view rest(bytes.data() + at, bytes.size() - at);
        FUZZ_CHECK(p.size > 0 && p.size <= std::min(rest.size(), quillet::piece_max));
        const std::string_view bytes_of = p.bytes();
        FUZZ_CHECK(bytes_of == rest.substr(0, p.size));
        const bool line_feed = bytes_of.back() == '\n';
        FUZZ_CHECK(bytes_of.find('\n') == (line_feed ? p.size - 1 : std::string_view::npos));
        FUZZ_CHECK(p.cut == (!line_feed && p.size == quillet::piece_max));
        FUZZ_CHECK(p.text == bytes_of.substr(0, std::min(bytes_of.find('\0'), p.size - line_feed)));
        at += p.size;
        if (p.cut) {
            column += p.size;
        } else {
            ++line;
            column = 0;
        }
        const std::string_view after(bytes.data() + at, bytes.size() - at);
        FUZZ_CHECK(quillet::line_goes_on(p, after) ==
                   (p.cut && at < bytes.size() && bytes[at] != '\n'));
        if (p.kind == quillet::piece_kind::end)
            break;
        if (p.kind != quillet::piece_kind::entry)
            continue;
        FUZZ_CHECK(p.text.find('=') == p.equals);
        const std::string key(p.key()), value(p.value());
        const auto kind_of = [](const std::string &text) {
            if (text.find('\r') != std::string::npos)
                return quillet::text_kind::any;
            return text.find_first_of("\"'") != std::string::npos ? quillet::text_kind::quoted
                                                                   : quillet::text_kind::plain;
        };
        FUZZ_CHECK(p.key_kind == kind_of(key));
        FUZZ_CHECK(p.value_kind == kind_of(value));
        out.push_back({model::preproc(key), model::preproc(value)});
    }
    FUZZ_CHECK(!walk.failed());
    return out;
}

bool is_clean(const char *text)
{
    std::size_t len = std::strlen(text);
    if (std::strpbrk(text, "\"'\r\n"))
        return false;
    return len == 0 || (text[0] != ' ' && text[len - 1] != ' ');
}

// Checks the invariants of a list from read_conf(), frees it and returns its
// entries.
entries take_list(conf_entry *list)
{
    FUZZ_CHECK(list != nullptr);
    entries out;
    std::set<const void *> blocks{list};
    std::size_t i = 0;
    for (; list[i].key || list[i].value; ++i) {
        FUZZ_CHECK(list[i].key != nullptr && list[i].value != nullptr);
        FUZZ_CHECK(is_clean(list[i].key) && is_clean(list[i].value));
        FUZZ_CHECK(blocks.insert(list[i].key).second);
        FUZZ_CHECK(blocks.insert(list[i].value).second);
        out.push_back({list[i].key, list[i].value});
    }
    free_conf(list);
    return out;
}

struct scratch_dir {
    std::string dir, input, padded, written, missing;
};

scratch_dir *scratch;

void remove_scratch()
{
    for (const std::string *p :
         {&scratch->input, &scratch->padded, &scratch->written})
        ::unlink(p->c_str());
    ::rmdir(scratch->dir.c_str());
}

void write_file(const std::string &path, const std::string &bytes)
{
    std::FILE *file = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    FUZZ_CHECK(std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size());
    FUZZ_CHECK(std::fclose(file) == 0);
}

std::string read_file(const std::string &path)
{
    std::FILE *file = std::fopen(path.c_str(), "rb");
    FUZZ_CHECK(file != nullptr);
    std::string bytes;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        bytes.append(chunk, n);
    std::fclose(file);
    return bytes;
}

// Comment lines of up to 1000 bytes, size bytes in all, ending in a line
// feed; a single byte is an empty line.
std::string comment_block(std::size_t size)
{
    std::string block;
    while (size > 0) {
        std::size_t line = std::min<std::size_t>(size, 1000);
        if (line == 1)
            block += '\n';
        else
            block += '#' + std::string(line - 2, 'c') + '\n';
        size -= line;
    }
    return block;
}

// Puts the input's start up to 2047 bytes before the end of the reader's
// first block of a large file, at an offset its first two bytes choose. A
// whole file shorter than that block is read into a block of its own size,
// which this covers too.
std::string behind_comments(const std::string &bytes)
{
    static_assert(quillet::read_block::size_max > 2048);
    std::size_t offset = 0;
    if (bytes.size() >= 2)
        offset = (static_cast<unsigned char>(bytes[0]) |
                  static_cast<std::size_t>(static_cast<unsigned char>(bytes[1]))
                      << 8) %
                 2048;
    return comment_block(quillet::read_block::size_max - offset) + bytes;
}

std::string written_form(const entries &list)
{
    std::string file;
    for (const entry &e : list) {
        std::size_t texts = e.key.size() + e.value.size();
        FUZZ_CHECK(texts <= 1022);
        file += e.key + (texts <= 1019 ? " = " : "=") + e.value + '\n';
    }
    return file;
}

entries kept_by_the_format(const entries &list)
{
    entries kept;
    for (const entry &e : list) {
        if (e.key.empty() || e.key[0] != '#')
            kept.push_back(e);
    }
    return kept;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") +
                        "/quillet-fuzz-reader.XXXXXX";
    FUZZ_CHECK(::mkdtemp(templ.data()) != nullptr);
    scratch = new scratch_dir{templ, templ + "/input.conf",
                              templ + "/padded.conf", templ + "/written.conf",
                              templ + "/missing.conf"};
    std::atexit(remove_scratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char *>(data), size);
    write_file(scratch->input, bytes);
    write_file(scratch->padded, behind_comments(bytes));

    const entries list =
        take_list(read_conf(scratch->input.c_str(), scratch->missing.c_str()));
    FUZZ_CHECK(list == read_with_fgets(scratch->input.c_str()));
    FUZZ_CHECK(list == read_with_pieces(bytes));
    FUZZ_CHECK(list == take_list(read_conf(nullptr, scratch->padded.c_str())));

    // The same list again, now to write it.
    conf_entry *again = read_conf(scratch->missing.c_str(), scratch->input.c_str());
    FUZZ_CHECK(again != nullptr);
    errno = 0;
    int written = write_conf(scratch->written.c_str(), again);
    free_conf(again);
    FUZZ_CHECK(written == 0);
    FUZZ_CHECK(read_file(scratch->written) == written_form(list));
    FUZZ_CHECK(kept_by_the_format(list) ==
               take_list(read_conf(scratch->written.c_str(),
                                   scratch->missing.c_str())));
    return 0;
}
