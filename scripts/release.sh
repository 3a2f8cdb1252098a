#!/usr/bin/env bash
# Builds the release exe from a fresh configuration, signs it with Authenticode when a key is
# given, and writes DIST/flash.exe and DIST/SHA256SUMS (the checksum of every file shipped).
# The build is reproducible: no timestamps in the image (--no-insert-timestamp), a stripped
# image without build paths, and SOURCE_DATE_EPOCH from the last commit for any tool that asks;
# the signature's signing time is SOURCE_DATE_EPOCH too, so a signed build repeats, byte for
# byte, with the same key.
# Signing, from the environment (make release passes its variables on):
#   SIGN_CERT + SIGN_KEY   PEM certificate chain (signer first) and PEM private key, or
#   SIGN_PKCS12            a PKCS#12 file holding both;
#   SIGN_PASSWORD          the password of an encrypted key or of the PKCS#12 file;
#   SIGN_TIMESTAMP         URL of an RFC 3161 time-stamp server (off by default; a time-stamped
#                          signature differs on every signing).
# The key is read where it lies: nothing of it is copied into BUILD_DIR or DIST_DIR, or printed.
# Usage: release.sh BUILD_DIR DIST_DIR [extra cmake arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1 dist=$2; shift 2

# The password goes to osslsigncode through a pipe, never on a command line, and no other
# program of the build inherits it.
password=${SIGN_PASSWORD-} has_password=${SIGN_PASSWORD+set}
unset SIGN_PASSWORD
sign=()
if [ -n "${SIGN_PKCS12:-}" ]; then
    [ -z "${SIGN_CERT:-}${SIGN_KEY:-}" ] ||
        { echo "release: give either SIGN_PKCS12 or SIGN_CERT and SIGN_KEY, not both" >&2; exit 1; }
    sign=(-pkcs12 "$SIGN_PKCS12")
elif [ -n "${SIGN_CERT:-}" ] && [ -n "${SIGN_KEY:-}" ]; then
    sign=(-certs "$SIGN_CERT" -key "$SIGN_KEY")
elif [ -n "${SIGN_CERT:-}${SIGN_KEY:-}" ]; then
    echo "release: signing needs both SIGN_CERT (the PEM certificate chain) and SIGN_KEY (its PEM key)" >&2; exit 1
fi
for file in "${SIGN_PKCS12:-}" "${SIGN_CERT:-}" "${SIGN_KEY:-}"; do
    [ -z "$file" ] || [ -r "$file" ] || { echo "release: cannot read $file" >&2; exit 1; }
done

tools=(cmake i686-w64-mingw32-g++-posix wrestool sha256sum)
[ ${#sign[@]} -eq 0 ] || tools+=(osslsigncode)
for tool in "${tools[@]}"; do
    command -v "$tool" >/dev/null || { echo "release: $tool missing: run make setup" >&2; exit 1; }
done
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 0)}
export LC_ALL=C TZ=UTC

rm -rf "$build"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-mingw.cmake" \
      -DCMAKE_BUILD_TYPE=MinSizeRel -DBUILD_TESTING=OFF "$@" >/dev/null
cmake --build "$build" --target flash >/dev/null

# DIST holds what is shipped and nothing else, so SHA256SUMS covers all of it.
rm -rf "$dist"
mkdir -p "$dist"
if [ ${#sign[@]} -eq 0 ]; then
    cp "$build/flash.exe" "$dist/flash.exe"
    echo "release: unsigned (no SIGN_CERT and SIGN_KEY, or SIGN_PKCS12, given)"
else
    opts=(sign "${sign[@]}" -h sha256 -time "$SOURCE_DATE_EPOCH")
    [ -z "${SIGN_TIMESTAMP:-}" ] || opts+=(-ts "$SIGN_TIMESTAMP")
    [ -z "$has_password" ] || opts+=(-readpass /dev/stdin)
    if ! out=$(printf '%s' "$password" | osslsigncode "${opts[@]}" -in "$build/flash.exe" -out "$dist/flash.exe" 2>&1); then
        # Its own lines say what went wrong; OpenSSL's error stack after them adds little.
        echo "release: signing failed: $(grep -v ':error:' <<<"$out" | head -3 | paste -sd ' ')" >&2
        rm -rf "$dist"
        exit 1
    fi
    echo "release: signed with Authenticode (SHA-256), signing time $(date -u -d "@$SOURCE_DATE_EPOCH" '+%F %T') UTC${SIGN_TIMESTAMP:+, time-stamped by $SIGN_TIMESTAMP}"
fi
(cd "$dist" && sha256sum flash.exe > SHA256SUMS)
cat "$dist/SHA256SUMS"
job=$(wrestool -x --raw --type=FILE --name=1009 "$dist/flash.exe" | wc -c)
job_sha=$(wrestool -x --raw --type=FILE --name=1009 "$dist/flash.exe" | sha256sum | cut -d' ' -f1)
echo "release: the firmware job embedded in flash.exe: $job bytes, SHA-256 $job_sha"
