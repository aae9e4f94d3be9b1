// quillet/monitor.hpp - the file monitor and its waiter of quillet.hpp:
// file_monitor, its changes() and its wait_for_changes().
#ifndef QUILLET_MONITOR_HPP
#define QUILLET_MONITOR_HPP

#include "quillet/text.hpp"
#if defined(__cplusplus) && __cplusplus >= 202002L

#include "quillet.h"
#include "quillet_extra.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

namespace quillet {

namespace detail {

struct free_monitor {
    void operator()(monitor *m) const noexcept { ::destroy_monitor(m); }
};

} // namespace detail

/* ------------------------------------------------------------------------
 * File change monitor
 * ------------------------------------------------------------------------ */

namespace detail {

struct free_waiter {
    void operator()(quillet_waiter *w) const noexcept { ::quillet_waiter_free(w); }
};

struct free_changes {
    void operator()(quillet_change *c) const noexcept { std::free(c); }
};

// The milliseconds from now to deadline, 0 once it has passed, for the C
// functions' long.
inline long milliseconds_until(clock::time_point deadline) noexcept
{
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
    return static_cast<long>(left < 0 ? 0 : left > LONG_MAX ? LONG_MAX : left);
}

} // namespace detail

// What a look at one watched path found: its status moved (modified),
// stat() finds nothing there (removed: ENOENT or ENOTDIR), or stat() fails
// otherwise (unreadable, with its errno in error: EACCES, ELOOP...).
enum class change_kind { modified, removed, unreadable };

// One path that a look found, what happened to it, and stat()'s error.
struct change {
    std::string path; // a copy: it outlives the entry
    change_kind kind;
    std::error_code error; // why stat() failed; empty for modified

    bool operator==(const change &) const = default;
};

// Owns a monitor, and the waiter of quillet_extra.h that wait_for_changes()
// waits through, which keeps its watches between waits. An empty
// file_monitor (default-constructed or moved from) holds none: watch(),
// touch(), changed() and wait_for_changes() give EINVAL, unwatch() and
// stop() do nothing, changes() finds none, size() is 0 and get() null.
class file_monitor {
public:
    file_monitor() noexcept = default;
    // Adopts owned; its waiter is made by the first wait_for_changes(),
    // before which stop() does nothing.
    explicit file_monitor(monitor *owned) noexcept : m_(owned) {}

    // init_monitor(capacity), with its waiter: ENOMEM, EINVAL for a
    // negative capacity, or the error of quillet_waiter_new().
    static result<file_monitor> create(int capacity = 0) noexcept
    {
        monitor *m = ::init_monitor(capacity);
        if (!m)
            return detail::last_error();
        file_monitor made(m);
        made.waiter_.reset(::quillet_waiter_new(default_poll_ms));
        if (!made.waiter_)
            return detail::last_error();
        return made;
    }

    // A monitor watching every path of a range (of texts), each from its
    // status now, in linear time: monitor_file() looks every earlier entry
    // up first, so watching n paths one by one costs n * n / 2 comparisons.
    // Where paths repeat, the first is kept and the later ones are left
    // out, as monitor_file() keeps a path watched already. An error names
    // the path, counted from 0, and no monitor is made: stat()'s errno,
    // EINVAL for a null path, ENOMEM, EOVERFLOW past INT_MAX entries.
    template <detail::forward_range R>
        requires detail::text_argument<std::remove_cvref_t<detail::reference_of<R>>>
    static result<file_monitor, item_error> watching(R &&paths)
    {
        std::size_t n = 0;
        if constexpr (detail::sized_range<R>)
            n = static_cast<std::size_t>(std::ranges::size(paths));
        else
            for (auto it = std::ranges::begin(paths); it != std::ranges::end(paths); ++it)
                ++n;
        if (n > INT_MAX)
            return item_error(detail::system_error(EOVERFLOW));
        // Room for all at once: add_entry() grows the array by ten slots.
        result<file_monitor> made = create(static_cast<int>(n));
        if (!made)
            return item_error(made.error());
        // The paths as quillet_monitor_files() takes them: borrowed where
        // the range holds them, else copied for the call.
        using element = detail::reference_of<R>;
        constexpr bool borrowed =
            std::is_lvalue_reference_v<element> &&
            (std::is_convertible_v<element, const char *> || detail::nul_terminated<std::remove_cvref_t<element>>);
        std::vector<const char *> list;
        std::vector<text> copies;
        list.reserve(n);
        for (auto &&path : paths) {
            const c_string p(path);
            if (p.failed())
                return item_error(detail::last_error(), list.size());
            if constexpr (borrowed) {
                list.push_back(p.get());
            } else if (!p.get()) {
                list.push_back(nullptr);
            } else {
                const std::size_t size = std::strlen(p.get()) + 1;
                char *bytes = static_cast<char *>(std::malloc(size));
                if (!bytes)
                    return item_error(detail::system_error(ENOMEM), list.size());
                std::memcpy(bytes, p.get(), size);
                text copy(bytes);
                copies.push_back(std::move(copy));
                list.push_back(bytes);
            }
        }
        std::size_t failed = 0;
        if (::quillet_monitor_files(made->get(), list.data(), list.size(), &failed) != 0) {
            if (!list[failed])
                return item_error(detail::system_error(EINVAL), failed, "the path is null");
            return item_error(detail::last_error(), failed);
        }
        return std::move(*made);
    }

