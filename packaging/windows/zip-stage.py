#!/usr/bin/env python3
"""Packs a folder into a zip that is the same for the same files:
    zip-stage.py FOLDER ZIP EPOCH
the files in byte order of their names, each with the time EPOCH (seconds since 1970, as UTC)
and its mode, and no more. cmake -E tar (libarchive) also writes each file's inode change time,
which no option sets, so two packings of the same files differ."""
import os
import sys
import time
import zipfile


def main():
    folder, target, epoch = sys.argv[1], sys.argv[2], int(sys.argv[3])
    stamp = time.gmtime(max(epoch, 315532800))[:6]  # a zip cannot hold times before 1980
    names = []
    for root, _, files in os.walk(folder):
        names += [os.path.relpath(os.path.join(root, f), folder).replace(os.sep, "/") for f in files]
    with zipfile.ZipFile(target, "w") as archive:
        for name in sorted(names, key=lambda n: n.encode()):
            info = zipfile.ZipInfo(name, stamp)
            info.external_attr = (os.stat(os.path.join(folder, name)).st_mode & 0o777 | 0o100000) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(os.path.join(folder, name), "rb") as f:
                archive.writestr(info, f.read())


if __name__ == "__main__":
    main()
