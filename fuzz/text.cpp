// Fuzz target: the six text functions on arbitrary strings.
//
// The input up to its first NUL byte is the string; the bytes after it stay
// in the buffer, so a function that writes past the end of its string shows
// up as a changed argument. Each string sits in an allocation of exactly its
// size, so a read before its first byte or past its null is caught by the
// address sanitizer.
#include "model.h"
#include "quillet.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using copying_function = char *(*)(const char *);

// An exactly sized, null-terminated copy of the input bytes.
struct buffer {
    explicit buffer(const std::vector<char> &bytes)
        : size(bytes.size()), data(static_cast<char *>(std::malloc(size)))
    {
        FUZZ_CHECK(data != nullptr);
        std::memcpy(data, bytes.data(), size);
    }
    buffer(const buffer &) = delete;
    buffer &operator=(const buffer &) = delete;
    ~buffer() { std::free(data); }

    bool holds(const std::vector<char> &bytes) const
    {
        return std::memcmp(data, bytes.data(), size) == 0;
    }

    std::size_t size;
    char *data;
};

bool has_line_end(const std::string &s)
{
    return s.find_first_of("\r\n") != std::string::npos;
}

bool has_quote(const std::string &s)
{
    return s.find_first_of("\"'") != std::string::npos;
}

// Calls f on an exactly sized copy of bytes, checks that the argument is left
// as it was and that the result is a new allocation, and returns its text.
std::string call_copying(copying_function f, const std::vector<char> &bytes)
{
    buffer arg(bytes);
    char *result = f(arg.data);
    FUZZ_CHECK(result != nullptr);
    FUZZ_CHECK(result != arg.data);
    FUZZ_CHECK(arg.holds(bytes));
    std::string text(result);
    // Writing through the result must not reach the argument.
    std::memset(result, 'Z', text.size());
    FUZZ_CHECK(arg.holds(bytes));
    std::free(result);
    return text;
}

std::vector<char> as_bytes(const std::string &s)
{
    return std::vector<char>(s.c_str(), s.c_str() + s.size() + 1);
}

// What the argument of nonl() holds afterwards, byte for byte: the first
// carriage return is a null, then so is the first line feed before it.
std::vector<char> nonl_buffer(std::vector<char> bytes)
{
    if (char *cr = std::strchr(bytes.data(), '\r'))
        *cr = '\0';
    if (char *lf = std::strchr(bytes.data(), '\n'))
        *lf = '\0';
    return bytes;
}

void check_nonl(const std::vector<char> &bytes, const std::string &s)
{
    buffer arg(bytes);
    char *result = nonl(arg.data);
    FUZZ_CHECK(result == arg.data);
    FUZZ_CHECK(arg.holds(nonl_buffer(bytes)));
    std::string text(result);
    FUZZ_CHECK(text == model::nonl(s));
    FUZZ_CHECK(!has_line_end(text));
    FUZZ_CHECK(s.compare(0, text.size(), text) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::vector<char> bytes(data, data + size);
    bytes.push_back('\0');
    const std::string s(bytes.data());

    check_nonl(bytes, s);

    const std::string nq = call_copying(noquotes, bytes);
    const std::string rs = call_copying(rstrip, bytes);
    const std::string ls = call_copying(lstrip, bytes);
    const std::string st = call_copying(strip, bytes);
    const std::string pp = call_copying(preproc, bytes);

    // Each against the rules written out.
    FUZZ_CHECK(nq == model::noquotes(s));
    FUZZ_CHECK(rs == model::rstrip(s));
    FUZZ_CHECK(ls == model::lstrip(s));
    FUZZ_CHECK(st == model::strip(s));
    FUZZ_CHECK(pp == model::preproc(s));

    // The relations between the functions.
    FUZZ_CHECK(pp == call_copying(strip, as_bytes(nq)));
    FUZZ_CHECK(st == call_copying(lstrip, as_bytes(rs)));
    FUZZ_CHECK(st == call_copying(rstrip, as_bytes(ls)));
    FUZZ_CHECK(pp == call_copying(preproc, as_bytes(pp)));
    FUZZ_CHECK(st == call_copying(strip, as_bytes(st)));

    // What each result can and cannot hold.
    FUZZ_CHECK(!has_quote(nq) && nq.size() <= s.size());
    FUZZ_CHECK(!has_line_end(rs) && (rs.empty() || rs.back() != ' '));
    FUZZ_CHECK(!has_line_end(ls) && (ls.empty() || ls.front() != ' '));
    for (const std::string *t : {&st, &pp}) {
        FUZZ_CHECK(!has_line_end(*t));
        FUZZ_CHECK(t->empty() || (t->front() != ' ' && t->back() != ' '));
    }
    FUZZ_CHECK(!has_quote(pp));
    // Quotes and line ends are left alone where they are not the subject.
    FUZZ_CHECK(nq.size() + static_cast<std::size_t>(std::count_if(
                               s.begin(), s.end(),
                               [](char c) { return c == '"' || c == '\''; })) ==
               s.size());
    return 0;
}