    // monitor_file(): watches path from its status now; a path watched
    // already is kept as it is. stat()'s errno, ENOMEM, or EINVAL for a null
    // path. It looks every entry up first: see watching().
    template <detail::text_argument P>
    result<void> watch(const P &path) noexcept
    {
        in_step_ = false;
        return with_path(path, [this](const char *p) { return ::monitor_file(m_.get(), p); });
    }

    // unmonitor_file(): watched or not, path is not watched after, by the
    // monitor nor by its waiter.
    template <detail::text_argument P>
    void unwatch(const P &path) noexcept
    {
        (void)with_path(path, [this](const char *p) {
            if (waiter_)
                ::quillet_waiter_remove(waiter_.get(), p);
            return ::unmonitor_file(m_.get(), p);
        });
    }

    // touch_entry(): a fresh status for path, from which the waiter too
    // judges its next change; stat()'s errno, or ENOMEM. A path not watched
    // is no error, and nothing is done.
    template <detail::text_argument P>
    result<void> touch(const P &path) noexcept
    {
        return with_path(path, [this](const char *p) {
            if (::touch_entry(m_.get(), p) != 0)
                return -1;
            if (waiter_ && ::find_entry(m_.get(), p)) {
                ::quillet_waiter_remove(waiter_.get(), p);
                return ::quillet_waiter_add(waiter_.get(), p);
            }
            return 0;
        });
    }

    // has_changes(): whether path's time moved since it was last seen (then
    // the new time is stored); stat()'s errno, or EINVAL for a path not
    // watched, which stat() never gives. It looks path up from the first
    // entry: asking for every path so costs n * n / 2 comparisons, where
    // changes() makes one pass.
    template <detail::text_argument P>
    result<bool> changed(const P &path) noexcept
    {
        int got = 0;
        if (result<void> done = with_path(path, [&](const char *p) {
                got = ::has_changes(m_.get(), p);
                return got == -1 ? -1 : 0;
            });
            !done)
            return done.error();
        if (got == -2)
            return detail::system_error(EINVAL);
        return got == 0;
    }

    // One pass over the watched paths, in slot order, by the library's rule
    // of whole-second times: each whose time moved since it was last seen
    // (the new time is stored, as has_changes() stores it), and each that
    // stat() cannot read now (its snapshot kept, so it is listed on every
    // pass until it is back, touched or unwatched). Where two entries hold
    // one path only the first is tested, as has_changes() tests it. One
    // stat() per path: linear in the entries.
    //
    // Each entry is tested by has_changes() on a monitor record of that one
    // slot, which quillet.h states it tests alone.
    [[nodiscard]] std::vector<change> changes()
    {
        std::vector<change> found;
        if (!m_)
            return found;
        std::vector<int> slots(size());
        const int first = ::quillet_monitor_first_slots(m_.get(), slots.data());
        for (int i = 0; i < first; ++i) {
            if (std::optional<change> c = change_at(static_cast<std::size_t>(slots[static_cast<std::size_t>(i)])))
                found.push_back(std::move(*c));
        }
        return found;
    }

