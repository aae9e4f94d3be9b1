// Fuzz target: a byte-coded sequence of set_conf() and get_conf() calls,
// checked after every call against a plain vector of pairs.
//
// Each call is one opcode byte and its operands. A text operand is one byte
// that picks a text from a small pool of near-alike keys (so that calls meet
// the same key often), or, from 0xc0 up, a length byte and that many input
// bytes. Besides plain texts the calls pass the list's own key and value
// pointers, start over from a null list or an empty one, and append by hand
// an entry whose value is null, which ends the list for get_conf() and
// free_conf() but not for set_conf().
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
    std::optional<std::string> value; // empty for a hand-made null value
};

struct model_list {
    bool null = true; // the list pointer itself is null
    std::vector<model_entry> entries;

    // get_conf(): the first entry with the key, up to one without a value.
    std::optional<std::string> get(const std::string &key) const
    {
        for (const model_entry &e : entries) {
            if (!e.value)
                return std::nullopt;
            if (e.key == key)
                return e.value;
        }
        return std::nullopt;
    }

    // set_conf(): the index it replaces or appends at.
    std::size_t set(const std::string &key, const std::string &value)
    {
        null = false;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].key == key) {
                entries[i].value = value;
                return i;
            }
        }
        entries.push_back({key, value});
        return entries.size() - 1;
    }
};

class byte_code {
public:
    byte_code(const std::uint8_t *data, std::size_t size)
        : data_(data), size_(size)
    {
    }

    bool done() const { return pos_ >= size_; }
    std::uint8_t byte() { return done() ? 0 : data_[pos_++]; }

    std::string text()
    {
        static const char *const pool[] = {
            "",   "a",         "A",       "a ",       " a",   "b",
            "ab", "scriptdir", "key=val", "\"q\"",    "x\ty", "#c",
            "a'", "\xff\x80",  "a\r",     "line\nfeed"};
        std::uint8_t pick = byte();
        if (pick < 0xc0)
            return pool[pick % (sizeof pool / sizeof pool[0])];
        std::size_t len = byte() % 40;
        std::string t;
        for (std::size_t i = 0; i < len && !done(); ++i)
            t += static_cast<char>(byte());
        return t.substr(0, t.find('\0'));
    }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

struct pointers {
    char *key;
    char *value;
};

std::vector<pointers> pointers_of(const conf_entry *list, std::size_t n)
{
    std::vector<pointers> out;
    for (std::size_t i = 0; i < n; ++i)
        out.push_back({list[i].key, list[i].value});
    return out;
}

void check_same(const conf_entry *list, const model_list &m)
{
    if (m.null) {
        FUZZ_CHECK(list == nullptr);
        return;
    }
    FUZZ_CHECK(list != nullptr);
    std::size_t n = m.entries.size();
    for (std::size_t i = 0; i < n; ++i) {
        FUZZ_CHECK(list[i].key != nullptr && m.entries[i].key == list[i].key);
        if (m.entries[i].value)
            FUZZ_CHECK(list[i].value != nullptr &&
                       *m.entries[i].value == list[i].value);
        else
            FUZZ_CHECK(list[i].value == nullptr);
    }
    FUZZ_CHECK(list[n].key == nullptr && list[n].value == nullptr);
}

class session {
public:
    ~session() { release(); }

    // Frees the texts from the first null value on by hand, since
    // free_conf() stops there, then lets free_conf() take the rest.
    void release()
    {
        bool past_end = false;
        for (std::size_t i = 0; i < m_.entries.size(); ++i) {
            past_end = past_end || !m_.entries[i].value;
            if (past_end) {
                std::free(list_[i].key);
                std::free(list_[i].value);
            }
        }
        free_conf(list_);
        list_ = nullptr;
        m_ = model_list{};
    }

    void start_empty()
    {
        release();
        list_ = static_cast<conf_entry *>(std::malloc(sizeof(conf_entry)));
        FUZZ_CHECK(list_ != nullptr);
        list_[0] = conf_entry{nullptr, nullptr};
        m_.null = false;
    }

