/*
 * quillet.h - configuration files, script launching and file polling for Linux.
 *
 * The comments of this header are the library's manual: quillet(3) is made
 * from them. Each function's comment says which of its pointer arguments may
 * be null; a null where it does not is outside the contract.
 *
 * Rules that hold for every function below:
 *
 *  - Strings are null-terminated byte strings. No locale, no multibyte
 *    decoding: keys and paths compare byte for byte (no case folding, no
 *    trimming, no resolution of paths), and the only special bytes are those
 *    each function names (the space is byte 32 alone, never a tab).
 *  - Every string, list and record the library returns comes from malloc();
 *    the caller releases strings with free(), a configuration list with
 *    free_conf() and a monitor with destroy_monitor(); the library has no
 *    release function for strings. No function returns a pointer into the
 *    caller's data except nonl(), which returns its argument, and
 *    set_conf(), which returns the caller's list.
 *  - The library keeps no state and no pointer that the caller gave it: lists
 *    and monitors hold copies. Nothing runs in the background. Separate
 *    objects are independent; one object must not be used from two threads
 *    at once. Every function may be called from any thread of a
 *    multithreaded program.
 *  - Functions that run out of memory say so with errno ENOMEM and a null
 *    result (-1 from monitor_file() and writeData(), 0 from readData(),
 *    -ENOMEM from execScript()), and leave the object they were given as
 *    it was.
 *  - The execScript, readData and writeData families start a program in a
 *    child process. The program shares the caller's standard streams,
 *    environment and current directory and inherits every descriptor not
 *    marked close-on-exec. The child writes one trace line to descriptor 2
 *    before the start, and an error line ("<text>: <text>\n", the system's
 *    message for errno, twice) when the start fails, but only where
 *    descriptor 2 is open and not close-on-exec: a standard error that the
 *    program would inherit. A descriptor 2 that is closed or a pipe whose
 *    reader has gone stops no launch: SIGPIPE is ignored for those writes
 *    and put back as the caller had it, with none left pending, before the
 *    program starts. The library itself never writes anything else, and
 *    never to descriptors 0 to 2.
 *  - Every descriptor the library opens (a file, a pipe end) is close-on-exec
 *    in the caller from the moment it exists, is moved to 3 or above when
 *    the caller has closed a standard stream, and is closed before the call
 *    returns. So no launch of another thread ever writes its trace line into
 *    it, not even while it is numbered 2.
 *  - No function uses more than 4 KiB of the calling thread's stack. The
 *    library is bound when it is loaded, so no lazy binding runs inside a
 *    call; a caller's own lazy binding of its first call to a function (the
 *    dynamic linker saving the processor's registers on that stack) is the
 *    caller's, and is not counted.
 *  - read_conf(), write_conf() and the launch families are no cancellation
 *    points: cancellation of the calling thread is disabled from their entry
 *    to their return, callbacks included, so a pending cancellation acts at
 *    the thread's next cancellation point after the call, which leaves no
 *    descriptor, child or file behind.
 */
#ifndef QUILLET_H
#define QUILLET_H

#include <sys/stat.h>

#define QUILLET_VERSION_MAJOR 0
#define QUILLET_VERSION_MINOR 1
#define QUILLET_VERSION_PATCH 0
#define QUILLET_VERSION_STRING "0.1.0"

#if defined(__GNUC__)
#define QUILLET_API __attribute__((visibility("default")))
#else
#define QUILLET_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------
 * Text cleaning
 *
 * "Line end" is the first carriage return (13) or line feed (10): it and
 * everything after it are cut off. "Space" is byte 32 only; tabs and other
 * white space are ordinary text. "Quote" is the double (34) or single (39)
 * quote; every one is removed, paired or not. The copying functions leave
 * their argument untouched and return a new string that the caller frees,
 * also when nothing was removed, or null with errno ENOMEM.
 * ------------------------------------------------------------------------ */

