/*
 * quillet_extra.h - what Quillet offers beyond quillet.h: a check of what
 * the reader makes of a text or a list, the edit of one key that keeps
 * every other byte of a file, the first of equal keys of a list or paths
 * of a monitor in linear time, and a waiter for changes of files.
 *
 * The comments of this header are the manual of libQuilletExtra.so.0:
 * quillet_extra(3) is made from them. Each function's comment says which of
 * its pointer arguments may be null; a null where it does not is outside
 * the contract. The library needs no libQuillet.so.0, and the two may be
 * used in one program.
 *
 * Rules that hold for every function below:
 *
 *  - Strings are null-terminated byte strings, and paths compare byte for
 *    byte, as in quillet.h: "./a" and "a" are two paths.
 *  - Every object and array the library returns comes from malloc(): the
 *    caller releases a waiter with quillet_waiter_free() and an array of
 *    changes with free(). The library keeps no pointer that the caller gave
 *    it: a waiter holds copies of its paths.
 *  - The library keeps no state of its own and starts no thread. One object
 *    must not be used from two threads at once, with the one exception each
 *    function that allows it names.
 *  - Functions that fail return -1 or null and set errno; one that runs out
 *    of memory sets ENOMEM and leaves its object as it was.
 *  - Every descriptor the library opens is close-on-exec from the moment it
 *    exists and numbered 3 or above, so that neither a launched program nor
 *    a write of the caller to a standard stream reaches it.
 */
#ifndef QUILLET_EXTRA_H
#define QUILLET_EXTRA_H

#include "quillet.h"

#include <stddef.h>
#include <sys/stat.h>

#define QUILLET_EXTRA_VERSION_MAJOR 0
#define QUILLET_EXTRA_VERSION_MINOR 1
#define QUILLET_EXTRA_VERSION_PATCH 0
#define QUILLET_EXTRA_VERSION_STRING "0.1.0"

#if defined(__GNUC__)
#define QUILLET_EXTRA_API __attribute__((visibility("default")))
#else
#define QUILLET_EXTRA_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Reading back
 *
 * What read_conf() makes of a text, told before it is read or written: the
 * reasons why a text, an entry or a file would not read back as written,
 * each worded once, and the tests that find them. A reason's clause
 * follows its subject in a sentence: "the key" and "holds a quote
 * character, which the reader removes".
 * ------------------------------------------------------------------------ */

typedef enum quillet_unkept {
    QUILLET_KEPT = 0,              /* reads back as written */
    QUILLET_UNKEPT_EMPTY_KEY = 1,  /* of a key */
    QUILLET_UNKEPT_EQUALS_IN_KEY = 2,
    QUILLET_UNKEPT_HASH_STARTS_KEY = 3,
    QUILLET_UNKEPT_QUOTE = 4,      /* of a key or a value */
    QUILLET_UNKEPT_CARRIAGE_RETURN = 5,
    QUILLET_UNKEPT_LINE_FEED = 6,
    QUILLET_UNKEPT_EDGE_SPACE = 7,
    QUILLET_UNKEPT_EDGE_TAB = 8,   /* kept, where a writer may mean it stripped */
    QUILLET_UNKEPT_SPACES_IN_QUOTES = 9, /* of a value between quotes */
    QUILLET_UNKEPT_NUL_BYTE = 10,  /* of a value in a file */
    QUILLET_UNKEPT_TOO_LONG = 11,  /* of an entry: subject "the key" */
    QUILLET_UNKEPT_REPEATED_KEY = 12, /* of an entry of a list */
    QUILLET_UNKEPT_BYTE_ORDER_MARK = 13 /* of a file */
} quillet_unkept;

/* The clause that tells reason after its subject, a text of the library's
 * own; null for QUILLET_KEPT and for a number that is no reason. */
QUILLET_EXTRA_API const char *quillet_unkept_clause(int reason);

