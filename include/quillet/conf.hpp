// quillet/conf.hpp - the configuration list and file of quillet.hpp: conf,
// its lock and its update().
#ifndef QUILLET_CONF_HPP
#define QUILLET_CONF_HPP

#include "quillet/text.hpp"
#if defined(__cplusplus) && __cplusplus >= 202002L

#include "quillet.h"
#include "quillet_extra.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__cpp_exceptions)
#include <exception>
#endif

namespace quillet {

namespace detail {

struct free_list {
    void operator()(conf_entry *list) const noexcept { ::free_conf(list); }
};

} // namespace detail

/* ------------------------------------------------------------------------
 * Configuration
 * ------------------------------------------------------------------------ */

namespace detail {

// A pair of texts, as conf::from() takes its entries: a std::pair or a
// std::tuple of two texts, a conf::entry. Its get() is found by argument,
// as a structured binding finds it, so that <tuple> is the program's to
// include where it has tuples.
template <class T>
concept text_pair = requires(const std::remove_cvref_t<T> &e) {
    requires std::tuple_size<std::remove_cvref_t<T>>::value == 2;
    detail::view_of(get<0>(e));
    detail::view_of(get<1>(e));
};

// A conf list built by appending, its array grown by doubling: the
// terminator follows the last entry at every step, so that free_conf()
// releases what was built at any point.
class list_builder {
public:
    list_builder() noexcept = default;
    list_builder(const list_builder &) = delete;
    list_builder &operator=(const list_builder &) = delete;
    ~list_builder() { ::free_conf(list_); }

    // Makes room for n entries and the terminator; false when memory runs
    // out.
    bool reserve(std::size_t n) noexcept { return n < slots_ || grow(n + 1); }

    // Appends copies of key and value; null (the list as it was) when
    // memory runs out.
    const conf_entry *append(std::string_view key, std::string_view value) noexcept
    {
        if (count_ + 1 >= slots_ && !grow(slots_ ? slots_ * 2 : 16))
            return nullptr;
        char *k = copy(key), *v = k ? copy(value) : nullptr;
        if (!v) {
            std::free(k);
            return nullptr;
        }
        list_[count_] = {k, v};
        list_[++count_] = {nullptr, nullptr};
        return &list_[count_ - 1];
    }

    // The list, now the caller's to free_conf(); null when nothing was
    // appended.
    conf_entry *release() noexcept
    {
        count_ = slots_ = 0;
        return std::exchange(list_, nullptr);
    }

    std::size_t size() const noexcept { return count_; }

private:
    bool grow(std::size_t slots) noexcept
    {
        void *grown = slots < PTRDIFF_MAX / sizeof(conf_entry) ? std::realloc(list_, slots * sizeof(conf_entry))
                                                               : nullptr;
        if (!grown)
            return false;
        list_ = static_cast<conf_entry *>(grown);
        if (slots_ == 0)
            list_[0] = {nullptr, nullptr};
        slots_ = slots;
        return true;
    }

    static char *copy(std::string_view s) noexcept
    {
        char *c = static_cast<char *>(std::malloc(s.size() + 1));
        if (c) {
            std::memcpy(c, s.data(), s.size());
            c[s.size()] = '\0';
        }
        return c;
    }

    conf_entry *list_ = nullptr;
    std::size_t count_ = 0, slots_ = 0;
};

} // namespace detail


// The lock that makes the programs editing one settings file take turns,
// held from before an editor reads the file to after it has replaced it:
// ".NAME.lock" beside the file, which only those who may write the file can
// open, so that no reader can hold an editor up. quillet(1) gives the
// protocol, and the library takes it (quillet_lock_take()); conf::update()
// follows it, and so do `quillet set` and `quillet unset`. A program that
// writes the file without the lock takes no turn: its write can be lost, or
// lose another's change. Move-only; the lock is released when it goes.
class conf_lock {
public:
    // Takes the lock of the file at path, made empty (0666 less the umask)
    // when missing and create is set, waiting at most wait for whoever
    // holds it: quillet_lock_take(). Errors: EISDIR for a directory, EINVAL
    // for another file that is not regular (a FIFO, a device) or a null
    // path, ETIMEDOUT when the wait ran out, EPERM for a lock file that
    // only another user may edit, the errors of open(), ENOMEM.
    template <detail::text_argument P>
    static result<conf_lock> take(const P &path, bool create = true,
                                  std::chrono::milliseconds wait = std::chrono::seconds(10)) noexcept
    {
        const c_string p(path);
        if (p.failed())
            return detail::last_error();
        if (!p.get())
            return detail::system_error(EINVAL);
        const auto ms = static_cast<long>(wait.count() < 0 ? 0 : wait.count() > LONG_MAX ? LONG_MAX : wait.count());
        quillet_lock *taken = ::quillet_lock_take(p.get(), create ? 1 : 0, ms);
        if (!taken)
            return detail::last_error();
        return conf_lock(taken);
    }

