#!/bin/sh
# Fails unless the synopsis of the quillet.hpp(3) that the build made names
# every class and member that the page documents from the header's
# comments: the synopsis is the template's, and would otherwise fall behind
# a member added to the header.
# usage: check_hpp3_synopsis.sh QUILLET_HPP_3_SCD
set -u
synopsis=$(sed -n '/^# SYNOPSIS/,/^# DESCRIPTION/p' "$1")
missing=0
# A heading is a line of bold names followed by the entry's tab-indented
# text.
headings=$(sed -n '/^# DESCRIPTION/,$p' "$1" |
           awk '/^\t/ && previous ~ /^\*/ { print previous } { previous = $0 }')
for name in $(printf '%s\n' "$headings" | grep -o '\*[^*]*\*' |
              sed 's/\\//g; s/^\*//; s/\*$//; s/.*:://; s/^operator *//; s/^~.*//; s/<.*//' |
              sort -u); do
    case $synopsis in
    *"$name"*) ;;
    *) echo "quillet.hpp(3) documents $name, which its synopsis does not name"; missing=1 ;;
    esac
done
[ $missing -eq 0 ] && echo "the synopsis of quillet.hpp(3) names every documented class and member"
exit $missing