/* Cuts s at its line end, in place: "a\rb\nc" becomes "a". Returns s.
 * Allocates nothing. s must not be null. */
QUILLET_API char *nonl(char *s);

/* Returns a copy of s without any quote character: "it's" gives "its". Line
 * ends and spaces stay. s must not be null. */
QUILLET_API char *noquotes(const char *s);

/* Return a copy of s cut at its line end and without its trailing spaces
 * (rstrip), its leading spaces (lstrip) or both (strip). Quotes stay, and so
 * do tabs, also at either end. s must not be null. */
QUILLET_API char *rstrip(const char *s);
QUILLET_API char *lstrip(const char *s);
QUILLET_API char *strip(const char *s);

/* Returns a copy of s without quotes, cut at its line end, then without
 * trailing and leading spaces: what read_conf() makes of every key and value.
 * The quotes go first, so they protect nothing: preproc(" \" a \" ") is "a",
 * and a pair of quotes around spaces gives the empty string. s must not be
 * null. */
QUILLET_API char *preproc(const char *s);

/* ------------------------------------------------------------------------
 * Configuration list
 *
 * A conf list is an array of conf_entry ended by a terminator whose key and
 * value are both null; a null pointer is an empty list. Entries keep the
 * order in which they were added; keys need not be unique, and lookups and
 * replacements act on the first entry whose key matches exactly. The list
 * owns the array and every key and value text, each a separate allocation.
 * Callers may walk the array themselves.
 * ------------------------------------------------------------------------ */

typedef struct conf_entry {
    char *key;   /* owned by the list; null only in the terminator */
    char *value; /* owned by the list; null only in the terminator */
} conf_entry;

/* Returns a new copy of the value of the first entry whose key equals key, or
 * null when there is none. The walk ends at the first entry whose key or
 * value is null. The copy is the caller's to free and outlives the list.
 * Null with errno ENOMEM when the copy cannot be made: a caller who must tell
 * that from "not found" sets errno to 0 first. list may be null (an empty
 * list); key must not be. */
QUILLET_API char *get_conf(const conf_entry *list, const char *key);

/* Sets key to value in the list at *list (which may hold null): replaces the
 * value of the first entry whose key equals key, or appends a new entry at
 * the end. Both texts are copied exactly as given; nothing is cleaned. The
 * search ends at the first entry whose key is null. An append grows the
 * array by one entry and may move it: the new pointer is stored in *list and
 * returned, and every other copy of the old pointer is invalid. A
 * replacement frees the old value text, so a value pointer read from the
 * array before is invalid after it.
 * When memory runs out the list is left exactly as it was, its pointer is
 * returned unchanged and errno is ENOMEM. Cost: the search compares key
 * with every entry before the one it finds, and an append first compares
 * it with all of them and resizes the array, so a list built by n appends
 * costs n * n / 2 comparisons. *list may be null; list, key and value must
 * not be. */
QUILLET_API conf_entry *set_conf(conf_entry **list, const char *key,
                                 const char *value);

/* Frees every key and value up to the first entry whose key or value is
 * null, then the array. list may be null: nothing is done. */
QUILLET_API void free_conf(conf_entry *list);

/* ------------------------------------------------------------------------
 * Configuration file
 *
 * The file format, one "key = value" entry per line, is quillet.conf(5):
 * the one place where its rules are written out, with what survives a write
 * and a read back. read_conf() and write_conf() state their own limits.
 * ------------------------------------------------------------------------ */

