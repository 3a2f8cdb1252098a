#!/usr/bin/env bash
# Builds the release exe from a fresh configuration and writes it with its checksums to DIST:
# DIST/flash.exe and DIST/SHA256SUMS (the exe, and the firmware job as embedded in it).
# The build is reproducible: no timestamps in the image (--no-insert-timestamp), a stripped
# image without build paths, and SOURCE_DATE_EPOCH from the last commit for any tool that asks.
# Usage: release.sh BUILD_DIR DIST_DIR [extra cmake arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1 dist=$2; shift 2
for tool in cmake i686-w64-mingw32-g++-posix wrestool sha256sum; do
    command -v "$tool" >/dev/null || { echo "release: $tool missing: run make setup" >&2; exit 1; }
done
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 0)}
export LC_ALL=C TZ=UTC

rm -rf "$build"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-mingw.cmake" \
      -DCMAKE_BUILD_TYPE=MinSizeRel -DBUILD_TESTING=OFF "$@" >/dev/null
cmake --build "$build" --target flash >/dev/null

mkdir -p "$dist"
cp "$build/flash.exe" "$dist/flash.exe"
wrestool -x --raw --type=FILE --name=1009 "$dist/flash.exe" > "$dist/firmware.bin"
(cd "$dist" && sha256sum flash.exe firmware.bin > SHA256SUMS && rm firmware.bin)
cat "$dist/SHA256SUMS"
