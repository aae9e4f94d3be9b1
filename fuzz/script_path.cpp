// Fuzz target: script_path() with arbitrary directory texts and names.
//
// The first input byte shapes the list: null or not, which near-miss keys
// stand before the first "scriptdir" entry, whether there is one, whether a
// second one with another text follows, and whether an entry with a null
// value (which ends the lookup) comes first. The rest of the input, split at
// NUL bytes, gives the directory text, the name, the second directory text
// and the texts of the other entries. The list is built by hand, so that it
// can hold duplicates and the null value.
#include "model.h"
#include "quillet.h"

#include <cstdint>
#include <cstring>
#include <malloc.h>
#include <optional>
#include <string>
#include <vector>

namespace {

struct model_entry {
    std::string key;
    std::optional<std::string> value;
};

class texts {
public:
    texts(const std::uint8_t *data, std::size_t size)
        : rest_(reinterpret_cast<const char *>(data), size)
    {
    }

    std::string next()
    {
        std::size_t end = rest_.find('\0');
        std::string t = rest_.substr(0, end);
        rest_ = end == std::string::npos ? std::string() : rest_.substr(end + 1);
        return t;
    }

private:
    std::string rest_;
};

// The rules: the first "scriptdir" value before the end of the list, or
// "./scripts/"; its first line feed becomes the slash, else one is appended;
// then the name.
std::string expected_path(const std::vector<model_entry> *list,
                          const std::string &name)
{
    std::string dir = "./scripts/";
    if (list) {
        for (const model_entry &e : *list) {
            if (!e.value)
                break;
            if (e.key == "scriptdir") {
                dir = *e.value;
                break;
            }
        }
    }
    std::size_t lf = dir.find('\n');
    if (lf != std::string::npos)
        dir[lf] = '/';
    else
        dir += '/';
    return dir + name;
}

// The length of the directory text that script_path() copies.
std::size_t dir_length(const std::vector<model_entry> *list)
{
    if (list) {
        for (const model_entry &e : *list) {
            if (!e.value)
                break;
            if (e.key == "scriptdir")
                return e.value->size();
        }
    }
    return std::strlen("./scripts/");
}

conf_entry *build(const std::vector<model_entry> &entries)
{
    auto *list = static_cast<conf_entry *>(
        std::malloc((entries.size() + 1) * sizeof(conf_entry)));
    FUZZ_CHECK(list != nullptr);
    for (std::size_t i = 0; i < entries.size(); ++i)
        list[i] = conf_entry{strdup(entries[i].key.c_str()),
                             entries[i].value ? strdup(entries[i].value->c_str())
                                              : nullptr};
    list[entries.size()] = conf_entry{nullptr, nullptr};
    return list;
}

void release(conf_entry *list, std::size_t n)
{
    if (!list)
        return;
    for (std::size_t i = 0; i < n; ++i) {
        std::free(list[i].key);
        std::free(list[i].value);
    }
    std::free(list);
}

struct snapshot {
    std::vector<conf_entry> pointers;
    std::vector<model_entry> texts;
};

snapshot take_snapshot(const conf_entry *list, std::size_t n)
{
    snapshot s;
    for (std::size_t i = 0; list && i <= n; ++i) {
        s.pointers.push_back(list[i]);
        if (i < n)
            s.texts.push_back(
                {list[i].key, list[i].value ? std::optional<std::string>(
                                                  list[i].value)
                                            : std::nullopt});
    }
    return s;
}

bool same(const snapshot &a, const snapshot &b)
{
    if (a.pointers.size() != b.pointers.size())
        return false;
    for (std::size_t i = 0; i < a.pointers.size(); ++i) {
        if (a.pointers[i].key != b.pointers[i].key ||
            a.pointers[i].value != b.pointers[i].value)
            return false;
    }
    for (std::size_t i = 0; i < a.texts.size(); ++i) {
        if (a.texts[i].key != b.texts[i].key ||
            a.texts[i].value != b.texts[i].value)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::uint8_t shape = data[0];
    texts input(data + 1, size - 1);
    const std::string dir = input.next();
    const std::string name = input.next();
    const std::string second = input.next();

    static const char *const near_misses[] = {
        "Scriptdir", "scriptdir ", " scriptdir", "scriptdi", "scriptdirs",
        "SCRIPTDIR", "script dir", ""};
    std::vector<model_entry> entries;
    if (shape & 0x02)
        entries.push_back({"scriptdir", std::nullopt});
    const unsigned misses = (shape >> 2) & 0x03, first_miss = (shape >> 4) & 0x03;
    for (unsigned i = 0; i < misses; ++i)
        entries.push_back({near_misses[(first_miss * 2 + i) & 7], input.next()});
    if (shape & 0x40)
        entries.push_back({"scriptdir", dir});
    if (shape & 0x80)
        entries.push_back({"scriptdir", second});

    const bool null_list = shape & 0x01;
    conf_entry *list = null_list ? nullptr : build(entries);
    const std::vector<model_entry> *model = null_list ? nullptr : &entries;
    const snapshot before = take_snapshot(list, entries.size());

    // An exactly sized name, so reading past its null is caught.
    std::vector<char> name_bytes(name.c_str(), name.c_str() + name.size() + 1);
    char *name_arg = static_cast<char *>(std::malloc(name_bytes.size()));
    FUZZ_CHECK(name_arg != nullptr);
    std::memcpy(name_arg, name_bytes.data(), name_bytes.size());

    char *first = script_path(list, name_arg);
    char *second_call = script_path(list, name_arg);
    FUZZ_CHECK(first != nullptr && second_call != nullptr);
    FUZZ_CHECK(first != second_call);
    FUZZ_CHECK(expected_path(model, name) == first);
    FUZZ_CHECK(std::strcmp(first, second_call) == 0);
    FUZZ_CHECK(malloc_usable_size(first) == dir_length(model) + name.size() + 2);
    FUZZ_CHECK(std::memcmp(name_arg, name_bytes.data(), name_bytes.size()) == 0);
    FUZZ_CHECK(same(before, take_snapshot(list, entries.size())));
    if (list)
        FUZZ_CHECK(first != list[0].value);

    std::free(first);
    std::free(second_call);
    std::free(name_arg);
    release(list, entries.size());
    return 0;
}
