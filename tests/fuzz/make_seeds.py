#!/usr/bin/env python3
"""Writes the seed corpus of the zvfs fuzz target: a few small valid archives
(stored, deflated, encrypted under the built-in archive password, nested
directories, an archive inside an archive, an empty archive).

Usage: make_seeds.py OUTPUT-DIR PASSWORD
"""

import os
import struct
import sys
import zlib

# The traditional ZIP cipher: three key registers advanced with each
# plaintext byte through CRC-32 steps.
CRC_TABLE = []
for n in range(256):
    c = n
    for _ in range(8):
        c = (c >> 1) ^ 0xEDB88320 if c & 1 else c >> 1
    CRC_TABLE.append(c)


def crc_step(value, byte):
    return CRC_TABLE[(value ^ byte) & 0xFF] ^ (value >> 8)


def encrypt(data, password, check):
    keys = [0x12345678, 0x23456789, 0x34567890]

    def update(byte):
        keys[0] = crc_step(keys[0], byte)
        keys[1] = ((keys[1] + (keys[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        keys[2] = crc_step(keys[2], keys[1] >> 24)

    for b in password.encode():
        update(b)
    header = bytes((i * 29 + 7) & 0xFF for i in range(10)) + bytes([(check >> 16) & 0xFF, check >> 24])
    out = bytearray()
    for b in header + data:
        t = (keys[2] & 0xFFFF) | 2
        out.append(b ^ (((t * (t ^ 1)) >> 8) & 0xFF))
        update(b)
    return bytes(out)


def deflate(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush()


def build(entries, password=None):
    """entries: (name, data, deflated, encrypted) tuples."""
    out = bytearray()
    central = bytearray()
    date = ((2010 - 1980) << 9) | (7 << 5) | 4
    time = (9 << 11) | (5 << 5) | 21
    for name, data, deflated, encrypted in entries:
        raw = name.encode()
        crc = zlib.crc32(data)
        body = deflate(data) if deflated else data
        flags = 0
        if encrypted:
            body = encrypt(body, password, crc)
            flags |= 1
        method = 8 if deflated else 0
        offset = len(out)
        out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, method, time, date, crc,
                           len(body), len(data), len(raw), 0) + raw + body
        central += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x314, 20, flags, method, time, date,
                               crc, len(body), len(data), len(raw), 0, 0, 0, 0, 0, offset) + raw
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(entries), len(entries), len(central), len(out), 0)
    return bytes(out + central + end)


def main():
    outdir, password = sys.argv[1], sys.argv[2]
    os.makedirs(outdir, exist_ok=True)
    text = b"".join(b"line %d of a text file\n" % i for i in range(200))
    seeds = {
        "stored.zip": build([("a.txt", b"hello\n", False, False), ("dir/", b"", False, False),
                             ("dir/b.txt", b"bee", False, False)]),
        "deflated.zip": build([("text.txt", text, True, False), ("empty", b"", True, False)]),
        "encrypted.zip": build([("secret.txt", text, True, True), ("plain-secret", b"stored secret", False, True)],
                               password),
        "nested-dirs.zip": build([("a/", b"", False, False), ("a/b/", b"", False, False),
                                  ("a/b/c/", b"", False, False), ("a/b/c/deep.tcl", b"set x 1\n", True, False),
                                  ("a/../up.txt", b"up", False, False), ("/abs/x", b"x", False, False)]),
        "empty.zip": build([]),
    }
    seeds["archive-in-archive.zip"] = build([("inner.zip", seeds["deflated.zip"], False, False),
                                             ("inner2.zip", seeds["encrypted.zip"], True, False)])
    for name, data in seeds.items():
        with open(os.path.join(outdir, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
