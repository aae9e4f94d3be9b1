/* Finding what writing a configuration file back would lose. The old text is
 * cut into the pieces the reader takes (at most 1023 bytes, up to and
 * including a line feed) and each piece is compared with the line
 * write_conf() makes of its entry. */
#include "lossless.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Finds what a rewrite would drop or alter and reports it on stderr. render_list() has
   write_conf() write a temporary file and reads that back, so the comparisons use the writer's
   real output. report_text_losses() walks the old pieces beside the lines rendered from the
   unchanged list, and report_read_back() compares the wanted entries with those read again. Both
   count in one loss_report, whose count must start at 0 for the heading to appear and is what the
   caller tests in the end. */
enum { piece_max = 1023, losses_shown = 10, quote_max = 60 };

/* Returns 0 with out holding a malloc'd buffer that the caller frees, even for an empty file, or
   -1 with errno set and out untouched. The bytes get no terminating NUL. */
int read_whole_file(const char *path, struct text *out)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    size_t size = 0, cap = 4096;
    char *data = malloc(cap);
    for (;;) {
        if (!data) {
            errno = ENOMEM;
            break;
        }
        /* Growing comes before the read because a read into no space returns 0, which would pass
           for the end of the file. A file of exactly 4096 bytes thus grows the buffer to 8192
           before its end is seen. */
        if (size == cap) {
            char *grown = realloc(data, cap * 2);
            if (!grown) {
                errno = ENOMEM;
                break;
            }
            data = grown;
            cap *= 2;
        }
        ssize_t n = read(fd, data + size, cap - size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        if (n == 0) {
            close(fd);
            out->data = data;
            out->size = size;
            return 0;
        }
        size += (size_t)n;
    }
    /* free() and close() may change errno, which the callers report. */
    int saved = errno;
    free(data);
    close(fd);
    errno = saved;
    return -1;
}

/* With back null only the bytes are made; otherwise the same file is also parsed into *back. On
   success the caller owns both. */
int render_list(const conf_entry *list, struct text *bytes, conf_entry **back)
{
    const char *dir = getenv("TMPDIR");
    if (!dir || !*dir)
        dir = "/tmp";
    /* sizeof counts the terminating NUL: for /tmp, 4 + 20 gives 24 bytes. */
    size_t len = strlen(dir) + sizeof "/quillet-set-XXXXXX";
    char *path = malloc(len);
    if (!path) {
        errno = ENOMEM;
        return -1;
    }
    snprintf(path, len, "%s/quillet-set-XXXXXX", dir);
    int fd = mkstemp(path);
    if (fd < 0) {
        free(path);
        return -1;
    }
    close(fd);
    int result = write_conf(path, list);
    if (result == 0)
        result = read_whole_file(path, bytes);
    if (result == 0 && back) {
        *back = read_conf(NULL, path);
        if (!*back) {
            free(bytes->data);
            result = -1;
        }
    }
    /* The temporary file is removed after a failure too. errno is kept across that, since the
       caller tells EOVERFLOW from other errors by it. */
    int saved = errno;
    unlink(path);
    free(path);
    errno = saved;
    return result;
}

/* Writes text into out (of quote_max * 4 + 8 bytes) in single quotes, with
 * control bytes escaped and the text cut after quote_max bytes. */
static const char *quote(char *out, const char *s, size_t n)
{
    char *o = out;
    *o++ = '\'';
    /* The limit counts source bytes, not escaped ones. At worst 60 bytes become 240, and two
       quotes, three dots and the NUL make 246, within the 248 of quote_buffer. */
    for (size_t i = 0; i < n && i < quote_max; ++i) {
        unsigned char c = (unsigned char)s[i];
        if (c == '\r')
            o += sprintf(o, "\\r");
        else if (c == '\t')
            o += sprintf(o, "\\t");
        else if (c == '\n')
            o += sprintf(o, "\\n");
        else if (c < 32 || c == 127)
            o += sprintf(o, "\\x%02x", c);
        else
            *o++ = (char)c;
    }
    *o++ = '\'';
    if (n > quote_max)
        o += sprintf(o, "...");
    *o = '\0';
    return out;
}

typedef char quote_buffer[quote_max * 4 + 8];

