#!/usr/bin/env bash
# Release builds as a vendor makes them, signed with a throwaway CA made here (nothing private
# is kept): two signed builds, in different folders, seconds apart, one from a PEM chain and
# key and one from a PKCS#12 file of the same key, and one unsigned build. Checks that the
# builds agree byte for byte, that the signature verifies against the CA and fails after one
# changed byte or when another key made it, that SHA256SUMS covers exactly what is shipped, and
# that no key material reaches the build folders, the shipped files or the output.
# Leaves the signed exe in OUT_DIR/flash.exe for the end-to-end delivery under Wine.
# Usage: release_test.sh SOURCE_DIR OUT_DIR
set -euo pipefail
root=$1 out=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$out"
mkdir -p "$out"

# quiet COMMAND...: runs a set-up command, showing its output only when it fails.
quiet() {
    local log
    log=$("$@" 2>&1) || { echo "failed: $*: $log" >&2; exit 1; }
}

# ---- A throwaway CA, a code-signing certificate from it, and an impostor of both ----
# ca DIR SUBJECT: a self-signed CA.
ca() {
    mkdir -p "$1"
    quiet openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1/key.pem" -out "$1/cert.pem" -days 30 \
        -subj "$2" -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
}
# signer DIR CA_DIR: a code-signing key and certificate issued by the CA; DIR/chain.pem holds
# the certificate, then the CA's.
signer() {
    mkdir -p "$1"
    quiet openssl req -newkey rsa:2048 -nodes -keyout "$1/key.pem" -out "$1/req.pem" -subj "/O=Flash Test Vendor/CN=Flash Test Vendor Code Signing"
    printf '%s\n' basicConstraints=critical,CA:FALSE keyUsage=critical,digitalSignature \
        extendedKeyUsage=codeSigning subjectKeyIdentifier=hash authorityKeyIdentifier=keyid > "$1/ext.cnf"
    quiet openssl x509 -req -in "$1/req.pem" -CA "$2/cert.pem" -CAkey "$2/key.pem" -CAcreateserial \
        -days 30 -extfile "$1/ext.cnf" -out "$1/cert.pem"
    cat "$1/cert.pem" "$2/cert.pem" > "$1/chain.pem"
}
pki=$work/pki
ca "$pki/ca" "/O=Flash Test/CN=Flash Test Code Signing CA"
signer "$pki/vendor" "$pki/ca"
# Same names, other keys: only the keys tell them apart.
ca "$pki/impostor-ca" "/O=Flash Test/CN=Flash Test Code Signing CA"
signer "$pki/impostor" "$pki/impostor-ca"
password=$(openssl rand -hex 16)
SIGN_PASSWORD=$password quiet openssl pkcs12 -export -inkey "$pki/vendor/key.pem" -in "$pki/vendor/cert.pem" \
    -certfile "$pki/ca/cert.pem" -passout env:SIGN_PASSWORD -out "$pki/vendor/key.p12"

# ---- The builds ----
# The commit's time, as make release takes it; the copies below are no git trees.
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 1700000000)}
# The working tree is read once: the second folder is a copy of the first, so that an edit made
# to the tree while this test runs can't give the builds different sources.
mkdir -p "$work/first/src-a"
(cd "$root" && git ls-files -co --exclude-standard -z | xargs -0 tar -cf - ) | tar -xf - -C "$work/first/src-a"
mkdir -p "$work/second/elsewhere"
cp -a "$work/first/src-a" "$work/second/elsewhere/src-b"
a=$work/first b=$work/second c=$work/unsigned
release() {  # SOURCE_DIR DIR [VAR=VALUE...]: one release build into DIR/build and DIR/dist; its output in DIR/log
    local src=$1 dir=$2; shift 2
    mkdir -p "$dir"
    env -u SIGN_CERT -u SIGN_KEY -u SIGN_PKCS12 -u SIGN_PASSWORD -u SIGN_TIMESTAMP "$@" \
        "$src/scripts/release.sh" "$dir/build" "$dir/dist" >"$dir/log" 2>&1 ||
        { echo "release build in $dir failed: $(cat "$dir/log")" >&2; exit 1; }
}
release "$a/src-a" "$a" SIGN_CERT="$pki/vendor/chain.pem" SIGN_KEY="$pki/vendor/key.pem"
sleep 2
release "$b/elsewhere/src-b" "$b" SIGN_PKCS12="$pki/vendor/key.p12" SIGN_PASSWORD="$password"
release "$a/src-a" "$c"

# ---- The checks: each says what it saw; all of them run ----
failed=0
check() {  # NAME COMMAND...: COMMAND's output explains a failure
    local name=$1 log; shift
    if log=$("$@" 2>&1); then
        echo "pass: $name"
    else
        echo "FAIL: $name: $log"
        failed=1
    fi
}
same() {  # FILE FILE...: all the same bytes
    local first=$1 file; shift
    for file; do cmp "$first" "$file" || return 1; done
}

