#!/bin/sh
# Runs a Windows test program under Wine for CTest. Processes that Wine starts on the program's
# behalf (the desktop's explorer.exe, services) outlive it and inherit its output; they get a
# file instead of CTest's pipe, and the file is copied out once the program has ended, so CTest
# sees the test end when the program does.
out=$(mktemp "${TMPDIR:-/tmp}/wine-test.XXXXXX")
wine "$@" </dev/null >"$out" 2>&1
rc=$?
cat "$out"
rm -f "$out"
exit $rc
