#!/usr/bin/env bash
# Two release builds of the same sources, in different folders and at different times, must
# give the same exe bytes and the same checksums.
set -euo pipefail
root=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

copy_sources() {
    mkdir -p "$1"
    (cd "$root" && git ls-files -co --exclude-standard -z | xargs -0 tar -cf - ) | tar -xf - -C "$1"
}

# The working tree is read once: the second folder is a copy of the first, so that an edit made
# to the tree while this test runs can't give the two builds different sources.
copy_sources "$work/first/src-a"
mkdir -p "$work/second/elsewhere"
cp -a "$work/first/src-a" "$work/second/elsewhere/src-b"
"$work/first/src-a/scripts/release.sh" "$work/first/build" "$work/first/dist" >/dev/null
sleep 2
"$work/second/elsewhere/src-b/scripts/release.sh" "$work/second/build" "$work/second/dist" >/dev/null

if ! cmp "$work/first/dist/flash.exe" "$work/second/dist/flash.exe"; then
    echo "the two builds differ" >&2; exit 1
fi
diff "$work/first/dist/SHA256SUMS" "$work/second/dist/SHA256SUMS"
expected=$(sha256sum "$root/res/firmware.bin" | cut -d' ' -f1)
grep -q "^$expected  firmware.bin$" "$work/first/dist/SHA256SUMS" || { echo "embedded firmware differs from res/firmware.bin" >&2; exit 1; }
echo "reproducible: $(grep flash.exe "$work/first/dist/SHA256SUMS")"