/* The read-back test of a list, which a writer asks before write_conf():
 * whether every entry, written as write_conf() writes it, reads back as the
 * same entry in the same place. Returns QUILLET_KEPT, or the reason for the
 * first entry that would not (*entry its index, *in_value 1 where the
 * reason is of its value, else 0): an empty key, '=' or a leading '#' in
 * the key, a text that preproc() would change (a quote, a carriage return,
 * a line feed, a space at an edge), a key and value together longer than
 * the 1022 bytes of one line, or the key of an earlier entry, which no
 * lookup reaches. -1 with errno ENOMEM. A null list is empty. entry and
 * in_value must not be null. */
QUILLET_EXTRA_API int quillet_list_unkept(const conf_entry *list, size_t *entry, int *in_value);

/* Where the reading of the size bytes at text ends before their end: 1 with
 * *line (from 1) and *column (0 at the start of the line; else the byte of
 * the line, from 0, where the piece that ends it starts, in a line longer
 * than the 1023 bytes the reader takes at once) of the piece that holds no
 * '='; 0, with both 0, where the reader reads to the end. */
QUILLET_EXTRA_API int quillet_reading_end(const char *text, size_t size, size_t *line,
                                          size_t *column);

/* What quillet_check_text() finds. */
typedef enum quillet_finding_kind {
    QUILLET_FOUND_UNKEPT = 1,        /* unkept says why; of an entry, or the file's start */
    QUILLET_FOUND_SET_AGAIN = 2,     /* the entry's key was set at first_line, which counts */
    QUILLET_FOUND_CUT = 3,           /* the line passes the 1023 bytes the reader takes at once */
    QUILLET_FOUND_READING_ENDS = 4,  /* the piece holds no '=' and ends the reading */
    QUILLET_FOUND_NOT_READ = 5       /* a line after the end of the reading, at first_line */
} quillet_finding_kind;

typedef struct quillet_finding {
    int kind;              /* quillet_finding_kind */
    int unkept;            /* of QUILLET_FOUND_UNKEPT: the quillet_unkept reason */
    int in_value;          /* of QUILLET_FOUND_UNKEPT: 1 where it is of the value */
    size_t line;           /* from 1 */
    size_t column;         /* 0, or the byte of a cut line where the piece starts */
    size_t first_line;     /* of _SET_AGAIN and _NOT_READ */
    const char *bytes;     /* the piece's or the line's bytes, its line feed left */
    size_t size;           /* out: a view of the caller's text */
    const char *key;       /* of an entry: the raw texts before and after its */
    size_t key_size;       /* first '=', as the reader cleans them (views of */
    const char *value;     /* the caller's text) */
    size_t value_size;
} quillet_finding;

/* Returns 0 to go on, anything else to end the check. */
typedef int (*quillet_finding_fn)(const quillet_finding *finding, void *context);

/* Reads the size bytes at text as read_conf() does and calls fn(finding,
 * context) for each place that does not read as its author would expect,
 * in the order of the text, an entry's reasons one after the other: a
 * UTF-8 byte order mark at the start; a line cut into pieces; in an entry,
 * a carriage return inside the key or the value (not the one of a CRLF
 * line end), a quote character in the key or inside the value (a pair
 * around the whole value is fine), spaces inside a value's quotes, a tab at
 * an edge of what the reader keeps, a NUL byte, a key set by an earlier
 * line; the piece that ends the reading before the end of the text, and
 * each line after it. Returns the number of findings (0: the text reads as
 * written), or -1 with ENOMEM. The texts a finding views are the caller's;
 * the check keeps a record of each entry's key while it runs. */
QUILLET_EXTRA_API long quillet_check_text(const char *text, size_t size, quillet_finding_fn fn,
                                          void *context);

