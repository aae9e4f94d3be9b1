// quillet_set() and quillet_unset(): the edit of key_edit.h on a file, from
// before its read to after its replacement under the editors' lock, and
// written by the replacement that write_conf() writes by. The file is held
// once in memory; the new text is not: it goes to the new file as the
// spliced parts of the old.
#include "quillet_extra.h"

#include "conf/edit_lock.h"
#include "conf/key_edit.h"
#include "conf/list_keys.h"
#include "conf/settings.h"
#include "conf/whole_file.h"
#include "grown_tables.h"
#include "internal.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <sys/stat.h>

namespace quillet {

namespace {

static_assert(static_cast<int>(edit_refusal::would_lose_entry) == QUILLET_REFUSED_WOULD_LOSE_ENTRY &&
              static_cast<int>(edit_refusal::not_regular) == QUILLET_REFUSED_NOT_REGULAR);

// A settings file's bytes, read whole.
struct file_text {
    malloc_ptr<char> bytes;
    std::size_t size = 0;
    std::string_view view() const noexcept { return {bytes.get(), size}; }
};

// Reads the whole of fd; a file that grows meanwhile, or tells no size (as
// /proc's do), gets more room. False with errno.
bool read_whole(int fd, const struct stat &status, file_text &text) noexcept
{
    std::size_t room = static_cast<std::size_t>(status.st_size) + 1;
    text.bytes.reset(static_cast<char *>(allocate(room)));
    if (!text.bytes)
        return false;
    for (;;) {
        if (text.size == room) {
            auto *grown = static_cast<char *>(reallocate(text.bytes.get(), 2 * room));
            if (!grown)
                return false;
            (void)text.bytes.release();
            text.bytes.reset(grown);
            room *= 2;
        }
        const ssize_t n = ::read(fd, text.bytes.get() + text.size, room - text.size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        text.size += static_cast<std::size_t>(n);
    }
}

// The parts of an edit in the order they are written.
struct spliced_text {
    std::string_view text;
    const text_splice *splices;
    std::size_t count;
};

// Puts part unless it is empty: the text of a missing file has no bytes
// at all, and its view no address.
bool put_part(file_output &out, std::string_view part) noexcept
{
    return part.empty() || out.put(part);
}

bool put_spliced(file_output &out, const void *context) noexcept
{
    const auto &s = *static_cast<const spliced_text *>(context);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < s.count; ++i) {
        const text_splice &splice = s.splices[i];
        if (!put_part(out, {s.text.data() + kept, splice.from - kept}))
            return false;
        for (std::size_t p = 0; p < splice.count; ++p)
            if (!put_part(out, splice.parts[p]))
                return false;
        kept = splice.to;
    }
    return put_part(out, {s.text.data() + kept, s.text.size() - kept});
}

int failed_at(quillet_edit_report *report, int step) noexcept
{
    report->failed_step = step;
    return -1;
}

int refused(quillet_edit_report *report, const edit_verdict &verdict) noexcept
{
    report->refusal = static_cast<int>(verdict.refusal);
    report->unkept = static_cast<int>(verdict.why);
    report->line = verdict.line;
    if (verdict.refusal == edit_refusal::reading_ends_early) {
        report->piece = copy_text(verdict.piece);
        if (!report->piece)
            return failed_at(report, QUILLET_STEP_READ);
        report->piece_size = verdict.piece.size();
    }
    return 1;
}

// Takes the lock of path and reads it; a missing file is an empty text
// where create is set. 0, 1 (refused: no regular file) or -1.
int lock_and_read(const char *path, bool create, long wait_ms, edit_lock &lock, file_text &text,
                  quillet_edit_report *report) noexcept
{
    const int wait = static_cast<int>(std::clamp<long>(wait_ms, 0, INT_MAX));
    if (const int error = lock.take(path, wait); error != 0) {
        if (error == EISDIR || error == EINVAL) {
            edit_verdict verdict;
            verdict.refusal = edit_refusal::not_regular;
            return refused(report, verdict);
        }
        errno = error;
        return failed_at(report, QUILLET_STEP_LOCK);
    }
    // O_NONBLOCK: a FIFO in the file's place cannot hold the open up.
    unique_fd fd(open_above_stdio(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd && errno == ENOENT && create)
        return 0;
    struct stat status;
    if (!fd || ::fstat(fd.get(), &status) != 0)
        return failed_at(report, QUILLET_STEP_READ);
    if (!S_ISREG(status.st_mode)) {
        edit_verdict verdict;
        verdict.refusal = edit_refusal::not_regular;
        return refused(report, verdict);
    }
    if (::fcntl(fd.get(), F_SETFL, 0) != 0 || !read_whole(fd.get(), status, text))
        return failed_at(report, QUILLET_STEP_READ);
    return 0;
}

int write_spliced(const char *path, const spliced_text &edit, quillet_edit_report *report) noexcept
{
    if (write_whole_file(path, put_spliced, &edit) != 0)
        return failed_at(report, QUILLET_STEP_WRITE);
    return 0;
}

struct list_free {
    void operator()(conf_entry *list) const noexcept { ::free_conf(list); }
};
using list_ptr = std::unique_ptr<conf_entry, list_free>;

// The text with splices made, as a new block. False with ENOMEM.
bool spliced(const file_text &from, const text_splice *splices, std::size_t count, file_text &to) noexcept
{
    std::size_t size = from.size;
    for (std::size_t i = 0; i < count; ++i) {
        size -= splices[i].to - splices[i].from;
        for (std::size_t p = 0; p < splices[i].count; ++p)
            size += splices[i].parts[p].size();
    }
    to.bytes.reset(static_cast<char *>(allocate(size + 1)));
    if (!to.bytes)
        return false;
    to.size = 0;
    const auto put = [&](std::string_view part) {
        if (!part.empty())
            std::memcpy(to.bytes.get() + to.size, part.data(), part.size());
        to.size += part.size();
    };
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        put({from.bytes.get() + kept, splices[i].from - kept});
        for (std::size_t p = 0; p < splices[i].count; ++p)
            put(splices[i].parts[p]);
        kept = splices[i].to;
    }
    put({from.bytes.get() + kept, from.size - kept});
    return true;
}

// Makes one edit of a key on text, in its place: set where value, else
// unset. 0, 1 refused, -1 with ENOMEM.
int edit_one(file_text &text, const char *key, const char *value, edit_verdict &verdict) noexcept
{
    grown_array<text_splice> splices;
    int got;
    if (value) {
        text_splice one;
        got = set_in_text(text.view(), key, value, false, one, verdict);
        if (got == 0 && verdict.refusal == edit_refusal::none && !splices.push_back(one))
            got = -1;
    } else {
        got = unset_in_text(text.view(), key, splices, verdict);
    }
    if (got != 0)
        return -1;
    if (verdict.refusal != edit_refusal::none)
        return 1;
    if (splices.empty())
        return 0;
    file_text edited;
    if (!spliced(text, splices.begin(), splices.size(), edited))
        return -1;
    text = std::move(edited);
    return 0;
}

// Edits text from the list old that the reader makes of it to the list
// now: each key whose first value now differs is set, each key now adds is
// set at the end in the order of now, each key now lacks is unset.
// *entry is the entry of now (or of old, for an unset) that a refusal
// concerns. 0, 1 refused, -1 with ENOMEM.
int edit_to(file_text &text, const conf_entry *old, const conf_entry *now, edit_verdict &verdict,
            std::size_t *entry) noexcept
{
    list_keys old_keys(old), now_keys(now);
    if (!old_keys.ready() || !now_keys.ready())
        return -1;
    old_keys.index_all();
    now_keys.index_all();
    for (std::size_t at = 0; at < now_keys.size(); ++at) {
        if (!now_keys.is_first(at))
            continue;
        const conf_entry *before = old_keys.first_with(now[at].key);
        if (before && std::strcmp(before->value, now[at].value) == 0)
            continue;
        *entry = at;
        if (const int got = edit_one(text, now[at].key, now[at].value, verdict); got != 0)
            return got;
    }
    for (std::size_t at = 0; at < old_keys.size(); ++at) {
        if (!old_keys.is_first(at) || now_keys.first_with(old[at].key))
            continue;
        *entry = at;
        if (const int got = edit_one(text, old[at].key, nullptr, verdict); got != 0)
            return got;
    }
    return 0;
}

} // namespace

// What a quillet_lock pointer points to; the public type stays incomplete.
struct taken_lock {
    edit_lock lock;
};

} // namespace quillet