static void note(struct loss_report *r, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

static void note(struct loss_report *r, const char *fmt, ...)
{
    if (r->count == 0)
        fprintf(stderr, "quillet %s: writing %s back would lose text:\n", r->cmd,
                r->file);
    /* Losses past the tenth are counted but not printed: count still decides whether the file is
       written, and at 13 close_report() adds "and 3 more". */
    if (r->count++ >= losses_shown)
        return;
    va_list ap;
    va_start(ap, fmt);
    fputs("  ", stderr);
    vfprintf(stderr, fmt, ap);
    fputc('\n', stderr);
    va_end(ap);
}

void close_report(const struct loss_report *r)
{
    if (r->count > losses_shown)
        fprintf(stderr, "  and %d more\n", r->count - losses_shown);
}

/* One piece of a text as the reader takes it. */
struct piece {
    const char *data;
    size_t size;
    size_t line;   /* 1 for the first line */
    size_t column; /* offset of the piece in its line */
};

struct piece_cursor {
    const struct text *text;
    size_t pos;
    size_t line;
    size_t column;
};

static int next_piece(struct piece_cursor *c, struct piece *p)
{
    size_t left = c->text->size - c->pos;
    if (left == 0)
        return 0;
    const char *start = c->text->data + c->pos;
    /* The search stays within this span, so a line feed at byte 1024 is not seen: the 1023 bytes
       before it form one piece and the line feed the next. */
    size_t span = left < piece_max ? left : piece_max;
    const char *nl = memchr(start, '\n', span);
    p->data = start;
    p->size = nl ? (size_t)(nl - start) + 1 : span;
    p->line = c->line;
    p->column = c->column;
    c->pos += p->size;
    if (nl) {
        c->line++;
        c->column = 0;
    } else {
        c->column += p->size;
    }
    return 1;
}

enum piece_kind { piece_skipped, piece_entry, piece_end };

/* The reader's sorting of a piece; its text ends at a NUL byte, so a NUL
 * before the first '=' leaves no '='. */
static enum piece_kind sort_piece(const struct piece *p)
{
    /* Tested before the search for '=', so that a comment such as "#a=b" is not taken for an
       entry. */
    if (p->data[0] == '\n' || p->data[0] == '#')
        return piece_skipped;
    const char *eq = memchr(p->data, '=', p->size);
    if (!eq || memchr(p->data, '\0', (size_t)(eq - p->data)))
        return piece_end;
    return piece_entry;
}

/* The lines of text from pos on, a last one without line feed included. */
static size_t lines_from(const struct text *t, size_t pos)
{
    size_t n = 0;
    for (size_t i = pos; i < t->size; ++i)
        n += t->data[i] == '\n';
    /* For "a\nb" the loop counts one line feed and this adds the unfinished line, giving 2. */
    if (pos < t->size && t->data[t->size - 1] != '\n')
        n++;
    return n;
}

/* Called after next_piece(), so c already stands past p. */
static void note_piece_end(struct loss_report *r, const struct piece *p,
                           const struct piece_cursor *c, const char *where)
{
    quote_buffer q;
    /* The rest of the piece's own line is dropped with it. */
    size_t after = c->pos;
    if (p->data[p->size - 1] != '\n') {
        const char *nl = memchr(c->text->data + after, '\n', c->text->size - after);
        after = nl ? (size_t)(nl - c->text->data) + 1 : c->text->size;
    }
    size_t more = lines_from(c->text, after);
    size_t shown = p->size - (p->data[p->size - 1] == '\n');
    if (more == 0)
        note(r, "%s: %s is no \"key = value\" line: it ends the reading and "
                "would be dropped",
             where, quote(q, p->data, shown));
    else
        note(r, "%s: %s is no \"key = value\" line: it ends the reading, and "
                "it and the %zu line%s after it would be dropped",
             where, quote(q, p->data, shown), more, more == 1 ? "" : "s");
}

/* canonical must be rendered from the list read from old_text, before the change: its lines are
   matched with the old entries by position alone. exempt is the index of the entry being replaced;
   the SIZE_MAX passed for a new key matches no entry. */
void report_text_losses(struct loss_report *r, const struct text *old_text,
                        const struct text *canonical, size_t exempt)
{
    struct piece_cursor c = {old_text, 0, 1, 0};
    const char *line = canonical->data;
    const char *lines_end = canonical->data + canonical->size;
    size_t entry = 0;
    struct piece p;
    while (next_piece(&c, &p)) {
        char where[64];
        /* A line of 2000 bytes gives a second piece with column 1023, reported as "from byte
           1024". */
        if (p.column == 0)
            snprintf(where, sizeof where, "line %zu", p.line);
        else
            snprintf(where, sizeof where, "line %zu from byte %zu", p.line,
                     p.column + 1);
        quote_buffer q, q2;
        size_t shown = p.size - (p.data[p.size - 1] == '\n');
        switch (sort_piece(&p)) {
        case piece_skipped:
            if (p.data[0] == '\n')
                note(r, "%s: the empty line would be dropped", where);
            else
                note(r, "%s: the comment %s would be dropped", where,
                     quote(q, p.data, shown));
            break;
        case piece_end:
            note_piece_end(r, &p, &c, where);
            return;
        case piece_entry: {
            const char *nl = line < lines_end
                                 ? memchr(line, '\n', (size_t)(lines_end - line))
                                 : NULL;
            if (!nl) {
                /* Cannot happen: write_conf() writes a line per entry. */
                note(r, "%s: %s would not be written back", where,
                     quote(q, p.data, shown));
                return;
            }
            size_t len = (size_t)(nl - line) + 1;
            int same = p.size == len && memcmp(p.data, line, len) == 0;
            /* A written line of 1024 bytes is read as its first 1023 and a
             * lone line feed, which is skipped. */
            if (!same && p.size == piece_max && len == piece_max + 1 &&
                c.pos < old_text->size && old_text->data[c.pos] == '\n' &&
                memcmp(p.data, line, p.size) == 0) {
                same = 1;
                /* Steps over the lone line feed, or the next round would report it as a dropped
                   empty line. */
                c.pos++;
                c.line++;
                c.column = 0;
            }
            /* A last line without its line feed gets one; nothing is lost. */
            int only_line_end = c.pos == old_text->size && p.size == len - 1 &&
                                memcmp(p.data, line, p.size) == 0;
            if (entry != exempt && !same && !only_line_end)
                note(r, "%s: %s would be written as %s", where,
                     quote(q, p.data, shown), quote(q2, line, len - 1));
            /* Done for the exempt entry as well, which keeps the later entries paired with their
               own lines. */
            line = nl + 1;
            entry++;
            break;
        }
        }
    }
}

static size_t count_entries(const conf_entry *list)
{
    size_t n = 0;
    while (list && list[n].key && list[n].value)
        n++;
    return n;
}

static int same_entry(const conf_entry *a, const conf_entry *b)
{
    return strcmp(a->key, b->key) == 0 && strcmp(a->value, b->value) == 0;
}

/* "key = value" of an entry, quoted. */
static const char *quote_entry(char *out, const conf_entry *e)
{
    size_t klen = strlen(e->key), vlen = strlen(e->value);
    /* One byte more than quote() shows, so that a longer entry still makes it add "...". */
    char line[quote_max + 1];
    size_t n = 0;
    for (size_t i = 0; i < klen && n < sizeof line; ++i)
        line[n++] = e->key[i];
    for (const char *s = " = "; *s && n < sizeof line; ++s)
        line[n++] = *s;
    for (size_t i = 0; i < vlen && n < sizeof line; ++i)
        line[n++] = e->value[i];
    return quote(out, line, n);
}

/* Looks one entry ahead to find its place again after a difference. With A, B, C wanted and A, C
   read back, B differs from C but the next wanted entry is C, so B is noted as missing and C then
   matches. Where neither neighbour fits, the two are reported as one changed entry and both sides
   advance. */
void report_read_back(struct loss_report *r, const conf_entry *wanted,
                      const conf_entry *back)
{
    size_t nw = count_entries(wanted), nb = count_entries(back);
    size_t i = 0, j = 0;
    quote_buffer q, q2;
    while (i < nw && j < nb) {
        if (same_entry(&wanted[i], &back[j])) {
            i++, j++;
        } else if (i + 1 < nw && same_entry(&wanted[i + 1], &back[j])) {
            note(r, "the entry %s would not read back", quote_entry(q, &wanted[i]));
            i++;
        } else if (j + 1 < nb && same_entry(&wanted[i], &back[j + 1])) {
            note(r, "the file would read back with the entry %s in addition",
                 quote_entry(q, &back[j]));
            j++;
        } else {
            note(r, "the entry %s would read back as %s", quote_entry(q, &wanted[i]),
                 quote_entry(q2, &back[j]));
            i++, j++;
        }
    }
    /* At most one of these two loops does anything, since the walk above ends when either list is
       used up. */
    for (; i < nw; ++i)
        note(r, "the entry %s would not read back", quote_entry(q, &wanted[i]));
    for (; j < nb; ++j)
        note(r, "the file would read back with the entry %s in addition",
             quote_entry(q, &back[j]));
}
