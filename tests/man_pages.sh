#!/bin/bash
# Formats each manual page given with every warning on, as groff and man-db show it on a UTF-8
# terminal 80 columns wide, and fails on any word either prints.
#
#   man_pages.sh PAGE...
#
# groff is told the input is UTF-8 (-K) and formats for a UTF-8 terminal (-T): its default
# device, PostScript, has no glyphs for the Chinese page and would warn about every character.
set -u
[ $# -ge 1 ] || { echo "usage: $0 PAGE..." >&2; exit 2; }
status=0
for page in "$@"; do
  out=$(groff -Kutf8 -Tutf8 -man -ww -z "$page" 2>&1)
  if [ -n "$out" ]; then
    echo "groff on $page:"
    echo "$out"
    status=1
  fi
  out=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  if [ -n "$out" ]; then
    echo "man on $page:"
    echo "$out"
    status=1
  fi
done
exit "$status"
