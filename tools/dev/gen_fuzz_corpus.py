#!/usr/bin/env python3
"""Writes the seed corpus of the request fuzz target (fuzz_requests).

Each seed is the byte stream of one client: every receive of the engine is
preceded by a piece byte (0xFF: deliver the whole header or body at once).
There is one seed per command and a few whole exchanges (download, uploads
with their commit, a key and an encrypted click report). The report is
encrypted with the `cryptography` package when it is installed; without it
that seed is left out.

Usage: tools/dev/gen_fuzz_corpus.py [output folder]
(default tests/fuzz/corpus/requests)
"""
import os
import struct
import sys

VERSION = 0x1002
WHOLE = b"\xff"

# Scrambler rotations of the session key (see src/crypto/session_key.h).
ROT_DATA, ROT_KEY, ROT_OUT = 3, 5, 2


def header(command, body_length=0, version=VERSION, cipher_mode=0, key_seed=0):
    h = bytearray(32)
    struct.pack_into("<H", h, 4, version)
    struct.pack_into("<H", h, 10, command)
    struct.pack_into("<I", h, 16, body_length)
    h[20] = cipher_mode
    struct.pack_into("<I", h, 24, key_seed)
    return bytes(h)


def request(command, body=b"", **fields):
    out = WHOLE + header(command, len(body), **fields)
    if body:
        out += WHOLE + body
    return out


def name(text):
    return text.encode("ascii") + b"\0"


def version_pair(high, low):
    return struct.pack("<II", low, high)


def store_header(high, low, ad_name=""):
    h = bytearray(64)
    struct.pack_into("<II", h, 16, low, high)
    raw = ad_name.encode("ascii")[:31]
    h[32:32 + len(raw)] = raw
    return bytes(h)


def upload_chunk(offset, data):
    return struct.pack("<II", offset, len(data)) + data


def rotl(v, n):
    return ((v << n) | (v >> (8 - n))) & 0xFF


def rotr(v, n):
    return ((v >> n) | (v << (8 - n))) & 0xFF


def scramble(data, key):
    return bytes(rotr(rotl(b, ROT_DATA) ^ rotr(key[i % len(key)], ROT_KEY), ROT_OUT)
                 for i, b in enumerate(data))


def key_text(seed):
    return ("%.8X%.8X" % (seed, seed)).encode("ascii")


def click_report(seed, triple):
    """Key + report for ZADC_SEND_CLNCLICKINFO, or None without the cipher."""
    try:
        from cryptography.hazmat.primitives.ciphers import Cipher, modes
        try:
            from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
        except ImportError:
            from cryptography.hazmat.primitives.ciphers.algorithms import TripleDES
    except ImportError:
        return None
    session = b"ABCDEFGHIJKLMNOP"
    records = [(7, 3, 10), (9, 0, 4)]
    plain = struct.pack("<I", len(records)) + b"".join(struct.pack("<III", *r) for r in records)
    plain += b"\0" * (-len(plain) % 8)
    k1, k2 = session[:8], session[8:]
    key = k1 + k2 + k1 if triple else k1 * 3
    enc = Cipher(TripleDES(key), modes.ECB()).encryptor()
    return scramble(session, key_text(seed)) + enc.update(plain) + enc.finalize()


