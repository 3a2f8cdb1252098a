#!/usr/bin/env python3
"""The manifest each exe carries, read back with wrestool and parsed as XML: one RT_MANIFEST
resource, ID 1, holding exactly these elements (namespace-qualified), attributes and texts.
Anything else in it, a Common Controls dependency or a supportedOS list included, fails.
Usage: manifest_test.py EXE..."""
import subprocess
import sys
import xml.etree.ElementTree as ET

V1 = "{urn:schemas-microsoft-com:asm.v1}"
V2 = "{urn:schemas-microsoft-com:asm.v2}"
V3 = "{urn:schemas-microsoft-com:asm.v3}"
SETTINGS = "{http://schemas.microsoft.com/SMI/2005/WindowsSettings}"

# Each element by its path from the root: its attributes and its text (None: none).
EXPECTED = {
    (V1 + "assembly",): ({"manifestVersion": "1.0"}, None),
    (V1 + "assembly", V1 + "assemblyIdentity"):
        ({"type": "win32", "name": "Vellanor.FirmwareUpdate.flash", "version": "2008.3.12.0",
          "processorArchitecture": "x86"}, None),
    (V1 + "assembly", V2 + "trustInfo"): ({}, None),
    (V1 + "assembly", V2 + "trustInfo", V2 + "security"): ({}, None),
    (V1 + "assembly", V2 + "trustInfo", V2 + "security", V3 + "requestedPrivileges"): ({}, None),
    (V1 + "assembly", V2 + "trustInfo", V2 + "security", V3 + "requestedPrivileges",
     V3 + "requestedExecutionLevel"): ({"level": "asInvoker", "uiAccess": "false"}, None),
    (V1 + "assembly", V3 + "application"): ({}, None),
    (V1 + "assembly", V3 + "application", V3 + "windowsSettings"): ({}, None),
    (V1 + "assembly", V3 + "application", V3 + "windowsSettings", SETTINGS + "dpiAware"): ({}, "true"),
}


def elements(node, path=()):
    path = path + (node.tag,)
    text = (node.text or "").strip() or None
    yield path, (dict(node.attrib), text)
    for child in node:
        yield from elements(child, path)


def show(path):
    """The path with each namespace shortened to its last part: asm.v1:assembly/..."""
    def short(tag):
        uri, _, name = tag[1:].partition("}")
        return uri.split(":")[-1].split("/")[-1] + ":" + name
    return "/".join(short(tag) for tag in path)


def check(exe):
    problems = []
    listed = subprocess.run(["wrestool", "-l", "--type=24", exe], capture_output=True, text=True)
    manifests = [line for line in listed.stdout.splitlines() if line.strip()]
    if listed.returncode or len(manifests) != 1 or "--name=1 " not in manifests[0]:
        return [f"manifest resources: expected one, ID 1; wrestool listed {manifests or listed.stderr.strip()}"]
    raw = subprocess.run(["wrestool", "-x", "--raw", "--type=24", "--name=1", exe], capture_output=True)
    try:
        root = ET.fromstring(raw.stdout)
    except ET.ParseError as error:
        return [f"not well-formed XML: {error}"]
    found = {}
    for path, value in elements(root):
        if path in found:
            problems.append(f"{show(path)}: more than once")
        found[path] = value
    for path in sorted(set(found) | set(EXPECTED), key=show):
        if path not in EXPECTED:
            problems.append(f"{show(path)}: not expected ({found[path]})")
        elif path not in found:
            problems.append(f"{show(path)}: missing")
        elif found[path] != EXPECTED[path]:
            problems.append(f"{show(path)}: {found[path]}, expected {EXPECTED[path]}")
    return problems


def main():
    failed = False
    for exe in sys.argv[1:]:
        problems = check(exe)
        print(f"{'FAIL' if problems else 'pass'}: {exe}")
        for problem in problems:
            print(f"  {problem}")
        failed = failed or bool(problems)
    return 1 if failed or len(sys.argv) < 2 else 0


if __name__ == "__main__":
    sys.exit(main())
