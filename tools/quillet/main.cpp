// quillet: the library's chores for shell scripts, one subcommand each.
#include "cli.h"

#include <array>
#include <new>
#include <string_view>

using namespace quillet::cli;

namespace {

struct subcommand {
    std::string_view name;
    int (*run)(arguments args);
};

// The array's size is deduced from its rows, so a new subcommand needs only a row here.
constexpr std::array subcommands{
    subcommand{"get", run_get},     subcommand{"list", run_list},   subcommand{"set", run_set},
    subcommand{"unset", run_unset}, subcommand{"check", run_check}, subcommand{"path", run_path},
    subcommand{"run", run_run},     subcommand{"watch", run_watch},
};

} // namespace

int main(int argc, char **argv)
{
    // Set before any other work, so that a failing new in a subcommand ends up in this handler
    // too.
    std::set_new_handler(out_of_memory);
    if (argc < 2)
        return usage_error(nullptr, {}, "missing command");
    // As a string_view, name compares by characters with ==; building it from a null argv[1] would
    // be undefined, hence the argc check first.
    const std::string_view name = argv[1];
    // What follows help is not looked at: the help covers every subcommand.
    if (name == "help" || name == "--help" || name == "-h")
        return print_help(nullptr);
    if (name == "--version") {
        // "quillet --version x" has argc 3 and is refused, naming "x".
        if (argc > 2)
            return usage_error(nullptr, {}, "unexpected argument '%s'", argv[2]);
        std::printf("quillet %s\n", QUILLET_VERSION_STRING);
        return finish_output(nullptr);
    }
    for (const subcommand &s : subcommands) {
        if (name == s.name)
            return s.run(arguments(argc - 2, argv + 2));
    }
    // The messages take argv[1] because %s needs a C string, not a string_view.
    if (name.starts_with('-'))
        return usage_error(nullptr, {}, "unknown option '%s'", argv[1]);
    return usage_error(nullptr, {}, "unknown command '%s'", argv[1]);
}