    // Waits until a watched path changes by the rule of quillet_extra.h
    // (the time to the nanosecond, the size, the inode or the device, or
    // stat() failing or succeeding again), and returns what changed, in
    // slot order and each path once; or until limit has passed (no changes
    // then). The waiter keeps its watches between calls, and a wait on
    // paths that do not change does not wake: inotify events in their
    // directories tell it where to look, and where inotify cannot be had it
    // polls every poll_interval. The first call, and the first after
    // watch() or get(), gives the waiter the entries it lacks, from the
    // status the monitor holds of them (one lookup of each entry), so a
    // change made since that status is found at once; a path that stat()
    // cannot read is reported once, and again when it is back. A change
    // reported is stored in the monitor as touch() stores it. Signals that
    // interrupt the wait do not end it; stop() does, with ECANCELED. EINVAL
    // for an empty monitor or a poll_interval below 1 ms; ENOMEM.
    [[nodiscard]] result<std::vector<change>> wait_for_changes(std::chrono::milliseconds limit,
                                                               std::chrono::milliseconds poll_interval = std::chrono::seconds(1))
    {
        if (!m_ || poll_interval.count() < 1)
            return detail::system_error(EINVAL);
        const auto interval_ms = static_cast<long>(poll_interval.count() > LONG_MAX ? LONG_MAX : poll_interval.count());
        if (!waiter_)
            waiter_.reset(::quillet_waiter_new(interval_ms));
        if (!waiter_ || ::quillet_waiter_set_poll_interval(waiter_.get(), interval_ms) != 0)
            return detail::last_error();
        if (!in_step_) {
            if (::quillet_waiter_add_monitor(waiter_.get(), m_.get(), nullptr) != 0)
                return detail::last_error();
            in_step_ = true;
        }
        const auto deadline = detail::deadline_after(limit);
        std::vector<change> found;
        for (;;) {
            quillet_change *changes = nullptr;
            std::size_t count = 0;
            const int woke = ::quillet_waiter_wait(waiter_.get(), detail::milliseconds_until(deadline), &changes, &count);
            const detail::owner<quillet_change, detail::free_changes> owned(changes);
            if (woke < 0)
                return detail::last_error();
            if (woke == 1)
                return detail::system_error(ECANCELED);
            for (std::size_t i = 0; i < count; ++i)
                take_change(changes[i], found);
            if (!found.empty() || detail::clock::now() >= deadline)
                return found;
        }
    }

    // Ends the wait_for_changes() that runs in another thread at once, or
    // the next one. It may be called from another thread and from a signal
    // handler (quillet_waiter_stop()); on an adopted monitor, only once it
    // has waited.
    void stop() noexcept
    {
        if (waiter_)
            ::quillet_waiter_stop(waiter_.get());
    }

    // The number of entries.
    std::size_t size() const noexcept { return m_ ? static_cast<std::size_t>(m_->count) : 0; }

    // For the C functions: find_entry(), add_entry(), del_entry() and the
    // fields. The next wait takes in the entries added through them; one
    // removed through them is dropped from the waiter at the next change it
    // reports.
    monitor *get() const noexcept
    {
        in_step_ = false;
        return m_.get();
    }
    // The monitor, now the caller's to destroy_monitor().
    [[nodiscard]] monitor *release() noexcept
    {
        waiter_.reset();
        return m_.release();
    }

private:
    static constexpr long default_poll_ms = 1000;

    // What has_changes() finds of entry i alone (see changes()).
    std::optional<change> change_at(std::size_t i)
    {
        monitor_entry &slot = m_->entries[i];
        monitor one{&slot, 1, 1};
        const int got = ::has_changes(&one, slot.path);
        if (got == 0)
            return change{slot.path, change_kind::modified, {}};
        if (got == -1) {
            const std::error_code error = detail::last_error();
            return change{slot.path,
                          error.value() == ENOENT || error.value() == ENOTDIR ? change_kind::removed : change_kind::unreadable,
                          error};
        }
        return std::nullopt;
    }

    // Adds what the waiter reported of c to found, and stores it in the
    // monitor; a path that the monitor no longer holds is dropped.
    void take_change(const quillet_change &c, std::vector<change> &found)
    {
        if (!::find_entry(m_.get(), c.path)) {
            ::quillet_waiter_remove(waiter_.get(), c.path);
            return;
        }
        if (c.kind == QUILLET_CHANGE_MODIFIED) {
            (void)::touch_entry(m_.get(), c.path);
            found.push_back({c.path, change_kind::modified, {}});
            return;
        }
        found.push_back({c.path, c.kind == QUILLET_CHANGE_REMOVED ? change_kind::removed : change_kind::unreadable,
                         detail::system_error(c.error)});
    }

    // Calls c_call(path) where there is a monitor and a path: EINVAL where
    // not, and errno when c_call gives -1.
    template <class P, class CCall>
    result<void> with_path(const P &path, CCall c_call) noexcept
    {
        const c_string p(path);
        if (p.failed())
            return detail::last_error();
        if (!m_ || !p.get())
            return detail::system_error(EINVAL);
        if (c_call(p.get()) == -1)
            return detail::last_error();
        return {};
    }

    detail::owner<monitor, detail::free_monitor> m_;
    detail::owner<quillet_waiter, detail::free_waiter> waiter_;
    // Whether the waiter holds every entry: no watch() or get() since the
    // last wait took them in.
    mutable bool in_step_ = false;
};

} // namespace quillet

#endif // C++20
#endif