    // The locked descriptor, close-on-exec, 3 or above.
    int fd() const noexcept { return lock_ ? ::quillet_lock_fd(lock_.get()) : -1; }

private:
    struct free_lock {
        void operator()(quillet_lock *l) const noexcept { ::quillet_lock_release(l); }
    };
    explicit conf_lock(quillet_lock *taken) noexcept : lock_(taken) {}

    detail::owner<quillet_lock, free_lock> lock_;
};

// Owns a configuration list; an empty conf holds the null list, which the C
// functions take as a list without entries.
//
// Views of its texts (find(), the walk) stay valid until the list is freed
// or a set() of their entry's key replaces the value: set_conf() frees only
// the value it replaces, and an append moves the array but none of the texts.
class conf {
public:
    using entry = std::pair<std::string_view, std::string_view>;

    // Walks the entries in their order, reading each slot from the list when
    // it is reached, so that a set() during the walk (which may move the
    // array) leaves it valid; end() is taken when the walk starts, and an
    // entry appended during it is not reached.
    class iterator {
    public:
        using iterator_concept = std::forward_iterator_tag;
        // Its entries are values, not references into the list.
        using iterator_category = std::input_iterator_tag;
        using value_type = entry;
        using reference = entry;
        using difference_type = std::ptrdiff_t;

        iterator() noexcept = default;
        iterator(const conf *owner, std::size_t slot) noexcept : owner_(owner), slot_(slot) {}

        entry operator*() const noexcept
        {
            const conf_entry &e = owner_->list_.get()[slot_];
            return {e.key, e.value};
        }
        iterator &operator++() noexcept
        {
            ++slot_;
            return *this;
        }
        iterator operator++(int) noexcept
        {
            iterator before = *this;
            ++slot_;
            return before;
        }
        bool operator==(const iterator &) const noexcept = default;

    private:
        const conf *owner_ = nullptr;
        std::size_t slot_ = 0;
    };

    conf() noexcept = default;
    explicit conf(conf_entry *owned) noexcept : list_(owned), count_(count_of(owned)) {}
    conf(conf &&other) noexcept : list_(std::move(other.list_)), count_(std::exchange(other.count_, 0)) {}
    conf &operator=(conf &&other) noexcept
    {
        list_ = std::move(other.list_);
        count_ = std::exchange(other.count_, 0);
        return *this;
    }

    // read_conf(path, fallback): path, or fallback when path is null or does
    // not open. The null fallback that read_conf() reports as errno -22 is
    // EINVAL here; every other error is errno as read_conf() left it.
    template <detail::text_argument P, detail::text_argument F>
    static result<conf> read(const P &path, const F &fallback) noexcept
    {
        const c_string p(path), f(fallback);
        if (p.failed() || f.failed())
            return detail::last_error();
        conf_entry *list = ::read_conf(p.get(), f.get());
        if (!list)
            return detail::system_error(errno < 0 ? -errno : errno);
        return conf(list);
    }

    // The file at path alone: read_conf(nullptr, path).
    template <detail::text_argument P>
    static result<conf> read(const P &path) noexcept
    {
        return read(nullptr, path);
    }