/* Reads the file at path, or, when path is null or cannot be opened, the file
 * at fallback, into a new list that the caller frees with free_conf(). The
 * fallback is read only then: a file that opens but holds no entries gives
 * an empty list (the terminator alone), not null.
 * Returns null when fallback is null (errno is -22, the negated EINVAL, and
 * nothing is opened), when neither file opens (errno as the opening of the
 * fallback set it), or when memory runs out (errno ENOMEM; nothing is left
 * allocated). A directory counts as a file that cannot be opened (errno
 * EISDIR), so the fallback is tried. A read that fails after the open also
 * gives null, with its errno, never the entries read so far (a list cut
 * short and written back would lose the rest); a read interrupted by a
 * signal is resumed. FIFOs and character devices are read as files: a FIFO
 * with no writer blocks the call until one opens it, and the reader sets no
 * limit on the size, so a FIFO or device fed without end grows the list
 * until memory runs out.
 * path may be null; fallback must not be (see above). */
QUILLET_API conf_entry *read_conf(const char *path, const char *fallback);

/* Writes the list (null is empty) as the file at path, one "key = value\n"
 * line per entry up to the first entry whose key or value is null. An entry
 * whose line would pass 1023 bytes is written as "key=value\n" when that
 * fits in 1024 bytes (key and value together at most 1022 bytes); a longer
 * one fails the call (EOVERFLOW) before anything is created or opened. So
 * does a line feed in a key or a value (EINVAL), which would start a line
 * of its own that the reader takes for another setting.
 * Other texts are written as they are: read back, they lose their quotes
 * and edge spaces, and a carriage return cuts them.
 *
 * The path is followed one name at a time, as open() follows it for
 * writing: a symbolic link, also the last name, is followed where the
 * kernel's rules let open() follow it (a link stays a link, and the file
 * at the end of its chain is the one written; a dangling link's target is
 * created), and refused with EACCES where they do not: fs.protected_symlinks
 * (a link in a sticky directory that anyone may write, owned neither by the
 * caller nor by the directory's owner), fs.protected_regular and
 * fs.protected_fifos (another user's existing file in a sticky directory),
 * read from /proc/sys/fs when a rule applies (a setting that cannot be read
 * counts as on); ELOOP after 40 links. Nothing is created or changed then.
 * The file found is opened for writing, so one that the caller may not
 * write is refused as open() refuses it (EACCES, EROFS, ETXTBSY for a
 * program that runs), although a new file could take its place; the open
 * never waits on a file that took the name after it was checked (a FIFO
 * swapped in), while a FIFO that was checked waits for a reader, as open()
 * does. From then on every step works on that file and on its directory,
 * never on the path again: a name that another process swaps meanwhile can
 * make the call fail, but the text, owner, mode and attributes go where the
 * checks were made, and nothing is left anywhere. A path of PATH_MAX bytes
 * or more fails with ENAMETOOLONG, as open() fails.
 *
 * The file is replaced whole: the text goes to a new, unnamed file in the
 * target's directory, which is flushed to the disk, then given a name of
 * its own (".NAME.quillet-new0" to "-new7", NAME cut to 200 bytes, the
 * first that is free), at once renamed over the target and then closed,
 * and the directory is flushed. A failure or a full disk leaves the old
 * file byte for byte and nothing beside it; so does a crash or a kill,
 * except in the moment between that naming and the rename, which can leave
 * the complete new text under that name. On a file system without unnamed
 * files (overlayfs before Linux 6.6) the new file has its name from the
 * start, and a kill while it is written leaves a part of it. The writer
 * holds an flock() on its new file until the rename, which the kernel drops
 * when the writer dies, and never waits for that lock: after each
 * replacement the call removes each of its target's eight names that holds
 * a regular file it can open and lock, so what a dead writer left lives
 * until the next write of the same target, a file whose writer still works
 * is never touched, and the cost is the same whatever else the directory
 * holds. Once the eight names are taken, a new file is named
 * ".NAME.quillet-" and eight random letters, which a later write does not
 * look for. In a directory that the caller may write and search but not
 * read (0300), the new file is made all the same, but the directory cannot
 * be flushed: a crash soon after the call can bring the old text back,
 * whole. A reader sees the old text or the new one, never a part; of two
 * writers at once, one wins whole.
 * The new file keeps the old one's mode bits (07777), owner, group and
 * extended attributes, read from the old file itself, its ACL among them,
 * and none that it would inherit (from a default ACL of the directory); a
 * file that did not exist gets 0666 less the umask, and what the directory
 * gives a new file. An attribute that the caller cannot see is not kept: an
 * unprivileged caller sees no trusted.* names, so a file that holds them
 * is replaced without them; one removed from the old file while it is
 * copied is not kept either. Any other failure to give the new file the
 * old one's owner or attributes (ENOSPC, EIO, ENOMEM) fails the call, with
 * the old file untouched.
 * Where a new file cannot stand in for the old one, the old one is written
 * in place, through the descriptor that was checked:
 *  - a target that is not a regular file (a FIFO, a device, /dev/full);
 *  - a file with more than one hard link, so that every name sees the text;
 *  - a file whose owner, group or extended attributes the caller may not
 *    give the new file (fchown() or fsetxattr() refused with EPERM, EACCES
 *    or ENOTSUP, as fchown() is to an unprivileged caller for another's
 *    file, or a security.* attribute, which only a privileged caller sets);
 *  - a directory that refuses a new file or the rename (EACCES, EPERM,
 *    EROFS), as a read-only directory does, or that forbids removing a name
 *    (append-only or immutable: chattr +a, +i);
 *  - a file that is a mount point of its own, as a file bind-mounted into a
 *    container is (the rename fails with EBUSY).
 * An in-place write makes the whole text first and reserves its space in a
 * regular file (fallocate(); where the file system cannot, the part beyond
 * the old end is written first) before it changes a byte, so a full disk
 * fails the call with the old text whole. It then writes the text over the
 * old one from the start, cuts off what is left of the old one, and flushes
 * the file before it returns 0. A failure of the disk (EIO) after the
 * first byte, or a crash before the call returns, can leave the new text's
 * beginning over the old text, and the old text's end after the new text
 * where the new one is shorter; a reader that reads meanwhile can see the
 * same.
 * Writes go on after short writes and signals. SIGXFSZ is held in the
 * calling thread while the file is written, so that a write past the file
 * size limit fails with EFBIG instead of ending the caller; one that the
 * call caused is discarded, and one pending before stays.
 * Returns 0, or -1 with errno set: EOVERFLOW for an entry too long, EINVAL
 * for a line feed in a text or a null path, ENOMEM, or as the failing call
 * set it (ENOSPC for a full disk, EFBIG past the file size limit, EACCES,
 * ENOENT...). list may be null; path must not be (EINVAL). */
