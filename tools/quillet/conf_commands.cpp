// get and list: the configuration file from the shell.
#include "cli.h"

#include "conf/settings.h"

#include <cerrno>

namespace quillet::cli {

int run_get(arguments args)
{
    const char *fallback = nullptr, *file, *key;
    read_command_line("get", args,
                      {value_option("fallback", "FILE", &fallback), operand("FILE", &file),
                       operand("KEY", &key)});

    // Read up to the key's first entry alone: the rest of the file cannot
    // change what get_conf() gives.
    const std::optional<setting_found> found = find_setting(file, fallback, key);
    if (!found) {
        complain_unreadable("get", file, fallback, errno);
        return exit_unreadable;
    }
    if (!found->value) {
        const char *used = found->source == settings_source::preferred ? file : fallback;
        complain("get", "'%s' is not set in %s", key, used);
        return exit_failed;
    }
    std::printf("%s\n", found->value.get());
    return finish_output("get");
}

int run_list(arguments args)
{
    const char *fallback = nullptr, *file;
    read_command_line("list", args,
                      {value_option("fallback", "FILE", &fallback), operand("FILE", &file)});

    const char *used;
    result<conf> settings = read_settings("list", file, fallback, &used);
    if (!settings)
        return exit_unreadable;
    for (auto [key, value] : *settings)
        std::printf("%s = %s\n", key.data(), value.data());
    return finish_output("list");
}

} // namespace quillet::cli