    // The value of the first entry whose key is key, as get_conf() finds it,
    // but a view into the list (see the class: valid until the list is freed
    // or that key is set again): nothing is copied, so nothing can fail. No
    // key, null included, finds nullopt. A find() in a temporary conf does
    // not compile, since the view would outlive the list.
    template <detail::text_argument K>
    [[nodiscard]] std::optional<std::string_view> find(const K &key) const & noexcept
    {
        const std::optional<std::string_view> wanted = detail::view_of(key);
        if (!wanted)
            return std::nullopt;
        for (auto [k, v] : *this) {
            if (k == *wanted)
                return v;
        }
        return std::nullopt;
    }
    template <detail::text_argument K>
    std::optional<std::string_view> find(const K &key) const && = delete;

    // set_conf(): replaces the first entry with key or appends one. ENOMEM
    // leaves the list as it was, EINVAL (a null text) too; errno is kept
    // when the call succeeds. Any text is taken; write() says which would
    // not read back. set_conf() searches every entry before it appends:
    // building a list of n entries so costs n * n / 2 key comparisons, and
    // conf::from() builds one in linear time.
    template <detail::text_argument K, detail::text_argument V>
    result<void> set(const K &key, const V &value) noexcept
    {
        const c_string k(key), v(value);
        if (k.failed() || v.failed())
            return detail::last_error();
        if (!k.get() || !v.get())
            return detail::system_error(EINVAL);
        const int saved = errno;
        errno = 0;
        conf_entry *list = list_.release();
        ::set_conf(&list, k.get(), v.get());
        list_.reset(list);
        if (errno == ENOMEM)
            return detail::last_error();
        errno = saved;
        count_ = count_of(list);
        return {};
    }

    // The first entry that would not read back from the file as it stands,
    // entry for entry, and why; nullopt when every one would: the test of
    // quillet_list_unkept(), whose reason's clause is the error's why, said
    // of its about ("the key", "holds a quote character, which the reader
    // removes").
    // EINVAL, EOVERFLOW for an entry too long, or ENOMEM.
    [[nodiscard]] std::optional<item_error> first_lossy() const
    {
        std::size_t at = 0;
        int in_value = 0;
        const int saved = errno;
        const int why = ::quillet_list_unkept(list_.get(), &at, &in_value);
        if (why < 0)
            return item_error(detail::last_error());
        errno = saved;
        if (why == QUILLET_KEPT)
            return std::nullopt;
        return item_error(detail::system_error(why == QUILLET_UNKEPT_TOO_LONG ? EOVERFLOW : EINVAL), at,
                          ::quillet_unkept_clause(why), in_value ? "the value" : "the key");
    }

    // write_conf(path, list), once first_lossy() finds no entry: a list
    // that would not read back as it stands is refused with that entry
    // (EINVAL or EOVERFLOW, see first_lossy()) before anything is created
    // or changed. Else errno as write_conf() reports it, with no entry.
    template <detail::text_argument P>
    result<void, item_error> write(const P &path) const
    {
        if (std::optional<item_error> lossy = first_lossy())
            return *lossy;
        return write_lossy(path);
    }

    // write_conf(path, list) as it is: texts that the reader changes are
    // written, and read back changed (quillet.conf(5) lists how); only a
    // line feed (EINVAL) and an entry too long (EOVERFLOW) are refused, by
    // write_conf(), which names no entry.
    template <detail::text_argument P>
    result<void, item_error> write_lossy(const P &path) const noexcept
    {
        const c_string p(path);
        if (p.failed() || ::write_conf(p.get(), list_.get()) != 0)
            return item_error(detail::last_error());
        return {};
    }