/* ------------------------------------------------------------------------
 * Editing one key
 *
 * quillet_set() and quillet_unset() change one key of a settings file as
 * set_conf() would change the list that read_conf() makes of it, and keep
 * every other byte: comments, empty lines, quotes, line ends and the lines
 * after the end of the reading. Each takes the editors' lock of the file
 * (".NAME.lock" beside it, which only those who may write the file can
 * open; quillet(1) gives the protocol) from before it reads the file to
 * after it has replaced it, waiting at most wait_ms milliseconds for
 * another editor (0: not at all), and writes the new text as write_conf()
 * does: a new file beside the old one, flushed and renamed over it. An edit
 * holds the file's text in memory once, and no copy of the new text.
 *
 * Both return 0 when the file is as asked (edited, or already so), 1 when
 * the edit is refused (report->refusal says why; the file is left as it
 * was), and -1 with errno when a step failed (report->failed_step names it:
 * the lock, with ETIMEDOUT where the wait ran out and EPERM for a lock file
 * of a user who may not edit the file; the read; or the write). report
 * must not be null; its piece, where set, is the caller's to free(). Both
 * are no cancellation points.
 * ------------------------------------------------------------------------ */

typedef enum quillet_edit_refusal {
    QUILLET_EDITED = 0,
    QUILLET_REFUSED_VALUE = 1,         /* the value would not read back: unkept says why */
    QUILLET_REFUSED_KEY = 2,           /* a new key would not read back: unkept says why */
    QUILLET_REFUSED_READING_ENDS = 3,  /* the reading ends at line, before the end (piece) */
    QUILLET_REFUSED_TOO_LONG = 4,      /* the key's line would pass the 1023 bytes of a piece */
    QUILLET_REFUSED_CUT_LINE = 5,      /* line is cut, and a value of another length moves the cut */
    QUILLET_REFUSED_ENDS_INSIDE_LINE = 6, /* the reading ends inside the cut line */
    QUILLET_REFUSED_WOULD_LOSE_ENTRY = 7, /* line holds another entry, or the end of the reading */
    QUILLET_REFUSED_NOT_REGULAR = 8    /* the path names no regular file */
} quillet_edit_refusal;

typedef enum quillet_edit_step {
    QUILLET_STEP_LOCK = 1,
    QUILLET_STEP_READ = 2,
    QUILLET_STEP_WRITE = 3,
    QUILLET_STEP_EDIT = 4 /* quillet_update(): the caller's function cancelled it */
} quillet_edit_step;

typedef struct quillet_edit_report {
    int refusal;        /* quillet_edit_refusal */
    int unkept;         /* of QUILLET_REFUSED_VALUE and _KEY: the quillet_unkept reason */
    size_t line;        /* the line a refusal names, from 1; else 0 */
    char *piece;        /* of QUILLET_REFUSED_READING_ENDS: the bytes of the piece */
    size_t piece_size;  /* that ends the reading, its line feed left out; else null */
    int failed_step;    /* of -1: quillet_edit_step */
    size_t removed;     /* of quillet_unset(): the lines removed */
} quillet_edit_report;

/* The editors' lock of a file, held from quillet_lock_take() to
 * quillet_lock_release(), for a program that edits the file by other means
 * and takes turns with quillet_set(), quillet_unset() and quillet_update(). */
typedef struct quillet_lock quillet_lock;

/* Takes the editors' lock of the file at path, which is made empty (0666
 * less the umask) where it is missing and create is not 0, waiting at most
 * wait_ms milliseconds for whoever holds it. Returns the lock, which the
 * caller releases with quillet_lock_release(), or null with errno: EISDIR
 * for a directory, EINVAL for another file that is not regular (a FIFO, a
 * device), ETIMEDOUT where the wait ran out, EPERM for a lock file of a
 * user who may not edit the file, the errors of open(), ENOMEM. */
QUILLET_EXTRA_API quillet_lock *quillet_lock_take(const char *path, int create, long wait_ms);

/* The descriptor that holds the lock: close-on-exec, 3 or above, the
 * lock's until it is released. */
QUILLET_EXTRA_API int quillet_lock_fd(const quillet_lock *lock);

/* Releases the lock (its lock file is removed) and frees it; a null lock
 * does nothing. errno is kept. */
QUILLET_EXTRA_API void quillet_lock_release(quillet_lock *lock);

/* The clause that tells refusal after the subject "the entry" ("would make
 * a line longer than the 1023 bytes the reader takes at once"), a text of
 * the library's own; null for QUILLET_EDITED, for QUILLET_REFUSED_VALUE and
 * _KEY, whose reason quillet_unkept_clause() tells, and for a number that
 * is no refusal. */
