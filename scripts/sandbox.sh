#!/usr/bin/env bash
# Runs a command in a private sandbox of its own, as root or as a normal user, with no sudo:
#  - a network namespace with only loopback, so nothing leaves the machine and no port or
#    loopback address is shared with anything outside;
#  - a mount namespace whose resolv.conf and nsswitch.conf resolve names from /etc/hosts only,
#    and whose /tmp is an empty tmpfs: every temporary file of the run, the private spoolers'
#    folders and the X sockets included, is gone when the sandbox ends, however it ends. A
#    checkout, build folder or working folder that lies under /tmp (a clone in a mktemp folder,
#    as CI systems make) stays where it is: its topmost folder under /tmp is bound back into
#    the new /tmp. And a writable /dev/shm (a tmpfs of its own when the machine has none).
# A normal user's sandbox maps that user to itself (not to root) and keeps the namespace's
# capabilities, so the daemons inside see their real user: cupsd then runs its backends as
# that user instead of trying to hand its folders to lp.
# Usage: sandbox.sh STATE_DIR COMMAND...   (STATE_DIR holds the sandbox's resolver files)
set -euo pipefail
export PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"

fail() { echo "sandbox: $*" >&2; exit 1; }

if [ -z "${FLASH_SANDBOX:-}" ]; then
    command -v unshare >/dev/null || fail "unshare missing: install the Debian package util-linux"
    command -v ip >/dev/null || fail "ip missing: install the Debian package iproute2"
    export FLASH_SANDBOX=1
    if [ "$(id -u)" -eq 0 ]; then
        ns=(unshare --mount --net --propagation private)
    else
        ns=(unshare --map-current-user --keep-caps --mount --net --propagation private)
    fi
    if ! err=$("${ns[@]}" true 2>&1); then
        fail "cannot make private namespaces (${ns[*]}): $err"
    fi
    exec "${ns[@]}" "$0" "$@"
fi

state=$(realpath -m "$1"); shift
mkdir -p "$state"
out=$(ip link set lo up 2>&1) || fail "loopback: ip link set lo up: $out"
printf 'nameserver 127.0.0.1\noptions timeout:1 attempts:1\n' > "$state/resolv.conf"
printf 'passwd: files\ngroup: files\nshadow: files\nhosts: files\nnetworks: files\nprotocols: files\nservices: files\n' > "$state/nsswitch.conf"
out=$(mount --bind "$state/resolv.conf" /etc/resolv.conf 2>&1) || fail "resolver: mount --bind resolv.conf: $out"
out=$(mount --bind "$state/nsswitch.conf" /etc/nsswitch.conf 2>&1) || fail "resolver: mount --bind nsswitch.conf: $out"
# The folders under /tmp that the run needs: the topmost folder below /tmp of this checkout,
# of the state folder (inside the build folder) and of the working folder. Each is held open
# while the empty /tmp is mounted over it, then made again there and bound back from the open
# descriptor (mount must take /proc/self/fd/N as it is: resolved by name, it would find the
# new, empty /tmp).
cwd=$(pwd -P)
keep=()
for path in "$(cd "$(dirname "$0")/.." && pwd -P)" "$state" "$cwd"; do
    case $path in
    /tmp) fail "temporary files: $path is /tmp itself, which the sandbox replaces: use a folder below it" ;;
    /tmp/*) rest=${path#/tmp/}; top=/tmp/${rest%%/*} ;;
    *) continue ;;
    esac
    for kept in "${keep[@]}"; do [ "$kept" != "$top" ] || continue 2; done
    keep+=("$top")
done
fds=()
for top in "${keep[@]}"; do
    exec {fd}<"$top" || fail "temporary files: cannot open $top"
    fds+=("$fd")
done
out=$(mount -t tmpfs -o mode=1777 flash-tmp /tmp 2>&1) || fail "temporary files: mount -t tmpfs /tmp: $out"
for i in "${!keep[@]}"; do
    top=${keep[i]} fd=${fds[i]}
    out=$({ mkdir "$top" && mount --no-canonicalize --bind "/proc/self/fd/$fd" "$top"; } 2>&1) ||
        fail "temporary files: binding $top back into the new /tmp: $out"
    exec {fd}<&-
done
[ ${#keep[@]} -eq 0 ] || cd "$cwd"
# An X server compiles its keymap into /var/lib/xkb/server-N.xkm when it may write there (root),
# and into /tmp otherwise: a file named by display number alone, made, read and deleted at
# start-up. Sandboxes started side by side (the end-to-end reruns) number their displays alike,
# so one server could take or delete another's file and stop with "Failed to activate virtual
# core keyboard". Each sandbox gets a folder of its own there, as it has its own /tmp.
xkm_dir=/var/lib/xkb
if [ -d "$xkm_dir" ] && [ -w "$xkm_dir" ]; then
    out=$(mount -t tmpfs -o mode=0755 flash-xkb "$xkm_dir" 2>&1) ||
        fail "compiled keymaps: mount -t tmpfs $xkm_dir: $out"
fi
# Python's multiprocessing (Ansible's workers, the fleet test) needs a writable /dev/shm; the
# machine's is used when there is one, and a minimal root or container without one gets its own.
if [ ! -d /dev/shm ] || [ ! -w /dev/shm ]; then
    out=$({ mkdir -p /dev/shm && mount -t tmpfs -o mode=1777 flash-shm /dev/shm; } 2>&1) ||
        fail "shared memory: mount -t tmpfs /dev/shm: $out"
fi
unset TMPDIR
exec "$@"
