#!/usr/bin/env bash
# Starts a private cupsd whose configuration, spool and state all live in DIR.
# Started by root, the scheduler runs its backends as lp, who must reach the spool, and DIR may
# lie below a folder only its owner can enter (a clone in a mktemp folder): the files live in a
# world-traversable folder under ${TMPDIR:-/tmp}, and DIR is a link to it. Whoever starts it
# removes that folder (scripts/sandbox.sh gives the run a /tmp of its own).
# Started by a normal user, it runs everything as that user, who owns every folder it uses.
# Usage: cupsd-start.sh DIR PORT   (prints nothing; CUPS_SERVER is DIR/cups.sock afterwards)
set -euo pipefail
export PATH="$PATH:/usr/local/sbin:/usr/sbin:/sbin"
link=$(realpath -m "$1"); port=$2

fail() { echo "private cupsd ($link): $*" >&2; exit 1; }
for tool in cupsd lpstat lpadmin; do
    command -v "$tool" >/dev/null || fail "$tool missing: install the Debian packages cups-daemon and cups-client"
done
socket_backend=/usr/lib/cups/backend/socket
[ -x "$socket_backend" ] || fail "CUPS socket backend missing ($socket_backend): install the Debian package cups"

if [ -L "$link" ]; then rm -rf "$(readlink "$link")"; fi
rm -rf "$link"
dir=$(mktemp -d "${TMPDIR:-/tmp}/flash-cups.XXXXXX") || fail "no temporary folder in ${TMPDIR:-/tmp}"
chmod 755 "$dir"
mkdir -p "$(dirname "$link")"
ln -s "$dir" "$link"
mkdir -p "$dir"/{spool/temp,cache,state,log,ppd}
chmod 755 "$dir" "$dir"/*
cat > "$dir/cupsd.conf" <<CONF
Listen $dir/cups.sock
Listen 127.0.0.1:$port
Browsing No
BrowseLocalProtocols none
DefaultAuthType None
MaxJobs 0
PreserveJobHistory Yes
PreserveJobFiles No
LogLevel info
WebInterface No
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  JobPrivateAccess all
  JobPrivateValues none
  SubscriptionPrivateAccess all
  SubscriptionPrivateValues none
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
cat > "$dir/cups-files.conf" <<CONF
ServerRoot $dir
RequestRoot $dir/spool
CacheDir $dir/cache
StateDir $dir/state
ErrorLog $dir/log/error_log
AccessLog $dir/log/access_log
PageLog $dir/log/page_log
TempDir $dir/spool/temp
FileDevice No
Sandboxing Relaxed
CONF
if [ "$(id -u)" -ne 0 ]; then
    printf 'User %s\nGroup %s\n' "$(id -un)" "$(id -gn)" >> "$dir/cups-files.conf"
fi
cupsd -f -c "$dir/cupsd.conf" -s "$dir/cups-files.conf" >"$dir/log/cupsd.out" 2>&1 &
echo $! > "$dir/cupsd.pid"
for _ in $(seq 100); do
    [ -S "$dir/cups.sock" ] && CUPS_SERVER="$dir/cups.sock" lpstat -r >/dev/null 2>&1 && exit 0
    kill -0 "$(cat "$dir/cupsd.pid")" 2>/dev/null || break
    sleep 0.1
done
fail "cupsd did not start: $(tail -n 5 "$dir/log/cupsd.out" "$dir/log/error_log" 2>/dev/null | grep -v '^==> \|^$' | tail -n 5)"
