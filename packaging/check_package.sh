#!/bin/sh
# What a user of the Debian package gets: unpacks it into a scratch root
# (no installing, so no root needed and nothing on the system changes),
# runs the packaged binary on a document and demands the same report and
# the same files, byte for byte, as the binary of the build tree; then a
# CMake project builds against the unpacked package.
#
#   packaging/check_package.sh PACKAGE.deb REFERENCE-BINARY DOCUMENT FILE-COUNT
set -eu

if [ $# -ne 4 ]; then
  echo "usage: $0 PACKAGE.deb REFERENCE-BINARY DOCUMENT FILE-COUNT" >&2
  exit 2
fi
deb=$(realpath "$1")
reference=$(realpath "$2")
document=$(realpath "$3")
count=$4
shown=$2  # as the caller wrote it, for messages

fail() {
  echo "package-check: $*" >&2
  exit 1
}

scratch=$(mktemp -d "$(dirname "$deb")/check.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# The dependencies come from dpkg-shlibdeps; libc6 is among them whatever
# else the binary links.
dpkg-deb -I "$deb" >"$scratch/info" || fail "cannot read $deb"
depends=$(sed -n 's/^ Depends: //p' "$scratch/info")
echo "$depends" | grep -Eq '(^|[ ,])libc6( |,|$)' || fail "no Depends on libc6 in $deb"
# CMYK goes through LittleCMS; the system CMYK profile is recommended.
echo "$depends" | grep -Eq '(^|[ ,])liblcms2-2( |,|$)' || fail "no Depends on liblcms2-2 in $deb"
# Unicode names are normalised by utf8proc.
echo "$depends" | grep -Eq '(^|[ ,])libutf8proc2( |,|$)' || fail "no Depends on libutf8proc2 in $deb"
grep -Eq '^ Recommends: .*libgs-common' "$scratch/info" || fail "no Recommends of libgs-common in $deb"

dpkg -x "$deb" "$scratch/root" || fail "cannot unpack $deb"
for f in usr/bin/quorvex usr/share/man/man1/quorvex.1.gz usr/share/doc/quorvex/copyright; do
  [ -f "$scratch/root/$f" ] || fail "$deb has no /$f"
done
# The CMake package, where find_package looks under /usr, and usable from
# wherever it is unpacked.
config=usr/share/cmake/quorvex/quorvexConfig.cmake
[ -f "$scratch/root/$config" ] || fail "$deb has no /$config"
here=$(dirname "$0")
sh "$here/../tests/build_systems/consumer_test.sh" cmake "Unix Makefiles" "$document" \
  "$here/../tests/build_systems/consumer" --prefix "$scratch/root/usr" >"$scratch/consumer.log" 2>&1 ||
  { cat "$scratch/consumer.log"; fail "a CMake project cannot use the packaged quorvex"; }

mkdir "$scratch/packaged" "$scratch/reference"
status=0
(cd "$scratch/packaged" && "$scratch/root/usr/bin/quorvex" "$document" >../packaged.out) || status=$?
[ $status -eq 0 ] || fail "the packaged quorvex exited with status $status"
(cd "$scratch/reference" && "$reference" "$document" >../reference.out) ||
  fail "$shown failed on $document"

cmp -s "$scratch/packaged.out" "$scratch/reference.out" ||
  fail "the packaged quorvex reports differently from $shown"
written=$(ls "$scratch/packaged" | wc -l)
[ "$written" -eq "$count" ] || fail "the packaged quorvex wrote $written files, not $count"
[ "$(ls "$scratch/packaged")" = "$(ls "$scratch/reference")" ] ||
  fail "the packaged quorvex names its files differently from $shown"
for f in "$scratch/packaged"/*; do
  name=$(basename "$f")
  cmp -s "$f" "$scratch/reference/$name" || fail "$name differs from what $shown writes"
done

echo "package-check: $(basename "$deb") writes the same $count files as $shown"
echo "package-check: a CMake project finds it as /$config"
echo "package-check: Depends: $depends"