QUILLET_API int write_conf(const char *path, const conf_entry *list);

/* ------------------------------------------------------------------------
 * Script location
 * ------------------------------------------------------------------------ */

/* Returns a new path for the script name: the value of the first "scriptdir"
 * entry of list (or "./scripts/" when there is none; a null list has none),
 * then a slash, then name unchanged. The slash takes the place of the first
 * line feed of the directory text when it holds one (any text after that
 * line feed stays, before name), else it is appended, also after a slash
 * already there: "./scripts/" gives "./scripts//backup" for the name backup,
 * and an empty scriptdir "/backup". Nothing is trimmed or looked up on disk;
 * a relative result is resolved when the script is started. list and name
 * are only read; the setting is looked up anew on every call. The caller
 * frees the result. Null with errno ENOMEM when memory runs out; errno is
 * otherwise kept. list may be null; name must not be. */
QUILLET_API char *script_path(const conf_entry *list, const char *name);

/* ------------------------------------------------------------------------
 * Running a script
 *
 * Runs the program at path with zero to four arguments in a child process
 * and blocks the calling thread until it has ended. The program receives
 * path itself as argument 0, then the arguments, each whole (no shell); a
 * path without a slash is searched in PATH, as execlp() does, and one with
 * a slash is used as it is, relative to the current directory unless it
 * begins with one. It starts with the calling thread's signal mask, and with
 * default dispositions for the signals the caller catches. The texts are
 * only read; any of them may be null (-22, below). Before the start the
 * child writes its trace line to standard error, the texts joined by
 * blanks, unquoted, each byte below 0x20 and the byte 0x7f of a text written
 * as \xHH (two lower-case hex digits), so that a text cannot add a line of
 * its own: "a\nb" shows as a\x0ab, and every other byte as it is. The
 * program still receives its texts unchanged:
 *   execScript    "exec: PATH\n"
 *   execScript1   "exec: PATH A1\n"
 *   execScript2   "exed PATH A1 A2\n"
 *   execScript3   "exec PATH A1 A2 A3\n"
 *   execScript4   "exec: PATH A1 A2 A3 A4\n"
 * When the start fails, the child writes the error line, as in "No such
 * file or directory: No such file or directory\n" (the messages of the C
 * locale), and ends with errno as its exit status. Results:
 *   0    the program ended with status 0;
 *   -N   the program ended with status N (1 to 255), or could not be
 *        started and N is the errno of the start (-2 not found, -13
 *        not executable), after an error line on standard error;
 *   -(128 + N)  signal N ended the program, as a shell's $? shows
 *        128 + N: -137 for SIGKILL, -143 for SIGTERM;
 *   -22  path or an argument is null: nothing is started or written
 *        and errno is untouched;
 *   -E   no child could be created (-11 EAGAIN, -12 ENOMEM) or it
 *        could not be waited for (-10 ECHILD when SIGCHLD is ignored),
 *        with errno E.
 * These values overlap: a program ending with status 2 reads as not found,
 * one ending with 22 as a null argument, one ending with 137 as killed. errno is kept unless a -E is
 * returned. Only the call's own child is waited for, and a wait interrupted
 * by a signal is resumed. The child ends with _exit(), so neither the
 * caller's buffered output nor its exit handlers run there: the output is
 * never written twice, and a caller flushes it before the call to keep its
 * order. Safe in a multithreaded caller; the cost of a launch does not grow
 * with the caller's memory.
 * ------------------------------------------------------------------------ */

