// Greets NAME with the scripts of the configured scriptdir, then records the
// name in FILE.
// usage: greet FILE FALLBACK NAME
#include <quillet.hpp>

#include <chrono>
#include <iostream>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 4) {
        std::cerr << "usage: " << argv[0] << " FILE FALLBACK NAME\n";
        return 2;
    }
    const char *file = argv[1], *name = argv[3];
    auto settings = quillet::conf::read(file, argv[2]);
    if (!settings) {
        std::cerr << "cannot read " << file << " or " << argv[2] << ": "
                  << settings.error().message() << "\n";
        return 1;
    }
    std::cout << "title: " << settings->find("title").value_or("(none)") << std::endl;

    // The script writes to our standard output: ours is flushed first.
    auto hello = settings->script_path("hello");
    if (!hello || !quillet::run_status(quillet::run(*hello, name)).succeeded())
        std::cerr << "hello failed\n";

    // The motto comes over a pipe; the reader gives up after 5 seconds
    // should the script hang. read_data() gives the reader's 1 only when the
    // script also exited with status 0.
    std::string motto;
    auto script = settings->script_path("motto");
    if (!script || quillet::read_data(*script, name, [&](quillet::pipe_end fd) {
            quillet::timed_reader in(fd, std::chrono::seconds(5));
            auto line = in.read_line();
            if (line)
                motto = *line;
            return line ? 1 : -1;
        }) != 1)
        motto = "(no motto)";
    std::cout << motto << "\n";

    if (auto set = settings->set("greeted", name); !set) {
        std::cerr << "cannot record " << name << ": " << set.error().message() << "\n";
        return 1;
    }
    // The sample holds "name" twice, which write() refuses (no lookup
    // reaches the second): write_lossy() writes the list as it was read.
    if (auto written = settings->write_lossy(file); !written) {
        std::cerr << "cannot write " << file << ": " << written.error().message() << "\n";
        return 1;
    }
    return 0;
}