    void set(const char *key, const char *value)
    {
        const std::string key_text = key, value_text = value;
        const std::size_t n = m_.entries.size();
        conf_entry *before = list_;
        const std::vector<pointers> old = pointers_of(list_, n);

        conf_entry *result = set_conf(&list_, key, value);
        const std::size_t at = m_.set(key_text, value_text);

        FUZZ_CHECK(result == list_);
        check_same(list_, m_);
        for (std::size_t i = 0; i < n; ++i) {
            FUZZ_CHECK(list_[i].key == old[i].key);
            if (i != at)
                FUZZ_CHECK(list_[i].value == old[i].value);
        }
        if (at < n) {
            FUZZ_CHECK(list_ == before);
        } else {
            // The array holds exactly the entries and the terminator.
            FUZZ_CHECK(malloc_usable_size(list_) == (n + 2) * sizeof(conf_entry));
            FUZZ_CHECK(list_[at].key != key && list_[at].value != value);
        }
        FUZZ_CHECK(list_[at].value != value);
    }

    void get(const char *key)
    {
        const std::optional<std::string> expected = m_.get(key);
        char *value = get_conf(list_, key);
        FUZZ_CHECK(expected.has_value() == (value != nullptr));
        if (!value)
            return;
        FUZZ_CHECK(*expected == value);
        for (std::size_t i = 0; i < m_.entries.size(); ++i)
            FUZZ_CHECK(list_[i].value != value);
        // The copy is the caller's: changing it leaves the list alone.
        std::memset(value, 'Z', std::strlen(value));
        std::free(value);
        check_same(list_, m_);
    }

    // Appends an entry with a key and a null value, as a caller building a
    // list by hand could.
    void append_without_value(const std::string &key)
    {
        const std::size_t n = m_.entries.size();
        auto *grown = static_cast<conf_entry *>(
            std::realloc(list_, (n + 2) * sizeof(conf_entry)));
        FUZZ_CHECK(grown != nullptr);
        list_ = grown;
        list_[n] = conf_entry{strdup(key.c_str()), nullptr};
        list_[n + 1] = conf_entry{nullptr, nullptr};
        m_.null = false;
        m_.entries.push_back({key, std::nullopt});
    }

    // A key or value pointer taken from the list itself, or null.
    const char *own_text(std::uint8_t pick, bool want_value) const
    {
        if (m_.entries.empty())
            return nullptr;
        const conf_entry &e = list_[pick % m_.entries.size()];
        return want_value ? e.value : e.key;
    }

    std::size_t size() const { return m_.entries.size(); }
    void check() const { check_same(list_, m_); }

private:
    conf_entry *list_ = nullptr;
    model_list m_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    byte_code code(data, size);
    session s;
    // Bounded so that a long input stays quick to check after every call.
    while (!code.done() && s.size() < 200) {
        switch (code.byte() % 8) {
        case 0:
        case 1: {
            const std::string key = code.text(), value = code.text();
            s.set(key.c_str(), value.c_str());
            break;
        }
        case 2:
            s.get(code.text().c_str());
            break;
        case 3: { // the value of an entry as the new value, maybe its own
            const std::string key = code.text();
            if (const char *value = s.own_text(code.byte(), true))
                s.set(key.c_str(), value);
            break;
        }
        case 4: { // an entry's own key text as the key
            const char *key = s.own_text(code.byte(), false);
            const std::string value = code.text();
            if (key)
                s.set(key, value.c_str());
            break;
        }
        case 5:
            if (const char *key = s.own_text(code.byte(), false))
                s.get(key);
            break;
        case 6:
            if (code.byte() & 1)
                s.start_empty();
            else
                s.release();
            s.check();
            FUZZ_CHECK(get_conf(nullptr, code.text().c_str()) == nullptr);
            break;
        case 7:
            s.append_without_value(code.text());
            break;
        }
    }
    return 0;
}
