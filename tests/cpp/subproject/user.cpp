/*
 * Exits 0 only when strip() yields the bare word.
 */
#include <quillet.hpp>

int main()
{
    auto t = quillet::strip("  ok  ");
    // Test t first: an error holds no text.
    return t && *t == "ok" ? 0 : 1;
}
