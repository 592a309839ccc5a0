#!/usr/bin/env bash
# check_exports.sh LIBRARY HEADER_FOLDER [EXTRA_NAME...]
# Fails, naming each one, when LIBRARY's dynamic symbol table defines a
# symbol other than the documented API found in HEADER_FOLDER's headers:
# members of the classes declared `class QUOREL_API Name` or
# `struct QUOREL_API Name` (with their type information and virtual
# tables), and the functions declared `QUOREL_API type name(`, all in
# namespace quorel, plus each EXTRA_NAME as it is (a global of the seed's).
set -euo pipefail
library=$1
headers=$2
shift 2
if [ ! -f "$library" ]; then
  echo "no library $library" >&2
  exit 2
fi
names=$({ grep -rhoE '(class|struct) QUOREL_API [A-Za-z_][A-Za-z0-9_]*' "$headers" || true; } | awk '{print $3}';
        { grep -rhoE '^QUOREL_API [^(]*[^A-Za-z0-9_(]([A-Za-z_][A-Za-z0-9_]*)\(' "$headers" || true; } |
          sed -E 's/.*[^A-Za-z0-9_]([A-Za-z_][A-Za-z0-9_]*)\($/\1/')
names=$(echo "$names" | sort -u | paste -sd '|' -)
if [ -z "$names" ]; then
  echo "no QUOREL_API declaration under $headers" >&2
  exit 2
fi
api="^((typeinfo for |typeinfo name for |vtable for )?quorel::($names)(::|\(|$))"
extras=""
for e in "$@"; do extras="$extras|^$e\$"; done
symbols=$(nm -D --defined-only -C "$library" | sed -E 's/^[0-9a-f]* +[A-Za-z] +//')
others=$(echo "$symbols" | grep -vE "$api$extras" || true)
if [ -n "$others" ]; then
  echo "$library exports what is not its documented API:"
  echo "$others" | sed 's/^/  /'
  exit 1
fi
echo "$library: $(echo "$symbols" | wc -l) symbols, all of its documented API"
