// Views and pointers that would outlive the temporary they point into: each
// case keeps one, which a deleted rvalue overload refuses (or, for clang,
// [[clang::lifetimebound]] and -Wdangling), by every way into a temporary
// owner: *, -> and value() of a temporary result. Without MISUSE each is
// kept from an object that lives on.
#include <quillet.hpp>

#include <string>
#include <string_view>

// case 1: deleted
// case 2: deleted
// case 3: deleted
// case 4: deleted
// clang case 5: Wdangling
// case 6: deleted
// case 7: deleted
// case 8: deleted
// case 9: deleted
void use()
{
    auto stripped = quillet::strip("  x  ");
    auto list = quillet::conf::read("x.conf");
    std::string name = "x";
#if MISUSE == 1
    std::string_view v = *quillet::strip("  x  ");
#else
    std::string_view v = *stripped;
#endif
#if MISUSE == 2
    quillet::c_string s = std::string("x");
#else
    quillet::c_string s = name;
#endif
#if MISUSE == 3
    auto found = (*quillet::conf::read("x.conf")).find("key");
#else
    auto found = list->find("key");
#endif
#if MISUSE == 4
    std::string_view w = (*quillet::strip("  x  ")).view();
#else
    std::string_view w = stripped->view();
#endif
#if MISUSE == 5
    const char *p = (*quillet::strip("  x  ")).c_str();
#else
    const char *p = stripped->c_str();
#endif
#if MISUSE == 6
    auto port = quillet::conf::read("x.conf")->find("port");
#else
    auto port = list->find("port");
#endif
#if MISUSE == 7
    std::string_view x = quillet::strip("  x  ")->view();
#else
    std::string_view x = stripped->view();
#endif
#if MISUSE == 8
    std::string_view y = quillet::strip("  x  ").value().view();
#else
    std::string_view y = stripped.value().view();
#endif
#if MISUSE == 9
    const auto &held = quillet::conf::read("x.conf");
    auto first = std::move(held)->begin();
#else
    auto first = list->begin();
#endif
    (void)port;
    (void)x;
    (void)y;
    (void)first;
    (void)v;
    (void)s;
    (void)found;
    (void)w;
    (void)p;
}

int main() {}
