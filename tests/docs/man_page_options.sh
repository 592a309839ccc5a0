#!/bin/sh
# man_page_options.sh PROGRAM PAGE.scd: fails, listing the differences, when
# the options PROGRAM --help prints (the names starting with "--") are not
# exactly those the manual page's source describes.
set -eu
program=$1
page=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$program" --help | grep -o -- '--[a-z][a-z-]*' | sort -u >"$work/help"
grep -o -- '--[a-z][a-z-]*' "$page" | sort -u >"$work/page"
if ! diff -u "$work/help" "$work/page" >"$work/diff"; then
  echo "$page and $program --help name different options (- only in --help, + only on the page):" >&2
  tail -n +3 "$work/diff" | grep '^[-+]' >&2
  exit 1
fi
echo "$(wc -l <"$work/help") options, the same in --help and on the page"