    // A list of the entries of a range of pairs of texts (a std::map, a
    // vector of pairs, a conf), in linear time: where keys repeat, the
    // first entry is kept and the later ones are left out (the first is the
    // one get_conf() finds in a list holding them all, as read_conf() makes
    // of a file). Texts are copied as they are. EINVAL for a null text
    // and ENOMEM, naming the item (none where the index of the keys finds
    // no memory); nothing is kept then.
    template <detail::input_range R>
        requires detail::text_pair<detail::reference_of<R>>
    static result<conf, item_error> from(R &&entries)
    {
        detail::list_builder list;
        std::size_t expected = 0;
        if constexpr (detail::sized_range<R>)
            expected = static_cast<std::size_t>(std::ranges::size(entries));
        if (!list.reserve(expected))
            return item_error(detail::system_error(ENOMEM));
        std::size_t at = 0;
        for (auto &&entry : entries) {
            const auto &[key, value] = entry;
            const std::optional<std::string_view> k = detail::view_of(key), v = detail::view_of(value);
            if (!k || !v)
                return item_error(detail::system_error(EINVAL), at, "a text is null");
            if (!list.append(*k, *v))
                return item_error(detail::system_error(ENOMEM), at);
            ++at;
        }
        // Every entry is in the list; the library leaves the first of each key.
        const std::size_t count = list.size();
        conf_entry *all = list.release();
        const long repeats = ::quillet_list_keep_first(all);
        if (repeats < 0) {
            const int error = errno;
            ::free_conf(all);
            return item_error(detail::system_error(error));
        }
        return conf(all, count - static_cast<std::size_t>(repeats));
    }

    // Edits the file at path under its lock (see conf_lock), through
    // quillet_update(): reads it (an empty list where it is missing), calls
    // edit(c) with the entries, and writes each key that edit changed or
    // added, in one replacement, every other byte of the file kept
    // (comments, empty lines, quotes, line ends, the lines after the end of
    // the reading). What get() finds decides: a new order of the entries,
    // or a change of a later entry of a key than its first, is not
    // written. edit may return void or a result<void>: a failure
    // leaves the file as it was and is passed on, and so is an exception.
    // What the file cannot keep as edit left it is refused with the entry
    // (its index in the list edit left) and why: EINVAL, or EOVERFLOW for a
    // line too long. Every program that edits a file so (and `quillet set`,
    // `quillet unset`) takes turns with the others, waiting for the lock at
    // most 10 s (ETIMEDOUT): none loses the other's change. Else errno as
    // the lock, the read or the write failed.
    template <detail::text_argument P, class Edit>
        requires std::is_invocable_v<Edit &, conf &>
    static result<void, item_error> update(const P &path, Edit &&edit);

    // script_path(list, name): the path of the script name below the
    // configured scriptdir; ENOMEM when it cannot be made, EINVAL for a null
    // name.
    template <detail::text_argument N>
    result<text> script_path(const N &name) const noexcept
    {
        const c_string n(name);
        if (n.failed())
            return detail::last_error();
        if (!n.get())
            return detail::system_error(EINVAL);
        return detail::owned_copy(::script_path(list_.get(), n.get()));
    }

    // The entries up to the first whose key or value is null, where every
    // walk of the C functions ends.
    iterator begin() const noexcept { return iterator(this, 0); }
    iterator end() const noexcept { return iterator(this, count_); }
    std::size_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }

    const conf_entry *get() const noexcept { return list_.get(); }
    // The list, now the caller's to free_conf(); the conf is empty after.
    [[nodiscard]] conf_entry *release() noexcept
    {
        count_ = 0;
        return list_.release();
    }

private:
    // Adopts a list of count entries.
    conf(conf_entry *owned, std::size_t count) noexcept : list_(owned), count_(count) {}

    static std::size_t count_of(const conf_entry *list) noexcept
    {
        std::size_t n = 0;
        while (list && list[n].key && list[n].value)
            ++n;
        return n;
    }

    detail::owner<conf_entry, detail::free_list> list_;
    std::size_t count_ = 0;
};

template <detail::text_argument P, class Edit>
    requires std::is_invocable_v<Edit &, conf &>
