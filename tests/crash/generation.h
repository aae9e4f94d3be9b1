// The configuration that the power-cut workload writes, one generation at a
// time, and the checks of what a replayed file system holds of it. Every
// entry carries the generation's number and the last entry counts them, so
// a file is either exactly one generation's text or recognisably not.
#ifndef QUILLET_CRASH_GENERATION_H
#define QUILLET_CRASH_GENERATION_H

#include <charconv>
#include <string>
#include <utility>
#include <vector>

namespace crash {

// Large enough to span two pages, so that a write cut short shows.
constexpr int entries_per_generation = 96;

// The generation's (key, value) pairs, in the order they are written.
inline std::vector<std::pair<std::string, std::string>> generation_entries(int generation)
{
    std::vector<std::pair<std::string, std::string>> entries;
    const std::string number = std::to_string(generation);
    entries.emplace_back("generation", number);
    for (int i = 1; i < entries_per_generation - 1; ++i)
        entries.emplace_back("entry" + std::to_string(i),
                             "generation " + number + ", entry " + std::to_string(i) +
                                 " of a text that must come back whole");
    entries.emplace_back("count", std::to_string(entries_per_generation));
    return entries;
}

// The bytes write_conf makes of the generation: one "key = value" line each.
inline std::string generation_text(int generation)
{
    std::string text;
    for (const auto &[key, value] : generation_entries(generation))
        text += key + " = " + value + "\n";
    return text;
}

// What a file's bytes are: one whole generation (its number), or none.
struct seen {
    enum kind { whole, empty, torn } what;
    int generation; // whole only
};

inline seen classify(const std::string &bytes)
{
    if (bytes.empty())
        return {seen::empty, 0};
    const std::string head = "generation = ";
    if (bytes.compare(0, head.size(), head) == 0) {
        int generation = -1;
        std::from_chars(bytes.data() + head.size(), bytes.data() + bytes.size(), generation);
        if (generation >= 0 && bytes == generation_text(generation))
            return {seen::whole, generation};
    }
    return {seen::torn, 0};
}

} // namespace crash

#endif
