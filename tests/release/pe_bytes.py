#!/usr/bin/env python3
"""Byte-level helpers for the release test, on a signed PE file.

  offsets EXE FIRMWARE     where one byte of each signed part lies: "code N" (the middle of
                           .text), "firmware N" (the middle of the embedded job), "signature N"
                           (inside the signer's RSA signature value, the signature blob's end)
  flip SRC DST OFFSET      DST is SRC with the byte at OFFSET changed
  leaks KEY_PEM P12 PASSWORD PLACE...
                           names every file under the PLACEs that holds the private key (a line
                           of its PEM text, or its DER bytes), the PKCS#12 file or the password;
                           exit status 1 when there is one
"""
import base64
import os
import struct
import sys


def pe_layout(exe):
    pe = struct.unpack_from("<I", exe, 0x3C)[0]
    sections, optional_size = struct.unpack_from("<H12xH", exe, pe + 6)
    optional = pe + 24
    directories = optional + (96 if struct.unpack_from("<H", exe, optional)[0] == 0x10B else 112)
    cert_table = struct.unpack_from("<II", exe, directories + 4 * 8)  # IMAGE_DIRECTORY_ENTRY_SECURITY
    first_section = struct.unpack_from("<8s8xII", exe, optional + optional_size)
    return first_section, cert_table


def offsets(exe_path, firmware_path):
    exe = open(exe_path, "rb").read()
    firmware = open(firmware_path, "rb").read()
    (name, raw_size, raw_offset), (cert_offset, cert_size) = pe_layout(exe)
    if name.rstrip(b"\0") != b".text" or cert_size == 0:
        sys.exit(f"{exe_path}: no .text first, or no signature")
    job = exe.find(firmware)
    if job < 0:
        sys.exit(f"{exe_path}: the firmware job is not in it")
    # WIN_CERTIFICATE: 8 bytes of header, then the PKCS#7 SignedData as DER (30 82 <length>),
    # whose last field is the signer's signature value; the blob is padded to 8 bytes after it.
    der = cert_offset + 8
    if exe[der:der + 2] != b"\x30\x82":
        sys.exit(f"{exe_path}: the signature is not a DER SEQUENCE")
    der_end = der + 4 + struct.unpack_from(">H", exe, der + 2)[0]
    print(f"code {raw_offset + raw_size // 2}")
    print(f"firmware {job + len(firmware) // 2}")
    print(f"signature {der_end - 50}")


def flip(src, dst, offset):
    data = bytearray(open(src, "rb").read())
    data[int(offset)] ^= 0x01
    open(dst, "wb").write(data)


def leaks(key_pem, p12, password, places):
    pem = open(key_pem).read().splitlines()
    body = [line for line in pem if line and not line.startswith("-----")]
    secrets = [("a line of the PEM key", line.encode()) for line in body]
    secrets += [("the key (DER)", base64.b64decode("".join(body))),
                ("the PKCS#12 file", open(p12, "rb").read()),
                ("the password", password.encode()),
                ("a PEM private key", b"PRIVATE KEY-----")]
    found = False
    for place in places:
        files = [place] if os.path.isfile(place) else [
            os.path.join(folder, name) for folder, _, names in os.walk(place) for name in names]
        for path in files:
            if os.path.islink(path):
                continue
            data = open(path, "rb").read()
            for what, secret in secrets:
                if secret in data:
                    print(f"{path} holds {what}")
                    found = True
                    break
    return 1 if found else 0


def main(argv):
    command, args = argv[1], argv[2:]
    if command == "offsets":
        offsets(*args)
    elif command == "flip":
        flip(*args)
    elif command == "leaks":
        return leaks(args[0], args[1], args[2], args[3:])
    else:
        sys.exit(__doc__)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