QUILLET_EXTRA_API const char *quillet_refusal_clause(int refusal);

/* A flag of quillet_set(): where the reading ends before the end of the
 * file, add the new line above the piece that ends it. */
#define QUILLET_SET_ADD_ANYWAY 1u

/* Sets key to value in the file at path, which is made where it is
 * missing. Where an entry of key is read, only the bytes of its value
 * change, on the line that the reader takes for the first one: between the
 * spaces around it, and inside its quotes where a pair of the same quote
 * character stands around it. Where none is, a line "KEY = VALUE" goes at
 * the end of the file, ending as its first line ends ("KEY=VALUE" where the
 * entry before it is written so, or where only that fits); where the
 * reading ends before the file does, that is refused unless flags holds
 * QUILLET_SET_ADD_ANYWAY, and the line then goes above the piece that ends
 * the reading. Refused where value, or a new key, would not read back as
 * given, or where the edited line would be cut into other pieces. */
QUILLET_EXTRA_API int quillet_set(const char *path, const char *key, const char *value,
                                  unsigned flags, long wait_ms, quillet_edit_report *report);

/* Removes from the file at path every line that holds an entry the reader
 * reads with key (report->removed counts them); a key that is not set
 * leaves the file untouched. The lines after the end of the reading are
 * not read, and stay. Refused where such a line also holds another entry
 * or the end of the reading, whose removal would lose or move them. */
QUILLET_EXTRA_API int quillet_unset(const char *path, const char *key, long wait_ms,
                                    quillet_edit_report *report);

/* The function that quillet_update() calls with the list the reader makes
 * of the file: it may change the list at *list with set_conf() (or replace
 * it by another list, which the library then frees), and returns 0 to have
 * the file edited so, or -1 to leave it as it was. */
typedef int (*quillet_update_fn)(conf_entry **list, void *context);

/* Edits the file at path to the list that fn(&list, context) leaves, under
 * the lock from the read to the replacement, in one replacement: each key
 * whose first value fn changed is set as quillet_set() sets it, each key it
 * added is added at the end in the order of the list, and each key it took
 * out is unset, every other byte of the file kept. What get_conf() finds
 * decides: a new order of the entries, or a change of a later entry of a
 * key than its first, is not written. A missing file is an
 * empty list, and is made. Returns as quillet_set() does; a refusal sets
 * *entry to the index, in the list fn left (in the file's list for a key
 * taken out), of the entry it concerns; -1 with failed_step
 * QUILLET_STEP_EDIT where fn returned -1, errno as fn left it. entry must
 * not be null. */
QUILLET_EXTRA_API int quillet_update(const char *path, quillet_update_fn fn, void *context,
                                     long wait_ms, quillet_edit_report *report, size_t *entry);

/* ------------------------------------------------------------------------
 * The first of equal texts
 *
 * Of the entries of a list that hold one key, the first is the one that
 * counts: get_conf() and set_conf() find it, and the reader's list holds
 * the later ones too. Of the entries of a monitor that hold one path, the
 * first is the one that check_events() tests. These functions keep or find
 * the first ones of many texts at once, in time linear in the texts, where
 * one lookup per text from the first entry on grows with their number
 * squared. The memory they hold while they run is at most 24 bytes per
 * text.
 * ------------------------------------------------------------------------ */

/* Removes from list each entry whose key an earlier entry holds, freeing
 * its key and value: each key is then held once, by the entry that
 * get_conf() finds in list as it was, and the entries kept stay in their
 * order, the terminator after them. The array keeps its size; the list is
 * freed with free_conf() and changed with set_conf() as before. Returns the
 * number of entries removed, or -1 with errno ENOMEM, the list as it was.
 * A null list is empty. */
QUILLET_EXTRA_API long quillet_list_keep_first(conf_entry *list);

