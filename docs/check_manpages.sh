#!/bin/sh
# Renders each manual page as man(1) shows it at 80 columns, with groff's
# warnings on, and fails on any warning or an empty page. Exit 77 (skipped)
# when there are no pages, which the build makes only where scdoc is found,
# or no man to render them.
# usage: check_manpages.sh PAGE...
set -u
if [ $# -eq 0 ]; then
    echo "skipped: check_manpages.sh: needs scdoc (Debian package scdoc), without which no manual page is built"
    exit 77
fi
if ! command -v man >/dev/null 2>&1; then
    echo "skipped: check_manpages.sh: needs man (Debian package man-db)"
    exit 77
fi
fail=0
err=${TMPDIR:-/tmp}/quillet-man-check.$$
for page in "$@"; do
    out=$(MANWIDTH=80 MANPAGER=cat PAGER=cat LC_ALL=C.UTF-8 \
          man --warnings -l "$page" 2>"$err")
    status=$?
    if [ $status -ne 0 ] || [ -s "$err" ]; then
        echo "$page: man exited with $status; it said:"
        cat "$err"
        fail=1
    elif [ -z "$out" ]; then
        echo "$page: renders empty"
        fail=1
    else
        echo "$page: renders without warnings ($(printf '%s\n' "$out" | wc -l) lines)"
    fi
done
rm -f "$err"
exit $fail