QUILLET_API int execScript(const char *path);
QUILLET_API int execScript1(const char *path, const char *arg1);
QUILLET_API int execScript2(const char *path, const char *arg1,
                            const char *arg2);
QUILLET_API int execScript3(const char *path, const char *arg1,
                            const char *arg2, const char *arg3);
QUILLET_API int execScript4(const char *path, const char *arg1,
                            const char *arg2, const char *arg3,
                            const char *arg4);

/* ------------------------------------------------------------------------
 * Data exchange over a pipe
 *
 * Runs the program at path joined to the caller by a pipe and blocks until
 * both the callback has returned and the program has ended. The program's
 * end of the pipe is named, in decimal, as the last argument of its command
 * line (path, arguments..., descriptor); it inherits both ends, which are
 * never its standard streams (3 or above, also when the caller has closed
 * one). In the caller both ends are close-on-exec, so that programs other
 * threads start meanwhile do not inherit them.
 * readData: the program writes, the data_reader reads.
 * writeData: the data_writer writes, the program reads. The callback runs in
 * the calling thread while the program runs, with the caller's end; the end
 * belongs to the call, so the callback must leave it open. The child's trace
 * line is the path alone, "PATH\n" (control bytes written as \xHH, as
 * above); a failed start writes it, then the error
 * line twice. Path and texts are only read, and may be null (below); the
 * callback must not be.
 *
 * The caller's copy of the program's end is closed as soon as the child has
 * started, so the callback sees the pipe end with the program: a reader
 * reads end of file once the program (and whatever inherited its end) has
 * ended or failed to start, and a writer's write fails with EPIPE once the
 * program has ended without reading all. SIGPIPE is held in the calling
 * thread while a writer runs, so that it does not end the caller; one the
 * writer caused is discarded, and one pending before stays. The program
 * itself holds both ends, so it sees no end of file from the caller's side
 * while it keeps its copy of the caller's end open: the two agree
 * beforehand on how much data passes (a fixed size, a count sent first, or
 * an end marker). The child is waited for only after the callback has
 * returned, so a reader that returns while its program still writes more
 * than the pipe holds leaves the call waiting for that program. A program
 * that keeps running without writing leaves a reader waiting unless it
 * guards each read, for instance with poll() and a timeout:
 *
 *   static int read_six(int fd) {
 *       char buf[6]; size_t got = 0;
 *       struct pollfd p = { fd, POLLIN, 0 };
 *       while (got < sizeof buf && poll(&p, 1, 5000) == 1) {
 *           ssize_t n = read(fd, buf + got, sizeof buf - got);
 *           if (n <= 0) break;
 *           got += (size_t)n;
 *       }
 *       return (int)got;
 *   }
 *
 *
 * readData results: the reader's result when the program ended with status 0,
 * else 0 (so a reader should not use 0 for success). writeData results: the
 * wait status as waitpid() stored it (status N gives N * 256: 768 for 3, 512
 * for a program not found; a signal as waitpid() encodes it), or -1 when no
 * wait status exists.
 * A null path or text argument is found in the child: it writes one error
 * line, starts nothing and ends with status 22 (readData gives 0, writeData
 * 5632); the callback is still called. A null callback starts nothing:
 * readData returns 0, writeData -1, errno EINVAL. When the pipe, the
 * descriptor text or the child cannot be made, nothing starts and no
 * callback runs; when the wait fails (ECHILD when SIGCHLD is ignored) the
 * status is lost. Either way readData returns 0 and writeData -1, with errno
 * set. Otherwise errno is as the callback left it. No descriptor of the call
 * stays open after it returns.
 * ------------------------------------------------------------------------ */

