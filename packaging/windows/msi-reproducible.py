#!/usr/bin/env python3
"""Makes an MSI from wixl and msibuild the same for the same input, in place:
    msi-reproducible.py MSI EPOCH
wixl writes the time it ran as the summary's Created and Last saved times and a random package
code; they become EPOCH (seconds since 1970) and a code derived from the package's own bytes,
so that a package with other contents still gets another code. Only those bytes of the summary
stream change: the compound file's layout is left as msibuild wrote it."""
import hashlib
import struct
import sys
import uuid

SUMMARY = "\x05SummaryInformation"
PID_REVNUMBER, PID_CREATE_DTM, PID_LASTSAVE_DTM = 9, 12, 13
VT_LPSTR, VT_FILETIME = 30, 64
FREE_OR_END = 0xFFFFFFFA  # chain ends and special sectors are at or above this


class CompoundFile:
    """Just enough of [MS-CFB] to find a stream's bytes in the file."""

    def __init__(self, data):
        if data[:8] != bytes.fromhex("d0cf11e0a1b11ae1"):
            raise ValueError("not a compound file")
        self.data = data
        self.sector = 1 << struct.unpack_from("<H", data, 0x1E)[0]
        self.mini = 1 << struct.unpack_from("<H", data, 0x20)[0]
        dir_start, = struct.unpack_from("<I", data, 0x30)
        self.cutoff, minifat_start = struct.unpack_from("<II", data, 0x38)
        difat_start, difat_count = struct.unpack_from("<II", data, 0x44)
        fat_sectors = [s for s in struct.unpack_from("<109I", data, 0x4C) if s < FREE_OR_END]
        per_sector = self.sector // 4
        while difat_count and difat_start < FREE_OR_END:
            entries = struct.unpack_from("<%dI" % per_sector, data, self.offset(difat_start))
            fat_sectors += [s for s in entries[:-1] if s < FREE_OR_END]
            difat_start, difat_count = entries[-1], difat_count - 1
        self.fat = []
        for s in fat_sectors:
            self.fat += struct.unpack_from("<%dI" % per_sector, data, self.offset(s))
        self.minifat = []
        for s in self.chain(minifat_start):
            self.minifat += struct.unpack_from("<%dI" % per_sector, data, self.offset(s))
        self.entries = {}
        for s in self.chain(dir_start):
            for at in range(self.offset(s), self.offset(s) + self.sector, 128):
                length, kind = struct.unpack_from("<HB", data, at + 64)
                if kind:
                    name = data[at:at + max(length - 2, 0)].decode("utf-16-le")
                    start, size = struct.unpack_from("<II", data, at + 116)
                    self.entries.setdefault(name, (kind, start, size))
        root = [e for e in self.entries.values() if e[0] == 5][0]
        self.ministream = self.chain(root[1])

    def offset(self, sector):
        return (sector + 1) * self.sector

    def chain(self, start, table=None):
        table = self.fat if table is None else table
        sectors = []
        while start < FREE_OR_END:
            sectors.append(start)
            start = table[start]
        return sectors

    def stream_offsets(self, name):
        """The file offset of each byte of the stream, in order."""
        _, start, size = self.entries[name]
        if size >= self.cutoff:
            return [self.offset(s) + i for s in self.chain(start) for i in range(self.sector)][:size]
        offsets = []
        for m in self.chain(start, self.minifat):
            at = m * self.mini
            base = self.offset(self.ministream[at // self.sector]) + at % self.sector
            offsets += range(base, base + self.mini)
        return offsets[:size]


def main():
    path, epoch = sys.argv[1], int(sys.argv[2])
    with open(path, "rb") as f:
        data = bytearray(f.read())
    offsets = CompoundFile(bytes(data)).stream_offsets(SUMMARY)
    stream = bytes(data[o] for o in offsets)
    section, = struct.unpack_from("<I", stream, 44)
    count, = struct.unpack_from("<I", stream, section + 4)
    found = {}
    for i in range(count):
        pid, at = struct.unpack_from("<II", stream, section + 8 + 8 * i)
        found[pid] = section + at
    # Property values: their type, then the value.
    filetime = struct.pack("<Q", (epoch + 11644473600) * 10000000)
    for pid in PID_CREATE_DTM, PID_LASTSAVE_DTM:
        if struct.unpack_from("<I", stream, found[pid])[0] != VT_FILETIME:
            sys.exit("msi-reproducible: property %d of %s is no time" % (pid, path))
        for i, b in enumerate(filetime):
            data[offsets[found[pid] + 4 + i]] = b
    kind, length = struct.unpack_from("<II", stream, found[PID_REVNUMBER])
    if kind != VT_LPSTR or length < 39:
        sys.exit("msi-reproducible: %s has no package code" % path)
    code_offsets = offsets[found[PID_REVNUMBER] + 8:found[PID_REVNUMBER] + 8 + 38]
    # The code is made from the package with a code of zeros in its place.
    for o, b in zip(code_offsets, b"{00000000-0000-0000-0000-000000000000}"):
        data[o] = b
    digest = hashlib.sha256(data).digest()
    code = "{%s}" % str(uuid.UUID(bytes=digest[:16], version=4)).upper()
    for o, b in zip(code_offsets, code.encode("ascii")):
        data[o] = b
    with open(path, "wb") as f:
        f.write(data)


if __name__ == "__main__":
    main()