check "the unsigned build says so in one line, the signed ones do not" bash -c '
    [ "$(grep -c unsigned "$1")" = 1 ] || { echo "unsigned build: $(cat "$1")"; exit 1; }
    ! grep -h unsigned "$2" "$3"' _ "$c/log" "$a/log" "$b/log"
check "the three builds make the same image (before signing)" \
    same "$a/build/flash.exe" "$b/build/flash.exe" "$c/build/flash.exe" "$c/dist/flash.exe"
check "two signed builds (PEM; PKCS#12 of the same key), other folders, 2 s apart, are the same bytes" \
    same "$a/dist/flash.exe" "$b/dist/flash.exe"
check "the signed exe is not the unsigned one" bash -c '! cmp -s "$1" "$2"' _ "$a/dist/flash.exe" "$c/dist/flash.exe"
check "SHA256SUMS lists exactly the files shipped, and they match it" bash -c '
    for dist; do
        listed=$(cut -d" " -f3- "$dist/SHA256SUMS" | sort | paste -sd" ")
        shipped=$(cd "$dist" && ls -A | grep -vx SHA256SUMS | sort | paste -sd" ")
        [ "$listed" = "$shipped" ] || { echo "$dist: listed: $listed; shipped: $shipped"; exit 1; }
        (cd "$dist" && sha256sum --quiet -c SHA256SUMS) || exit 1
    done' _ "$a/dist" "$b/dist" "$c/dist"
check "the job embedded in the signed exe is res/firmware.bin" bash -c '
    wrestool -x --raw --type=FILE --name=1009 "$1" | cmp - "$2"' _ "$a/dist/flash.exe" "$root/res/firmware.bin"

signing_time=$(date -u -d "@$SOURCE_DATE_EPOCH" '+%b %e %H:%M:%S %Y GMT')
check "osslsigncode verify against the test CA passes: SHA-256, signing time the commit's ($signing_time)" bash -c '
    out=$(osslsigncode verify -in "$1" -CAfile "$2" 2>&1) || { echo "$out"; exit 1; }
    grep -q "Message digest algorithm *: SHA256" <<<"$out" || { echo "not SHA-256: $(grep -m1 "digest algorithm" <<<"$out")"; exit 1; }
    grep -q "Signing time: $3" <<<"$out" || { echo "signing time: $(grep "Signing time" <<<"$out")"; exit 1; }
    grep -q "Subject: /O=Flash Test Vendor/CN=Flash Test Vendor Code Signing" <<<"$out" ||
        { echo "another signer: $out"; exit 1; }' _ "$a/dist/flash.exe" "$pki/ca/cert.pem" "$signing_time"

# One changed byte in each signed part; each must fail for its own reason.
offsets=$(python3 "$here/pe_bytes.py" offsets "$a/dist/flash.exe" "$root/res/firmware.bin")
while read -r part offset; do
    case $part in
    signature) reason="signature failure|PKCS7_verify error" ;;
    *) reason="Calculated message digest.*MISMATCH" ;;
    esac
    python3 "$here/pe_bytes.py" flip "$a/dist/flash.exe" "$work/changed-$part.exe" "$offset"
    check "one changed byte in the $part (offset $offset) fails verification" bash -c '
        [ "$(cmp -l "$1" "$2" | wc -l)" = 1 ] || { echo "not one byte changed"; exit 1; }
        if out=$(osslsigncode verify -in "$2" -CAfile "$3" 2>&1); then echo "verified"; exit 1; fi
        grep -Eq "$4" <<<"$out" || { echo "failed, but not for the changed byte: $out"; exit 1; }' \
        _ "$a/dist/flash.exe" "$work/changed-$part.exe" "$pki/ca/cert.pem" "$reason"
done <<<"$offsets"

# The impostor signs the same image with its key; its own CA accepts that, the vendor's must not.
quiet osslsigncode sign -certs "$pki/impostor/chain.pem" -key "$pki/impostor/key.pem" -h sha256 \
    -time "$SOURCE_DATE_EPOCH" -in "$c/dist/flash.exe" -out "$work/impostor.exe"
check "a signature made with another key (same names) fails against the test CA" bash -c '
    osslsigncode verify -in "$1" -CAfile "$3" >/dev/null 2>&1 || { echo "not even valid for its own CA"; exit 1; }
    if osslsigncode verify -in "$1" -CAfile "$2" >/dev/null 2>&1; then echo "verified"; exit 1; fi' \
    _ "$work/impostor.exe" "$pki/ca/cert.pem" "$pki/impostor-ca/cert.pem"

check "no key material in the build folders, the shipped files or the output" python3 "$here/pe_bytes.py" leaks \
    "$pki/vendor/key.pem" "$pki/vendor/key.p12" "$password" \
    "$a/build" "$a/dist" "$a/log" "$b/build" "$b/dist" "$b/log" "$c/build" "$c/dist" "$c/log"

cp "$a/dist/flash.exe" "$out/flash.exe"
echo "signed: $(cat "$a/dist/SHA256SUMS")"
exit $failed