extern "C" {

quillet_lock *quillet_lock_take(const char *path, int create, long wait_ms)
{
    const quillet::cancellation_off no_cancel;
    {
        // A missing file is made empty where create is set; what is no
        // regular file is refused before any lock is made for it.
        quillet::unique_fd fd(quillet::open_above_stdio(
            path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | (create ? O_CREAT : 0), 0666));
        struct stat status;
        if (!fd || ::fstat(fd.get(), &status) != 0)
            return nullptr;
        if (!S_ISREG(status.st_mode)) {
            errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
            return nullptr;
        }
    }
    quillet::malloc_ptr<void> memory(quillet::allocate(sizeof(quillet::taken_lock)));
    if (!memory)
        return nullptr;
    auto *taken = new (memory.get()) quillet::taken_lock;
    const int wait = static_cast<int>(std::clamp<long>(wait_ms, 0, INT_MAX));
    if (const int error = taken->lock.take(path, wait); error != 0) {
        taken->~taken_lock();
        errno = error;
        return nullptr;
    }
    (void)memory.release();
    return reinterpret_cast<quillet_lock *>(taken);
}

int quillet_lock_fd(const quillet_lock *lock)
{
    return reinterpret_cast<const quillet::taken_lock *>(lock)->lock.fd();
}

void quillet_lock_release(quillet_lock *lock)
{
    if (!lock)
        return;
    const quillet::errno_guard keep;
    reinterpret_cast<quillet::taken_lock *>(lock)->~taken_lock();
    std::free(lock);
}

const char *quillet_refusal_clause(int refusal)
{
    return quillet::edit_refusal_clause(static_cast<quillet::edit_refusal>(refusal));
}

int quillet_update(const char *path, quillet_update_fn fn, void *context, long wait_ms,
                   quillet_edit_report *report, size_t *entry)
{
    *report = quillet_edit_report{};
    *entry = 0;
    const quillet::cancellation_off no_cancel;
    quillet::edit_lock lock;
    quillet::file_text text;
    if (const int got = quillet::lock_and_read(path, true, wait_ms, lock, text, report); got != 0)
        return got;
    const quillet::list_ptr old(quillet::parse_settings(text.view()));
    conf_entry *raw = quillet::parse_settings(text.view());
    if (!old || !raw) {
        ::free_conf(raw);
        return quillet::failed_at(report, QUILLET_STEP_READ);
    }
    const int edited = fn(&raw, context);
    const quillet::list_ptr now(raw);
    if (edited != 0)
        return quillet::failed_at(report, QUILLET_STEP_EDIT);
    quillet::edit_verdict verdict;
    const int got = quillet::edit_to(text, old.get(), now.get(), verdict, entry);
    if (got < 0)
        return quillet::failed_at(report, QUILLET_STEP_READ);
    if (got > 0)
        return quillet::refused(report, verdict);
    const quillet::text_splice none{text.size, text.size, {}, 0};
    return quillet::write_spliced(path, {text.view(), &none, 1}, report);
}


int quillet_set(const char *path, const char *key, const char *value, unsigned flags,
                long wait_ms, quillet_edit_report *report)
{
    *report = quillet_edit_report{};
    const quillet::cancellation_off no_cancel;
    quillet::edit_lock lock;
    quillet::file_text text;
    if (const int got = quillet::lock_and_read(path, true, wait_ms, lock, text, report); got != 0)
        return got;
    quillet::text_splice splice;
    quillet::edit_verdict verdict;
    if (quillet::set_in_text(text.view(), key, value, (flags & QUILLET_SET_ADD_ANYWAY) != 0, splice,
                             verdict) != 0)
        return quillet::failed_at(report, QUILLET_STEP_READ);
    if (verdict.refusal != quillet::edit_refusal::none)
        return quillet::refused(report, verdict);
    return quillet::write_spliced(path, {text.view(), &splice, 1}, report);
}

int quillet_unset(const char *path, const char *key, long wait_ms, quillet_edit_report *report)
{
    *report = quillet_edit_report{};
    const quillet::cancellation_off no_cancel;
    quillet::edit_lock lock;
    quillet::file_text text;
    if (const int got = quillet::lock_and_read(path, false, wait_ms, lock, text, report); got != 0)
        return got;
    quillet::grown_array<quillet::text_splice> removed;
    quillet::edit_verdict verdict;
    if (quillet::unset_in_text(text.view(), key, removed, verdict) != 0)
        return quillet::failed_at(report, QUILLET_STEP_READ);
    if (verdict.refusal != quillet::edit_refusal::none)
        return quillet::refused(report, verdict);
    report->removed = removed.size();
    // A key that is not set is already as asked: the file stays untouched.
    if (removed.empty())
        return 0;
    return quillet::write_spliced(path, {text.view(), removed.begin(), removed.size()}, report);
}

} // extern "C"