typedef int (*data_reader)(int fd);
typedef void (*data_writer)(int fd);

QUILLET_API int readData(const char *path, data_reader reader);
QUILLET_API int readData1(const char *path, const char *arg1,
                          data_reader reader);
QUILLET_API int readData2(const char *path, const char *arg1,
                          const char *arg2, data_reader reader);
QUILLET_API int readData3(const char *path, const char *arg1,
                          const char *arg2, const char *arg3,
                          data_reader reader);
QUILLET_API int writeData(const char *path, data_writer writer);
QUILLET_API int writeData1(const char *path, const char *arg1,
                           data_writer writer);

/* ------------------------------------------------------------------------
 * File change monitor
 *
 * A monitor is a table of watched files. Slots 0 to count - 1 hold the
 * entries in the order they were added; slot count is always present and
 * zero (the end marker), and the array holds capacity + 1 slots. Entries own
 * a copy of their path, compared byte for byte and never resolved: a
 * relative path and the same path with a leading "./" are two entries. A
 * pointer to an entry is valid until the array grows (an add_entry() while
 * count equals capacity) or an earlier entry is removed: look it up again
 * after. Callers may read the fields.
 * ------------------------------------------------------------------------ */

typedef struct monitor_entry {
    char *path;         /* owned copy; null in a free slot */
    struct stat status; /* snapshot of the file's status */
} monitor_entry;

typedef struct monitor {
    monitor_entry *entries; /* capacity + 1 slots */
    int count;              /* entries in use */
    int capacity;           /* entries the array takes before it grows */
} monitor;

/* Returns a new empty monitor with room for capacity entries before it grows,
 * to be released with destroy_monitor(). Null when memory runs out (errno
 * ENOMEM) or capacity is negative (errno EINVAL; nothing is allocated). */
QUILLET_API monitor *init_monitor(int capacity);

/* Frees every entry's path, the array and the monitor. m may be null:
 * nothing is done, as free() does. */
QUILLET_API void destroy_monitor(monitor *m);

