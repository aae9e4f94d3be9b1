// The path of a script: the configured script directory joined to its name.
#include "quillet.h"
#include "internal.h"

using namespace quillet;

namespace {

constexpr std::string_view default_script_dir = "./scripts/";

} // namespace

extern "C" {

char *script_path(const conf_entry *list, const char *name)
{
    // get_conf() answers null both for "no such key" and for a copy it could
    // not make; only the second one sets errno. Falling back to the default
    // directory on ENOMEM would run a different script than configured.
    malloc_ptr<char> configured;
    {
        errno_guard keep;
        errno = 0;
        configured.reset(get_conf(list, "scriptdir"));
        if (!configured && errno == ENOMEM) {
            keep.dismiss();
            return nullptr;
        }
    }

    const std::string_view dir = configured ? std::string_view(configured.get())
                                            : default_script_dir;
    const std::string_view file(name);
    // Room for the separator and the terminator, also when the separator
    // takes the place of a line feed and the text ends up shorter.
    malloc_ptr<char> path(static_cast<char *>(allocate(dir.size() + file.size() + 2)));
    if (!path)
        return nullptr;

    char *out = path.get();
    std::memcpy(out, dir.data(), dir.size());
    std::size_t end = dir.size();
    // Only the first line feed becomes the separator; the text after it
    // stays, and the name follows the whole text. A trailing slash is not
    // looked at, so "./scripts/" gives "./scripts//name".
    if (const std::size_t lf = dir.find('\n'); lf != std::string_view::npos)
        out[lf] = '/';
    else
        out[end++] = '/';
    std::memcpy(out + end, file.data(), file.size());
    out[end + file.size()] = '\0';
    return path.release();
}

} // extern "C"