/* Watches each of the count paths at paths as monitor_file() would, one
 * after the other: a path that an entry of m or an earlier path holds is
 * passed over, and every other one is appended with a fresh status
 * snapshot (one stat()). The array grows at most once, to room for every
 * path. Returns 0, or -1 with errno EINVAL for a null path, stat()'s errno,
 * ENOMEM, or EOVERFLOW past INT_MAX entries; *failed is then the index of
 * that path in paths (else 0), and m holds the entries it held before the
 * call, and nothing more. Where memory for its index of paths runs out,
 * the earlier paths are searched one by one instead: slower, the same
 * result. paths may be null where count is 0; neither m nor failed may be
 * null. */
QUILLET_EXTRA_API int quillet_monitor_files(monitor *m, const char *const *paths, size_t count,
                                            size_t *failed);

/* Writes to slots, in slot order, the slot of each entry of m whose path no
 * earlier entry holds (the entries that check_events() and has_changes()
 * test) and returns their number. slots must have room for m->count slots;
 * it may be null where m->count is 0. It never fails: where memory for its
 * index of paths runs out, earlier entries are searched one by one
 * instead. errno is kept. m must not be null. */
QUILLET_EXTRA_API int quillet_monitor_first_slots(const monitor *m, int *slots);

/* ------------------------------------------------------------------------
 * Waiting for changes
 *
 * A waiter watches a set of paths and sleeps until one of them changes. A
 * path changed when stat() (links followed) gives another modification
 * time, to the nanosecond, another size, inode or device than when the
 * waiter last looked, so that a file rewritten within one second, or
 * replaced by another of the same time, changed too; when stat() fails
 * where it did not (the path is removed, or cannot be read); and when it
 * succeeds again after failing.
 *
 * The waiter keeps its watches between waits: inotify(7) watches of each
 * path's directory (the path's own entry, its writes closed, its
 * attributes, its creation, removal or rename), of a watched directory
 * itself, and of the file a watched link leads to. A change is looked for
 * only where an event says one may have happened: a wait on files that do
 * not change does not wake, whatever their number. Where inotify cannot be
 * had (no instance or watch left, a directory on a file system that may
 * send no events for changes made elsewhere: NFS, SMB, FUSE, /proc...), the
 * waiter polls every path once per poll interval from then on, and
 * quillet_waiter_why_polling() says why.
 *
 * A change made after quillet_waiter_add() returned is never missed: the
 * next wait reports it. Several changes of one path between two waits are
 * reported once, with the path's last state stored.
 * ------------------------------------------------------------------------ */

typedef struct quillet_waiter quillet_waiter;

typedef enum quillet_change_kind {
    QUILLET_CHANGE_MODIFIED = 0,  /* stat() gives another status, or succeeds again */
    QUILLET_CHANGE_REMOVED = 1,   /* stat() fails with ENOENT or ENOTDIR */
    QUILLET_CHANGE_UNREADABLE = 2 /* stat() fails otherwise: EACCES, ELOOP... */
} quillet_change_kind;

typedef struct quillet_change {
    const char *path;         /* the watched path, in the array's own block */
    quillet_change_kind kind;
    int error;                /* stat()'s errno; 0 for QUILLET_CHANGE_MODIFIED */
} quillet_change;

/* A new waiter without paths, which polls every poll_interval_ms
 * milliseconds where inotify cannot be had. Returns null with errno EINVAL
 * for an interval below 1, ENOMEM, or the error of eventfd(). Where inotify
 * cannot be started the waiter polls from the start. */
QUILLET_EXTRA_API quillet_waiter *quillet_waiter_new(long poll_interval_ms);

/* Releases the waiter, its watches and its descriptors. A null w does
 * nothing. No wait may run, and no quillet_waiter_stop() may come, after. */
QUILLET_EXTRA_API void quillet_waiter_free(quillet_waiter *w);

/* Watches path from its status now (one lstat(), and a stat() where it is a
 * link or a directory): its watches are made first, then the status taken,
 * so a change made at any time after the call is seen. A path watched
 * already is kept as it is and gives 0. Returns 0, or -1 with stat()'s
 * errno (nothing is added: a path whose status cannot be read cannot be
 * watched) or ENOMEM. A watch that inotify refuses is no failure: the
 * waiter then polls. The cost does not grow with the number of paths
 * watched already. */
