// get and list: the configuration file from the shell.
#include "cli.h"

#include <array>

namespace quillet::cli {

namespace {

constexpr std::array<option_def, 1> fallback_option{{{"fallback", true}}};

} // namespace

int run_get(arguments args)
{
    std::array<const char *, 1> fallback{};
    constexpr std::array<const char *, 2> names{"FILE", "KEY"};
    std::array<char *, 2> op{};
    if (auto done = read_command_line("get", args, fallback_option, fallback, names, op))
        return *done;
    const char *file = op[0], *key = op[1];

    const char *used;
    result<conf> settings = read_settings("get", file, fallback[0], &used);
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
    std::array<const char *, 1> fallback{};
    constexpr std::array<const char *, 1> names{"FILE"};
    std::array<char *, 1> op{};
    if (auto done = read_command_line("list", args, fallback_option, fallback, names, op))
        return *done;

    const char *used;
    result<conf> settings = read_settings("list", op[0], fallback[0], &used);
    if (!settings)
        return exit_unreadable;
    for (auto [key, value] : *settings)
        std::printf("%s = %s\n", key.data(), value.data());
    return finish_output("list");
}

} // namespace quillet::cli
