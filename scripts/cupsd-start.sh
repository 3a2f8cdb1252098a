#!/usr/bin/env bash
# Starts a private cupsd whose configuration, spool and state all live in DIR.
# The scheduler's filters run as an unprivileged user who must reach the spool, and DIR may lie
# below a folder only its owner can enter (a clone in a mktemp folder): the files live in a
# world-traversable folder under /tmp, and DIR is a link to it.
# Usage: cupsd-start.sh DIR PORT   (prints nothing; CUPS_SERVER is DIR/cups.sock afterwards)
set -euo pipefail
link=$(realpath -m "$1"); port=$2
if [ -L "$link" ]; then rm -rf "$(readlink "$link")"; fi
rm -rf "$link"
dir=$(mktemp -d /tmp/flash-cups.XXXXXX)
chmod 755 "$dir"
mkdir -p "$(dirname "$link")"
ln -s "$dir" "$link"
mkdir -p "$dir"/{spool,cache,state,log,ppd}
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
FileDevice No
Sandboxing Relaxed
CONF
cupsd -f -c "$dir/cupsd.conf" -s "$dir/cups-files.conf" &
echo $! > "$dir/cupsd.pid"
for _ in $(seq 100); do
    [ -S "$dir/cups.sock" ] && CUPS_SERVER="$dir/cups.sock" lpstat -r >/dev/null 2>&1 && exit 0
    sleep 0.1
done
echo "cupsd did not start; see $dir/log/error_log" >&2
exit 1
