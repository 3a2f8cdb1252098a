#!/bin/sh
# Runs a Windows test program under Wine for CTest. Processes that Wine starts on the program's
# behalf (the desktop's explorer.exe, services) outlive it and inherit its output; they get a
# file instead of CTest's pipe, and the file is copied out once the program has ended, so CTest
# sees the test end when the program does.
# A test program cut off by a dying wineserver can end with status 0 part-way through: a run
# counts as passed only when GoogleTest said so.
# FLASH_NO_DISPLAY=1 (a test's CTest environment) runs the program, and so every process it
# starts, without DISPLAY, as on a machine without a desktop: a process that Wine starts inherits
# its parent's Unix environment, whatever environment block it is given.
[ -z "${FLASH_NO_DISPLAY:-}" ] || unset DISPLAY
out=$(mktemp "${TMPDIR:-/tmp}/wine-test.XXXXXX")
wine "$@" </dev/null >"$out" 2>&1
rc=$?
cat "$out"
case " $* " in
*" --gtest_list_tests "*) ;;
*)
    if [ $rc -eq 0 ] && ! grep -q '^\[  PASSED  \]' "$out"; then
        echo "wine-test.sh: the program ended with status 0 but GoogleTest never reported a pass" >&2
        rc=1
    fi
    ;;
esac
rm -f "$out"
exit $rc
