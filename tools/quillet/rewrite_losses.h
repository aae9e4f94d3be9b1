/* What `quillet set` would lose by writing a file back. write_conf() keeps
 * only "key = value" lines, so comments, empty lines, the lines after the one
 * that ends the reading, quotes and edge spaces of a file that was read do
 * not survive; neither does a new text that the reader cleans differently. */
#ifndef QUILLET_REWRITE_LOSSES_H
#define QUILLET_REWRITE_LOSSES_H

#include <quillet.h>

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A file's bytes, owned: free(data). */
struct text {
    char *data;
    size_t size;
};

/* Reads the whole file at path. Returns 0, or -1 with errno set. */
int read_whole_file(const char *path, struct text *out);

/* Writes list with write_conf() to a temporary file and takes back its bytes
 * and, when back is not null, the list that read_conf() makes of them (freed
 * with free_conf()). Returns 0, or -1 with errno set (EOVERFLOW: an entry too
 * long for one line). */
int render_list(const conf_entry *list, struct text *bytes, conf_entry **back);

/* The losses found so far; the first few are printed to stderr as they are
 * found, under a heading naming the file. */
struct loss_report {
    const char *cmd;
    const char *file;
    int count;
};

/* Notes every piece of old_text that the rewritten file would not hold as it
 * is. canonical holds what write_conf() makes of the list read from
 * old_text, one line per entry; the entry at index exempt (the one being
 * set) may change. */
void report_text_losses(struct loss_report *r, const struct text *old_text,
                        const struct text *canonical, size_t exempt);

/* Notes every entry of wanted that back, the list read from the written
 * file, does not hold as it is, and every entry back holds beyond them. */
void report_read_back(struct loss_report *r, const conf_entry *wanted,
                      const conf_entry *back);

/* Prints how many losses were not shown. */
void close_report(const struct loss_report *r);

/* The most bytes a key and a value may hold together for write_conf() to
 * write them as one line. */
size_t entry_texts_limit(void);

#ifdef __cplusplus
}
#endif

#endif