result<void, item_error> conf::update(const P &path, Edit &&edit)
{
    const c_string p(path);
    if (p.failed())
        return item_error(detail::last_error());
    if (!p.get())
        return item_error(detail::system_error(EINVAL));
    struct call {
        Edit &edit;
        std::error_code error{};
#if defined(__cpp_exceptions)
        std::exception_ptr thrown{};
#endif
    } state{edit};
    // The C function calls this with the file's list; nothing it throws
    // may cross the C function, so it is carried past it.
    const quillet_update_fn run = [](conf_entry **list, void *context) -> int {
        call &c = *static_cast<call *>(context);
        conf entries(std::exchange(*list, nullptr));
        int status = 0;
#if defined(__cpp_exceptions)
        try {
#endif
            if constexpr (std::is_void_v<std::invoke_result_t<Edit &, conf &>>) {
                detail::invoke(c.edit, entries);
            } else if (auto edited = detail::invoke(c.edit, entries); !edited) {
                c.error = detail::code_of(edited.error());
                status = -1;
            }
#if defined(__cpp_exceptions)
        } catch (...) {
            c.thrown = std::current_exception();
            status = -1;
        }
#endif
        *list = entries.release();
        return status;
    };
    quillet_edit_report report;
    std::size_t entry = 0;
    const int got = ::quillet_update(p.get(), run, &state, 10000, &report, &entry);
    const int error = errno;
    std::free(report.piece);
#if defined(__cpp_exceptions)
    if (state.thrown)
        std::rethrow_exception(state.thrown);
#endif
    if (got < 0)
        return item_error(report.failed_step == QUILLET_STEP_EDIT ? state.error : detail::system_error(error));
    if (got > 0) {
        const bool of_text = report.refusal == QUILLET_REFUSED_VALUE || report.refusal == QUILLET_REFUSED_KEY;
        return item_error(detail::system_error(report.refusal == QUILLET_REFUSED_TOO_LONG ? EOVERFLOW : EINVAL), entry,
                          of_text ? ::quillet_unkept_clause(report.unkept) : ::quillet_refusal_clause(report.refusal),
                          report.refusal == QUILLET_REFUSED_VALUE ? "the value"
                          : report.refusal == QUILLET_REFUSED_KEY ? "the key"
                                                                  : "the entry");
    }
    return {};
}

// What check() finds at one place of a text (quillet_check_text()).
enum class finding_kind { unkept = 1, set_again, cut, reading_ends, not_read };

// One place of a text that does not read as its author would expect, with
// its bytes (the piece's or the line's, its line feed left out): a copy,
// which outlives the text.
struct finding {
    finding_kind kind;
    std::size_t line;       // from 1
    std::size_t column;     // 0, or the byte of a cut line where the piece starts
    std::size_t first_line; // of set_again and not_read
    const char *why;        // of unkept: the reason's clause, said of about
    const char *about;      // of unkept: "the key", "the value" or "the file"
    std::string bytes;

    bool operator==(const finding &) const = default;
};

// Every place of text that does not read as written, in the order of the
// text: quillet_check_text(). An empty list where the text reads as
// written; ENOMEM.
[[nodiscard]] inline result<std::vector<finding>> check(std::string_view text)
{
    struct call {
        std::vector<finding> found{};
#if defined(__cpp_exceptions)
        std::exception_ptr thrown{};
#endif
    } state;
    // Nothing it throws may cross the C function: it is carried past it.
    const quillet_finding_fn take = [](const quillet_finding *f, void *context) -> int {
        call &c = *static_cast<call *>(context);
        const bool unkept = f->kind == QUILLET_FOUND_UNKEPT;
#if defined(__cpp_exceptions)
        try {
#endif
            c.found.push_back({static_cast<finding_kind>(f->kind), f->line, f->column, f->first_line,
                               unkept ? ::quillet_unkept_clause(f->unkept) : nullptr,
                               !unkept ? nullptr : !f->key ? "the file" : f->in_value ? "the value" : "the key",
                               std::string(f->bytes ? f->bytes : "", f->bytes ? f->size : 0)});
#if defined(__cpp_exceptions)
        } catch (...) {
            c.thrown = std::current_exception();
            return 1;
        }
#endif
        return 0;
    };
    const long got = ::quillet_check_text(text.data(), text.size(), take, &state);
#if defined(__cpp_exceptions)
    if (state.thrown)
        std::rethrow_exception(state.thrown);
#endif
    if (got < 0)
        return detail::last_error();
    return std::move(state.found);
}

} // namespace quillet

#endif // C++20
#endif
