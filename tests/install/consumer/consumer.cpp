// A C++20 program outside the tree, built against an installed Quillet with
// -fno-exceptions -fno-rtti: one call of each group of quillet.hpp, so that
// every template is instantiated and every C function it wraps links.
// usage: consumer_cpp DIR (a directory to write a file in)
#include <quillet.hpp>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

namespace {

int failures;

void check(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "consumer_cpp: %s failed\n", what);
        ++failures;
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: consumer_cpp DIR\n");
        return 2;
    }
    const std::string file = std::string(argv[1]) + "/consumer_cpp.conf";

    auto text = quillet::preproc("  \"demo\" ");
    check(text && text->view() == "demo", "preproc");

    quillet::conf list;
    check(list.set("scriptdir", "/srv/tools") && list.write(file), "set and write");
    auto back = quillet::conf::read("/nonexistent.conf", file);
    check(back && back->size() == 1 && back->find(std::string_view("scriptdirectory", 9)) == "/srv/tools",
          "read");
    std::size_t walked = 0;
    for (auto [key, value] : *back)
        walked += key.size() + value.size();
    check(walked == 19, "walk");
    auto script = back ? back->script_path("backup") : quillet::text();
    check(script && script->view() == "/srv/tools/backup", "script_path");

    check(quillet::run_status(quillet::run("true", "x")).succeeded(), "run");
    int calls = 0;
    std::string all = "unread";
    check(quillet::read_data("true", [&](quillet::pipe_end fd) {
        all.clear();
        return quillet::read_all(fd, all, std::chrono::seconds(10)) ? ++calls : 0;
    }) == 1 && all.empty(), "read_data");
    auto status = quillet::write_data("true", [&](quillet::pipe_end fd) {
        char byte;
        calls += quillet::read_exactly(fd, {&byte, 0}, std::chrono::milliseconds(0)).count == 0;
    });
    check(status && status->exited() && status->exit_code() == 0 && calls == 2, "write_data");

    auto m = quillet::file_monitor::create();
    check(m && m->watch(file) && m->changes().empty(), "file_monitor");
    std::remove(file.c_str());

    if (failures == 0)
        std::printf("consumer_cpp: Quillet %s works from C++\n", QUILLET_VERSION_STRING);
    return failures == 0 ? 0 : 1;
}
