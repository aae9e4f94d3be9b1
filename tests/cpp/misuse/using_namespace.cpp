// After `using namespace quillet;` the C cleaners of the same names are in
// sight too. A call with a literal or a const char * must not quietly take
// the C function (a char * nobody frees): it is ambiguous, and refused.
// Without MISUSE the calls that are not ambiguous.
#include <quillet.hpp>

#include <string>

using namespace quillet;

// case 1: ambiguous
// case 2: ambiguous
void use(const char *s)
{
#if MISUSE == 1
    auto a = strip("  x  ");
#else
    auto a = quillet::strip("  x  ");
#endif
#if MISUSE == 2
    auto b = preproc(s);
#else
    auto b = preproc(std::string(s));
#endif
    (void)a;
    (void)b;
}

int main() {}
