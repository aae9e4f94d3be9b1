// get and list: the configuration file from the shell.
#include "cli.h"

namespace quillet::cli {

int run_get(arguments args)
{
    const char *fallback = nullptr, *file, *key;
    read_command_line("get", args,
                      {value_option("fallback", "FILE", &fallback), operand("FILE", &file),
                       operand("KEY", &key)});

    const char *used;
    result<conf> settings = read_settings("get", file, fallback, &used);
    if (!settings)
        return exit_unreadable;
    std::optional<std::string_view> value = settings->find(key);
    if (!value) {
        complain("get", "'%s' is not set in %s", key, used);
        return exit_failed;
    }
    std::printf("%.*s\n", static_cast<int>(value->size()), value->data());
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