QUILLET_EXTRA_API int quillet_waiter_add(quillet_waiter *w, const char *path);

/* Watches each of the count paths as quillet_waiter_add() does, in order,
 * for a caller that has them all at once: faster, as the waiter's tables
 * grow once for them all and each path's lookups start while the one
 * before is read. Returns 0, or -1 with the errno that quillet_waiter_add()
 * gives for the first path that fails; the paths before it stay watched.
 * Where added is not null, *added is the number of paths before the one
 * that failed (paths[*added] failed), or count. */
QUILLET_EXTRA_API int quillet_waiter_add_all(quillet_waiter *w, const char *const *paths,
                                             size_t count, size_t *added);

/* Watches the path of each of m's entries, in slot order, as
 * quillet_waiter_add_since() does with the status that m holds of it (its
 * snapshot), as fast as quillet_waiter_add_all(): the next wait reports
 * each path whose status now differs from its snapshot. Paths watched
 * already are kept as they are. Returns 0, or -1 with ENOMEM; the entries
 * before the one that failed stay watched, and where added is not null
 * *added is their number. */
QUILLET_EXTRA_API int quillet_waiter_add_monitor(quillet_waiter *w, const monitor *m,
                                                 size_t *added);

/* Watches path as if *seen had been its status when the waiter last looked
 * at it, for a caller that holds the status of an earlier look (a monitor
 * entry's snapshot): the next wait looks at path at once, and reports it
 * where its status now differs by the rule above or cannot be read. The
 * path is watched also where stat() fails now. Returns 0, also for a path
 * watched already (kept as it is), or -1 with ENOMEM. */
QUILLET_EXTRA_API int quillet_waiter_add_since(quillet_waiter *w, const char *path,
                                               const struct stat *seen);

/* Watched or not, path is not watched after; a change of it that no wait
 * has reported yet is dropped. */
QUILLET_EXTRA_API void quillet_waiter_remove(quillet_waiter *w, const char *path);

/* Waits until a watched path changed, for at most timeout_ms milliseconds
 * (-1: no limit; 0: only what is known at once), or until
 * quillet_waiter_stop() ends it. A signal handler that runs meanwhile does
 * not end the wait. Returns 0 when it found changes or the time is up, 1
 * when a stop ended it (no changes then), and -1 with errno on a failure of
 * ppoll() or read(), or ENOMEM, the changes found being kept for the next
 * wait.
 *
 * On 0 and 1, *changes is an array of *count changes, in the order in which
 * the paths were added (a path added in place of a removed one may take
 * its place), each path once, null when *count is 0. The array and its
 * paths are one block, which the caller releases with free(). Each change
 * found is stored: the next wait reports a path only when it changes again.
 * changes and count must not be null. */
QUILLET_EXTRA_API int quillet_waiter_wait(quillet_waiter *w, long timeout_ms,
                                          quillet_change **changes, size_t *count);

/* Ends the wait that runs in another thread at once, or, when none runs,
 * the next wait. Several stops before a wait end that one wait. The one
 * function that another thread may call while the waiter is in use; it is
 * async-signal-safe, so a signal handler may call it, and it keeps errno. */
QUILLET_EXTRA_API void quillet_waiter_stop(quillet_waiter *w);

/* Polls every poll_interval_ms milliseconds from the next wait on, where
 * the waiter polls. Returns 0, or -1 with EINVAL for an interval below 1. */
QUILLET_EXTRA_API int quillet_waiter_set_poll_interval(quillet_waiter *w, long poll_interval_ms);

/* Null while the waiter uses inotify; else why it polls, a text that the
 * waiter owns and keeps until it is freed. */
QUILLET_EXTRA_API const char *quillet_waiter_why_polling(const quillet_waiter *w);

#ifdef __cplusplus
}
#endif

#endif /* QUILLET_EXTRA_H */
