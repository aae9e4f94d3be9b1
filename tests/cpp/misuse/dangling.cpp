// Views and pointers that would outlive the temporary they point into: each
// case keeps one, which a deleted rvalue overload refuses (or, for clang,
// [[clang::lifetimebound]] and -Wdangling). Without MISUSE each is kept
// from an object that lives on.
#include <quillet.hpp>

#include <string>
#include <string_view>

// case 1: deleted
// case 2: deleted
// case 3: deleted
// case 4: deleted
// clang case 5: Wdangling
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
    (void)v;
    (void)s;
    (void)found;
    (void)w;
    (void)p;
}

int main() {}
