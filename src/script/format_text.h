// Texts a launch prepares before its child exists.
#ifndef QUILLET_SCRIPT_FORMAT_TEXT_H
#define QUILLET_SCRIPT_FORMAT_TEXT_H

#include "internal.h"

#include <charconv>
#include <initializer_list>

namespace quillet {

// Calls put(piece) for each piece of format with texts, in order, in place
// of its "%s" marks; format holds no other conversion. A mark beyond the
// last text stays as it is.
template <class Put>
void expand_format(std::string_view format, std::initializer_list<const char *> texts,
                   Put put) noexcept
{
    const char *const *next = texts.begin();
    std::size_t from = 0;
    for (std::size_t i = 0; i + 1 < format.size(); ++i) {
        if (format[i] != '%' || format[i + 1] != 's' || next == texts.end())
            continue;
        put({format.data() + from, i - from});
        put(*next++);
        from = i + 2;
        ++i;
    }
    put({format.data() + from, format.size() - from});
}

// A text a launch made, and its length; empty when it could not be made.
struct formatted_text {
    malloc_ptr<char> bytes;
    std::size_t size = 0;

    explicit operator bool() const noexcept { return bytes != nullptr; }
    std::string_view view() const noexcept { return {bytes.get(), size}; }
};

// A new text made from format and texts (none null) as expand_format() puts
// them together. One allocation, so that running out of memory always fails
// the call: an empty result with errno ENOMEM.
inline formatted_text format_text(std::string_view format,
                                  std::initializer_list<const char *> texts) noexcept
{
    std::size_t size = 0;
    expand_format(format, texts, [&](std::string_view piece) { size += piece.size(); });
    formatted_text out{malloc_ptr<char>(static_cast<char *>(allocate(size + 1))), size};
    if (!out)
        return out;
    char *at = out.bytes.get();
    expand_format(format, texts, [&](std::string_view piece) {
        std::memcpy(at, piece.data(), piece.size());
        at += piece.size();
    });
    *at = '\0';
    return out;
}

// A new text holding fd in decimal, as "%d" prints it.
inline malloc_ptr<char> descriptor_text(int fd) noexcept
{
    char digits[16];
    const auto end = std::to_chars(digits, digits + sizeof digits, fd).ptr;
    return malloc_ptr<char>(copy_text({digits, static_cast<std::size_t>(end - digits)}));
}

} // namespace quillet

#endif