def seeds():
    s = {}
    # Header-time commands, one each.
    for code, label in [
        (0x0100, "get_clnpakversion"), (0x0202, "get_srvpakversion"),
        (0x0204, "req_rebootengine"), (0x0300, "get_adsversion"),
        (0x0200, "req_clnpakdownload"), (0x0201, "req_clnpakupload"),
        (0x0203, "req_srvpakupload"), (0x0500, "get_fileinfo"),
        (0x0800, "get_adsclickdata"), (0x0801, "get_encryptkey"),
        (0x0803, "check_sendclick_tozorm"), (0x0B00, "req_close_resource"),
        (0x0C01, "check_dlad_fromzorm"), (0x0D01, "finish_ul_ads"),
        (0x0D02, "clear_ads"), (0x0E00, "keep_alive"),
    ]:
        s[label] = request(code)
    # Commands with a body, one each.
    s["req_addownload"] = request(0x0400, name("Spring"))
    s["req_adupload"] = request(0x0401, name("Summer"))
    s["set_clnpakversion"] = request(0x0900, version_pair(3, 1))
    s["set_srvpakversion"] = request(0x0901, version_pair(2, 5))
    s["set_adsversion"] = request(0x0A00, version_pair(1, 1) + name("Spring").ljust(32, b"\0"))
    s["upload_data"] = request(0x0600, upload_chunk(0, b"data"))
    s["download_data"] = request(0x0700, struct.pack("<II", 0, 64))
    s["del_adfile"] = request(0x0D03, name("Spring"))
    s["unknown_command"] = request(0x7777, b"twelve bytes")
    s["version_mismatch"] = request(0x0300, version=0x1001)
    # Whole exchanges.
    s["flow_download"] = (request(0x0400, name("Spring")) + request(0x0500) +
                          request(0x0700, struct.pack("<II", 0, 512)) +
                          request(0x0700, struct.pack("<II", 512, 1000)) + request(0x0B00))
    s["flow_clnpak_download"] = (request(0x0200) + request(0x0500) +
                                 request(0x0700, struct.pack("<II", 0, 364)) + request(0x0B00))
    body = store_header(4, 2, "Summer") + bytes(range(256)) * 4
    s["flow_ad_upload"] = (request(0x0C01) + request(0x0401, name("Summer")) +
                           request(0x0600, upload_chunk(0, body[:600])) +
                           request(0x0600, upload_chunk(600, body[600:])) +
                           request(0x0A00, version_pair(4, 2) + name("Summer").ljust(32, b"\0")) +
                           request(0x0300) + request(0x0D01))
    s["flow_replace_download"] = (request(0x0400, name("Spring")) +
                                  request(0x0401, name("Spring")) +
                                  request(0x0600, upload_chunk(0, store_header(2, 0, "Spring"))) +
                                  request(0x0A00, version_pair(2, 0) + name("Spring").ljust(32, b"\0")))
    s["flow_srvpak_upload"] = (request(0x0203) +
                               request(0x0600, upload_chunk(0, store_header(5, 5) + b"x" * 100)) +
                               request(0x0901, version_pair(5, 5)) + request(0x0202))
    s["flow_clnpak_upload"] = (request(0x0201) +
                               request(0x0600, upload_chunk(0, store_header(6, 1) + b"y" * 100)) +
                               request(0x0900, version_pair(6, 1)) + request(0x0100))
    s["flow_clear_delete"] = (request(0x0D03, name("Spring")) + request(0x0300) +
                              request(0x0D02) + request(0x0300))
    big = store_header(1, 9, "Big") + bytes(33024 - 8 - 64)
    s["flow_big_upload"] = (request(0x0401, name("Big")) + request(0x0600, upload_chunk(0, big)) +
                            request(0x0A00, version_pair(1, 9) + name("Big").ljust(32, b"\0")))
    for triple in (False, True):
        report = click_report(0x12345678, triple)
        if report is not None:
            label = "flow_click_report_" + ("tdes" if triple else "des")
            s[label] = (request(0x0801, key_seed=0x12345678) +
                        request(0x0802, report, cipher_mode=1 if triple else 0,
                                key_seed=0x12345678) +
                        request(0x0803) + request(0x0800))
    return s


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "fuzz", "corpus", "requests")
    os.makedirs(out, exist_ok=True)
    for label, data in sorted(seeds().items()):
        with open(os.path.join(out, label), "wb") as f:
            f.write(data)
    print("%d seeds in %s" % (len(seeds()), os.path.normpath(out)))


if __name__ == "__main__":
    main()
