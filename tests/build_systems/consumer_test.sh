#!/bin/sh
# A tiny project configured against an installed quorvex with one
# generator: the first build writes the sample's layer files, a second does
# nothing, and touching the document exports again, leaving every file whose
# bytes did not change as it was (time and inode), the manifest included.
# A deleted layer file is exported again, and the clean target removes them.
#
#   consumer_test.sh CMAKE GENERATOR SAMPLE.psd CONSUMER-SOURCE (--install BUILD-TREE | --prefix PREFIX)
set -eu

if [ $# -ne 6 ]; then
  echo "usage: $0 CMAKE GENERATOR SAMPLE.psd CONSUMER-SOURCE (--install BUILD-TREE | --prefix PREFIX)" >&2
  exit 2
fi
cmake=$1 generator=$2 sample=$3 source=$4 how=$5 where=$6

fail() {
  echo "consumer test ($generator): $*" >&2
  exit 1
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-consumer.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

case $how in
  --install)
    prefix=$scratch/prefix
    "$cmake" --install "$where" --prefix "$prefix" >"$scratch/install.log" 2>&1 ||
      { cat "$scratch/install.log"; fail "cmake --install $where failed"; } ;;
  --prefix) prefix=$where ;;
  *) fail "neither --install nor --prefix: $how" ;;
esac

mkdir "$scratch/src"
cp "$source/CMakeLists.txt" "$scratch/src/"
cp "$sample" "$scratch/src/sample.psd"
bin=$scratch/bin

build() {
  "$cmake" --build "$bin" >"$scratch/$1.log" 2>&1 || { cat "$scratch/$1.log"; fail "build $1 failed"; }
}
snapshot() {
  (cd "$bin/layers" && stat -c '%n %i %.9Y' *.tga)
}

"$cmake" -S "$scratch/src" -B "$bin" -G "$generator" -DCMAKE_PREFIX_PATH="$prefix" \
  >"$scratch/configure.log" 2>&1 || { cat "$scratch/configure.log"; fail "configuring failed"; }

build first
grep -q "Exporting the layers of sample.psd" "$scratch/first.log" || fail "the first build did not export"
files=$(cd "$bin/layers" && ls)
[ "$files" = "$(printf '0-Background.tga\n1-Red_Circle.tga\n2-Hidden_Note.tga\n3-Blue_Glass.tga')" ] ||
  fail "the first build wrote: $files"
[ -f "$bin/sample_layers.quorvex.json" ] || fail "no manifest at $bin/sample_layers.quorvex.json"
snapshot >"$scratch/before"

build second
! grep -q "Exporting the layers" "$scratch/second.log" || fail "the second build exported again"

touch "$scratch/src/sample.psd"
build third
grep -q "Exporting the layers of sample.psd" "$scratch/third.log" || fail "touching the document did not export"
snapshot >"$scratch/after"
cmp -s "$scratch/before" "$scratch/after" ||
  fail "unchanged layer files were touched: $(diff "$scratch/before" "$scratch/after" || true)"

manifest_after() { stat -c '%i %.9Y' "$bin/sample_layers.quorvex.json"; }
manifest_before=$(manifest_after)
touch "$scratch/src/sample.psd"
build fourth
grep -q "Exporting the layers of sample.psd" "$scratch/fourth.log" || fail "a second touch did not export"
[ "$(manifest_after)" = "$manifest_before" ] || fail "an export that changed nothing rewrote the manifest"

build fifth
! grep -q "Exporting the layers" "$scratch/fifth.log" || fail "the build after the touch exported again"

rm "$bin/layers/1-Red_Circle.tga"
build sixth
grep -q "Exporting the layers of sample.psd" "$scratch/sixth.log" || fail "a deleted layer file was not exported again"
[ -f "$bin/layers/1-Red_Circle.tga" ] || fail "the deleted layer file is still missing"

"$cmake" --build "$bin" --target clean >"$scratch/clean.log" 2>&1 || { cat "$scratch/clean.log"; fail "clean failed"; }
left=$(cd "$bin/layers" && ls)
[ -z "$left" ] || fail "the clean target left the layer files: $left"
echo "consumer test ($generator): passed"