/* Appends an entry for a copy of path with an all-zero status snapshot and
 * returns it; duplicates are not looked for. The stored time is 0, so the
 * first test reports a change unless the file's time is 0 too. When count
 * equals capacity, capacity grows by 10 and the array may move. Null when
 * memory runs out (errno ENOMEM) or capacity + 10 would pass INT_MAX (errno
 * EOVERFLOW); the monitor is then unchanged. Neither m nor path may be
 * null. */
QUILLET_API monitor_entry *add_entry(monitor *m, const char *path);

/* Removes entry, one of m's entries in use as find_entry() or add_entry()
 * returned it, freeing its path; later entries and the end marker move down
 * one slot, keeping their order. The array never shrinks. Neither m nor
 * entry may be null. */
QUILLET_API void del_entry(monitor *m, monitor_entry *entry);

/* Returns the first entry whose path equals path, or null. Neither m nor
 * path may be null. */
QUILLET_API monitor_entry *find_entry(monitor *m, const char *path);

/* ------------------------------------------------------------------------
 * Change detection
 *
 * The tests poll: each makes one stat() call per file (symbolic links
 * followed), in the caller's thread, at the time of the call, and compares
 * only the modification time in whole seconds, st_mtime. A rewrite within
 * the same second as the stored time is not seen; a time set back to an
 * earlier value is a change.
 * ------------------------------------------------------------------------ */

/* Puts path under watch with a fresh status snapshot. Returns 0, also when
 * path is already watched (then nothing is read or refreshed); -1 when stat()
 * or add_entry() fails, with errno as it set it and nothing added. Cost: it
 * first looks path up among every entry, so watching n files one by one
 * costs n * n / 2 comparisons (and, from capacity 0, n / 10 resizes of the
 * array). Neither m nor path may be null. */
QUILLET_API int monitor_file(monitor *m, const char *path);

/* Stops watching path. Returns 0, whether or not it was watched. Neither m
 * nor path may be null. */
QUILLET_API int unmonitor_file(monitor *m, const char *path);

/* Refreshes the whole snapshot of a watched path. Returns 0, also for a path
 * not watched (nothing done); -1 when stat() fails (errno set, snapshot
 * unchanged). Neither m nor path may be null. */
QUILLET_API int touch_entry(monitor *m, const char *path);

/* Tests whether path's modification time differs from its snapshot, later
 * or earlier. Returns 0 when it changed (the new time is stored, other fields
 * kept), 1 when it did not, -1 when stat() fails (errno set, snapshot
 * unchanged; a removed file stays watched, and a file created at its path
 * again with another time reads as changed), -2 when path is not watched.
 * Cost: path is looked up as find_entry() does, compared with every entry
 * before the one that holds it, so testing each of n files by its path
 * costs n * n / 2 comparisons; check_events() makes one pass.
 * The lookup starts at m->entries[0] and ends at the first slot holding
 * path (or at the end marker); that slot is the only one stat()ed and
 * written, and count and capacity are not read. So a monitor record that
 * the caller makes with entries pointing at one slot of another monitor's
 * array, that slot's own path as path, tests that slot alone, as
 * quillet.hpp's changes() does for each slot in one pass.
 * Neither m nor path may be null. */
QUILLET_API int has_changes(monitor *m, const char *path);

/* Tests the watched files in slot order, as has_changes() would, and stops
 * at the first change. Returns 0 when one changed (only its new time is
 * stored: call again for the next), 1 when none did. Files that cannot be
 * read count as unchanged; where two entries hold the same path only the
 * first one's snapshot is compared. One stat() per entry tested, up to and
 * including the first change: the cost grows linearly with those entries,
 * and the memory it holds while it runs is at most 24 bytes per entry.
 * m must not be null. */
QUILLET_API int check_events(monitor *m);

#ifdef __cplusplus
}
#endif

#endif /* QUILLET_H */
