#!/usr/bin/env bash
# Installs what building, running and testing the tool need, and says what it installs.
# Does nothing when everything is present. Needs root (or sudo) only when something is missing.
set -euo pipefail

packages=(
    make cmake python3 git
    gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix binutils-mingw-w64-i686
    clang lld llvm
    googletest
    wine wine32:i386 wine64 libcups2:i386 fonts-wine
    xvfb xauth x11-utils imagemagick
    cups cups-daemon cups-client cups-ipp-utils
    icoutils cppcheck netcat-openbsd util-linux iproute2 tzdata
    snmpd snmp
    osslsigncode openssl
    ansible-core
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
    command -v sudo >/dev/null || { echo "setup: installing needs root, and sudo is missing: as root, run apt-get install sudo, or install: ${missing[*]}" >&2; exit 1; }
    sudo=(sudo)
fi
fail() { echo "setup: $1 failed (exit $2); see the messages above" >&2; exit 1; }
if ! dpkg --print-foreign-architectures | grep -qx i386; then
    echo "Adding the i386 architecture (32-bit Wine)"
    "${sudo[@]}" dpkg --add-architecture i386 || fail "dpkg --add-architecture i386" $?
fi
"${sudo[@]}" apt-get update -q || fail "apt-get update" $?
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" ||
    fail "apt-get install" $?
