#!/bin/sh
# No two modules of the product include each other, directly or through
# others (a .h and its .cpp count as one module): every include of psd/,
# shape/, naming/, output/, pipeline/ and cli/ as an edge, sorted by tsort,
# which names any loop.
#   module_circles.sh SOURCE_DIR
set -eu
cd "$1"
edges=$(mktemp)
trap 'rm -f "$edges"' EXIT
for file in psd/*.[ch]* shape/*.[ch]* naming/*.[ch]* output/*.[ch]* pipeline/*.[ch]* cli/*.[ch]*; do
  [ -f "$file" ] || continue
  module=${file%.*}
  sed -n 's/^#include "\([a-z_]*\/[a-z_0-9]*\)\.h".*/\1/p' "$file" |
    while read -r used; do echo "$used $module"; done
  echo "$module $module"
done >"$edges"
if ! tsort "$edges" >/dev/null 2>"$edges.loops"; then
  echo "modules that include each other:" >&2
  cat "$edges.loops" >&2
  rm -f "$edges.loops"
  exit 1
fi
rm -f "$edges.loops"
echo "$(cut -d' ' -f2 "$edges" | sort -u | wc -l) modules, no circle"
