#!/bin/sh
# A hand-written build.ninja that learns the layer files from quorvex
# -list -dyndep: the first build runs both statements, a second nothing,
# Ninja's clean knows the layer files, deleting one exports again, and an
# export after a touch that changes nothing leaves every file as it was,
# the manifest included.
#
#   ninja_dyndep_test.sh NINJA QUORVEX SAMPLE.psd
set -eu

if [ $# -ne 3 ]; then
  echo "usage: $0 NINJA QUORVEX SAMPLE.psd" >&2
  exit 2
fi
ninja=$1 quorvex=$2 sample=$3

fail() {
  echo "ninja dyndep test: $*" >&2
  exit 1
}
command -v "$ninja" >/dev/null 2>&1 || fail "no ninja at '$ninja' (Debian: ninja-build)"

scratch=$(mktemp -d "${TMPDIR:-/tmp}/quorvex-ninja.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cp "$sample" "$scratch/doc.psd"
mkdir "$scratch/layers"
cat >"$scratch/build.ninja" <<NINJA
quorvex = $quorvex
rule plan
  command = \$quorvex -list -dyndep \$out -manifest layers.json \$in layers/
  description = PLAN \$in
rule export
  command = \$quorvex -update -threads 1 -manifest \$out \$in layers/
  description = EXPORT \$in
build layers.dd: plan doc.psd
build layers.json: export doc.psd || layers.dd
  dyndep = layers.dd
NINJA

run() {
  (cd "$scratch" && "$ninja" "$@") >"$scratch/log" 2>&1 || { cat "$scratch/log"; fail "ninja $* failed"; }
}

run
grep -q "PLAN doc.psd" "$scratch/log" && grep -q "EXPORT doc.psd" "$scratch/log" ||
  fail "the first build did not run both statements: $(cat "$scratch/log")"
[ "$(ls "$scratch/layers" | wc -l)" -eq 4 ] || fail "the export wrote $(ls "$scratch/layers")"

run
grep -q "no work to do" "$scratch/log" || fail "the second build did something: $(cat "$scratch/log")"

run -n -t clean
for f in Background Red_Circle Hidden_Note Blue_Glass; do
  grep -qx "Remove layers/$f.tga" "$scratch/log" || fail "ninja does not know layers/$f.tga as an output"
done

rm "$scratch/layers/Red_Circle.tga"
run
grep -q "EXPORT doc.psd" "$scratch/log" || fail "deleting a layer file did not export again"
! grep -q "PLAN doc.psd" "$scratch/log" || fail "deleting a layer file planned again"
[ -f "$scratch/layers/Red_Circle.tga" ] || fail "the deleted layer file was not written again"
manifest_id() { stat -c '%i %.9Y' "$scratch/layers.json"; }
before=$(manifest_id)
touch "$scratch/doc.psd"
run
grep -q "EXPORT doc.psd" "$scratch/log" || fail "touching the document did not export again"
[ "$(manifest_id)" = "$before" ] || fail "an export that changed nothing rewrote the manifest"
run
grep -q "no work to do" "$scratch/log" || fail "the build after the touch did something: $(cat "$scratch/log")"
echo "ninja dyndep test: passed"
