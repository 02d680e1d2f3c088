"""The whole-file reference for the programs benchmark: what a mapper would
write instead of lvscaler and lvmirror. It reads the whole PWAD into memory,
rewrites the same fields of the first level with struct, and writes the file
back. No backup, no screen, no checks beyond what struct needs.

    whole_file.py scale FACTOR LEVEL.WAD   X,Y of vertices and things, floor
                                           and ceiling of sectors:
                                           floor(v * FACTOR), clamped
    whole_file.py mirror LEVEL.WAD         Y of vertices and things negated
                                           (-32768 -> 32767), linedef start
                                           and end vertex swapped
"""

import math
import struct
import sys


def find(data, name):
    """(start, length) of the first directory entry called `name`."""
    count, at = struct.unpack_from("<II", data, 4)
    wanted = name.encode().ljust(8, b"\0")
    for i in range(count):
        start, length, entry = struct.unpack_from("<II8s", data, at + 16 * i)
        if entry == wanted:
            return start, length
    return None


def fields(data, name, size):
    """The resource as a list of 16-bit words, with its start and word count."""
    found = find(data, name)
    if not found:
        return None
    start, length = found
    words = (length // size) * size // 2
    return start, words, list(struct.unpack_from("<%dh" % words, data, start))


def scaled(column, factor):
    floor = math.floor
    return [min(32767, max(-32768, floor(v * factor))) for v in column]


def negated(column):
    return [32767 if v == -32768 else -v for v in column]


def edit(data, name, size, offsets, change):
    found = fields(data, name, size)
    if not found:
        return
    start, words, values = found
    step = size // 2
    columns = [values[k // 2::step] for k in offsets]
    for k, column in zip(offsets, change(columns)):
        values[k // 2::step] = column
    struct.pack_into("<%dh" % words, data, start, *values)


def main():
    if sys.argv[1] == "scale":
        factor, path = float(sys.argv[2]), sys.argv[3]
    else:
        factor, path = None, sys.argv[2]
    with open(path, "rb") as f:
        data = bytearray(f.read())
    if factor is not None:
        scale = lambda columns: [scaled(c, factor) for c in columns]
        edit(data, "VERTEXES", 4, (0, 2), scale)
        edit(data, "THINGS", 10, (0, 2), scale)
        edit(data, "SECTORS", 26, (0, 2), scale)
    else:
        mirror = lambda columns: [columns[0], negated(columns[1])]
        edit(data, "VERTEXES", 4, (0, 2), mirror)
        edit(data, "LINEDEFS", 14, (0, 2), lambda columns: [columns[1], columns[0]])
        edit(data, "THINGS", 10, (0, 2), mirror)
    with open(path, "r+b") as f:
        f.write(data)


main()
