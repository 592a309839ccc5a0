#!/usr/bin/env bash
# one_copy.sh BUILD_FOLDER: fails, naming it, when a program built under
# BUILD_FOLDER holds two copies of libquorel: it needs libquorel.so (or
# libquorel_web.so, which needs it) and has the library's code linked in
# too (from quorel_static), which would give it two worlds' registries, two
# log hooks and two `debug` levels.
set -euo pipefail
build=$1
found=0
checked=0
while IFS= read -r -d '' f; do
  head -c 4 "$f" | grep -q $'\x7fELF' || continue
  readelf -h "$f" 2>/dev/null | grep -q "EXEC\|DYN" || continue
  case "$f" in *.so | *.so.*) continue ;; esac
  readelf -d "$f" 2>/dev/null | grep -qE "NEEDED.*libquorel(_web)?\.so" || continue
  checked=$((checked + 1))
  if nm -C --defined-only "$f" 2>/dev/null | grep -qE " [Tt] quorel::World::World\("; then
    echo "two copies of libquorel in $f: it needs the shared library and links the static one"
    found=1
  fi
done < <(find "$build" -type f -perm -u+x -not -path "*/CMakeFiles/*" -print0)
if [ "$checked" -eq 0 ]; then
  echo "no program needing libquorel.so under $build" >&2
  exit 2
fi
echo "$checked programs need libquorel.so; none links its static copy too"
exit $found
