#!/usr/bin/env python3
"""Checks that the engine's layers depend one way only.

Each folder of src/ is a layer; a source file may include headers of its own
folder, of the layers below its own, and the public header (include/zads).
The layers, bottom first:

    platform             the operating system
    base                 byte coding, the log
    crypto, store, stats (side by side: none includes another)
    protocol             the command handlers and the client's session
    net                  connections, the client table, the workers
    engine               the engine object and the exports

The protocol client library (src/client) sits beside net: it may use
protocol and what lies below, never net or engine.

Also checks that no file of src/ outside src/platform, nor of host/ and
tools/, tests for the Windows build with the preprocessor, and that the host
program and the tools (host/, tools/) neither include a header of the POSIX
or Win32 system nor have a folder of their own per system: what they need
from the system is the platform layer's (src/platform/host_support.h).

Usage: check_layers.py SOURCE_DIR. Prints every violation; exit status 1
when there is one.
"""
import pathlib
import re
import sys

RANK = {
    "platform": 0,
    "base": 1,
    "crypto": 2,
    "store": 2,
    "stats": 2,
    "protocol": 3,
    "net": 4,
    "client": 4,
    "engine": 5,
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/', re.M)
PLATFORM_TEST = re.compile(r"^\s*#\s*(if|ifdef|ifndef|elif)\b.*\b_WIN32\b", re.M)
SYSTEM_INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.M)
# Headers of the POSIX and Win32 systems (standard C and C++ headers are
# fine); a folder named here holds only such headers.
SYSTEM_HEADERS = {
    "unistd.h", "windows.h", "winsock2.h", "ws2tcpip.h", "iphlpapi.h", "iconv.h",
    "dlfcn.h", "pthread.h", "signal.h", "fcntl.h", "dirent.h", "io.h", "direct.h",
}
SYSTEM_FOLDERS = ("sys/", "arpa/", "netinet/")
SYSTEM_NAMED_FOLDERS = {"posix", "win32"}


def main(root):
    root = pathlib.Path(root)
    problems = []
    for path in sorted((root / "src").rglob("*")):
        if path.suffix not in (".h", ".cc") or "tests" in path.parts:
            continue
        layer = path.relative_to(root / "src").parts[0]
        text = path.read_text(encoding="utf-8", errors="replace")
        for target in INCLUDE.findall(text):
            if target == layer or target == "zads":
                continue
            if target not in RANK or layer not in RANK:
                problems.append(f"{path.relative_to(root)}: includes {target}/, not a layer")
            elif RANK[target] >= RANK[layer]:
                problems.append(f"{path.relative_to(root)}: {layer} includes {target}/")
        if layer != "platform" and PLATFORM_TEST.search(text):
            problems.append(f"{path.relative_to(root)}: tests _WIN32 outside src/platform")
    for folder in ("host", "tools"):
        for path in sorted((root / folder).rglob("*")):
            name = path.relative_to(root)
            if path.is_dir() and path.name in SYSTEM_NAMED_FOLDERS:
                problems.append(f"{name}: a folder per system outside src/platform")
            if path.suffix not in (".h", ".cc"):
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            if PLATFORM_TEST.search(text):
                problems.append(f"{name}: tests _WIN32 outside src/platform")
            for header in SYSTEM_INCLUDE.findall(text):
                if header.lower() in SYSTEM_HEADERS or header.startswith(SYSTEM_FOLDERS):
                    problems.append(f"{name}: includes the system header <{header}> "
                                    "outside src/platform")
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
