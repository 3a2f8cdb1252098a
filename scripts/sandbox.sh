#!/usr/bin/env bash
# Runs a command in a private sandbox of its own, as root or as a normal user, with no sudo:
#  - a network namespace with only loopback, so nothing leaves the machine and no port or
#    loopback address is shared with anything outside;
#  - a mount namespace whose resolv.conf and nsswitch.conf resolve names from /etc/hosts only,
#    and whose /tmp is an empty tmpfs: every temporary file of the run, the private spoolers'
#    folders and the X sockets included, is gone when the sandbox ends, however it ends; and a
#    writable /dev/shm (a tmpfs of its own when the machine has none).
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
out=$(mount -t tmpfs -o mode=1777 flash-tmp /tmp 2>&1) || fail "temporary files: mount -t tmpfs /tmp: $out"
# Python's multiprocessing (Ansible's workers, the fleet test) needs a writable /dev/shm; the
# machine's is used when there is one, and a minimal root or container without one gets its own.
if [ ! -d /dev/shm ] || [ ! -w /dev/shm ]; then
    out=$({ mkdir -p /dev/shm && mount -t tmpfs -o mode=1777 flash-shm /dev/shm; } 2>&1) ||
        fail "shared memory: mount -t tmpfs /dev/shm: $out"
fi
unset TMPDIR
exec "$@"
