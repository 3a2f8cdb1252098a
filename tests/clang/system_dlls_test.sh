#!/bin/sh
# Fails unless each exe imports Windows' own DLLs only: the run-time libraries (libgcc,
# libstdc++, winpthreads) are linked in, so the tool runs on a bare Windows.
# Usage: system_dlls_test.sh EXE...
set -u
allowed=" COMCTL32.DLL GDI32.DLL KERNEL32.DLL MSVCRT.DLL USER32.DLL UXTHEME.DLL WINSPOOL.DRV WSOCK32.DLL "
rc=0
for exe in "$@"; do
    dlls=$(i686-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr '[:lower:]' '[:upper:]')
    [ -n "$dlls" ] || { echo "$exe: no imports read"; rc=1; continue; }
    echo "$exe:" $dlls
    for dll in $dlls; do
        case $allowed in
        *" $dll "*) ;;
        *) echo "$exe imports $dll, which is not Windows' own"; rc=1 ;;
        esac
    done
done
exit $rc
