"""Levels in the other formats, from end to end: Hexen-format levels (a
synthetic one from makewad, and Freedoom's MAP01 converted to the Hexen
layout here, also through ZDBSP), round trips through both programs, a level
in the text format (UDMF), which is refused, and files of several levels.

The Hexen layout: THINGS records of 20 bytes (tid, x, y, z, angle, type,
flags: 2 bytes each; special, five arguments: 1 byte each), LINEDEFS records
of 16 (start and end vertex, flags: 2 bytes each; special, five arguments;
front and back side: 2 bytes each), and a BEHAVIOR lump after BLOCKMAP."""

import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lvcase import *  # noqa: E402,F403
from ptyscreen import PtyProgram  # noqa: E402
from test_faults import build_killer, preload_env  # noqa: E402

FREEDOOM = "/usr/share/games/doom/freedoom2.wad"
ZDBSP = "/usr/bin/zdbsp"
HEXEN_THING = "<hhhhhhhB5B"
HEXEN_LINEDEF = "<HHhB5BHH"
BEHAVIOR = b"ACS\0" + struct.pack("<II", 8, 0)  # compiled scripts: none


def to_hexen(data):
    """A Doom-format level PWAD in the Hexen layout: each thing keeps x, y,
    angle, type and flags and gets a tid, a height, a special and arguments;
    each linedef keeps its vertices, flags and sides, its special and tag go
    into the special and the first argument."""
    wad = Wad(data)
    lumps = []
    for name, offset, length in wad.entries:
        body = data[offset:offset + length]
        if name == "THINGS":
            body = b"".join(struct.pack(HEXEN_THING, 1000 + i, x, y, (i * 37) % 200 - 60, angle, kind, flags,
                                        i % 256, 1, 2, 3, 4, 5)
                            for i, (x, y, angle, kind, flags) in enumerate(wad.things()))
        elif name == "LINEDEFS":
            body = b"".join(struct.pack(HEXEN_LINEDEF, start, end, flags, special & 0xFF, tag & 0xFF, 0, 0, 0,
                                        i % 256, right, left)
                            for i, (start, end, flags, special, tag, right, left)
                            in enumerate(wad.records("LINEDEFS", "<HHhhhHH")))
        lumps.append((name, body))
    return pwad(lumps + [("BEHAVIOR", BEHAVIOR)])


def freedoom_map01(d):
    makewad("extract", FREEDOOM, "MAP01", "DOOM.WAD", cwd=d)
    return read(os.path.join(d, "DOOM.WAD"))


def mirrored_hexen(data):
    """What lvmirror does to a Hexen-format level."""
    wad = Wad(data)
    out = bytearray(data)
    start = wad.entries[wad.index("VERTEXES")][1]
    for i, (x, y) in enumerate(wad.vertices()):
        struct.pack_into("<hh", out, start + 4 * i, x, negated(y))
    start = wad.entries[wad.index("THINGS")][1]
    for i, t in enumerate(wad.records("THINGS", HEXEN_THING)):
        struct.pack_into("<h", out, start + 20 * i + 4, negated(t[2]))
    start = wad.entries[wad.index("LINEDEFS")][1]
    for i, l in enumerate(wad.records("LINEDEFS", HEXEN_LINEDEF)):
        struct.pack_into("<HH", out, start + 16 * i, l[1], l[0])
    return bytes(out)


def scaled_hexen(data, factor, heights):
    """What lvscaler does to a Hexen-format level."""
    wad = Wad(data)
    out = bytearray(data)
    start = wad.entries[wad.index("VERTEXES")][1]
    for i, (x, y) in enumerate(wad.vertices()):
        struct.pack_into("<hh", out, start + 4 * i, scaled(x, factor), scaled(y, factor))
    start = wad.entries[wad.index("THINGS")][1]
    for i, t in enumerate(wad.records("THINGS", HEXEN_THING)):
        struct.pack_into("<hh", out, start + 20 * i + 2, scaled(t[1], factor), scaled(t[2], factor))
        if heights:
            struct.pack_into("<h", out, start + 20 * i + 6, scaled(t[3], factor))
    if heights:
        start = wad.entries[wad.index("SECTORS")][1]
        for i, s in enumerate(wad.sectors()):
            struct.pack_into("<hh", out, start + 26 * i, scaled(s[0], factor), scaled(s[1], factor))
    return bytes(out)


def scale(d, factor, heights, name="MAP01.WAD"):
    status, out = run_logged("lvscaler", "%s\n%s\n%s" % (name, factor, "y" if heights else "n"), d)
    equal(status, 0, "lvscaler exit status")
    return log_lines(out)


def mirror(d, name="MAP01.WAD"):
    status, out = run_logged("lvmirror", name + "\n", d)
    equal(status, 0, "lvmirror exit status")
    return log_lines(out)


def counts(data):
    wad = Wad(data)
    return {"Things": len(wad.lump("THINGS")) // 20, "Linedefs": len(wad.lump("LINEDEFS")) // 16,
            "Vertices": len(wad.lump("VERTEXES")) // 4, "Sectors": len(wad.lump("SECTORS")) // 26}


def check_counts(lines, data, names):
    for name in names:
        line = "Number of %s:  %d" % (name, counts(data)[name])
        check(any(l.rstrip() == line for l in lines), "no %r in the log:\n%s" % (line, "\n".join(lines)))


def test_synthetic_hexen_level():
    with workdir() as d:
        makewad("hexen", "60", "25", "40", "9", "MAP01.WAD", cwd=d)
        original = read(os.path.join(d, "MAP01.WAD"))
        path = os.path.join(d, "MAP01.WAD")
        lines = mirror(d)
        check_counts(lines, original, ["Vertices", "Things"])  # the linedef lines are overwritten
        equal(lines[-1], MIRROR_DONE, "closing text")
        equal(read(path), mirrored_hexen(original), "mirrored")
        write(path, original)
        lines = scale(d, "1.5", True)
        check_counts(lines, original, ["Sectors"])  # the others are overwritten
        equal(read(path), scaled_hexen(original, 1.5, True), "scaled by 1.5 with the heights")
        write(path, original)
        lines = scale(d, "-2", False)
        check_counts(lines, original, ["Things"])
        equal(read(path), scaled_hexen(original, -2, False), "scaled by -2 without the heights")


def test_freedoom_map01_in_the_hexen_layout():
    if not os.path.exists(FREEDOOM):
        raise Skipped(FREEDOOM + " missing")
    with workdir() as d:
        original = to_hexen(freedoom_map01(d))
        path = os.path.join(d, "MAP01.WAD")
        wad = Wad(original)
        ys = [v[1] for v in wad.vertices()] + [t[2] for t in wad.records("THINGS", HEXEN_THING)]
        check(-32768 not in ys, "a Y of -32768 would not come back")
        values = [v for xy in wad.vertices() for v in xy] + [v for t in wad.records("THINGS", HEXEN_THING)
                                                             for v in t[1:4]]
        values += [v for s in wad.sectors() for v in s[:2]]
        check(all(-16384 <= v <= 16383 for v in values), "a value that doubling would clamp")

        write(path, original)
        lines = mirror(d)
        check_counts(lines, original, ["Vertices", "Things"])
        once = read(path)
        equal(once, mirrored_hexen(original), "mirrored once")
        mirror(d)
        equal(read(path), original, "mirrored twice")

        lines = scale(d, "2", True)
        check_counts(lines, original, ["Sectors"])  # the others are overwritten
        equal(read(path), scaled_hexen(original, 2, True), "scaled by 2")
        scale(d, ".5", True)
        equal(read(path), original, "scaled by 2, then by .5")


def test_freedoom_map01_in_the_hexen_layout_rebuilt_by_zdbsp():
    if not (os.path.exists(FREEDOOM) and os.path.exists(ZDBSP)):
        raise Skipped(FREEDOOM + " or " + ZDBSP + " missing")
    with workdir() as d:
        original = to_hexen(freedoom_map01(d))
        write(os.path.join(d, "MAP01.WAD"), original)
        os.symlink(ZDBSP, os.path.join(d, "bsp.exe"))
        lines = mirror(d)
        equal(lines[-1], MIRROR_DONE, "closing text")
        check(not any(line.startswith("Error **") for line in lines), "error lines: %r" % lines[-12:])
        rebuilt = Wad(read(os.path.join(d, "MAP01.WAD")))
        expected = Wad(mirrored_hexen(original))
        equal(rebuilt.names()[:12], ["MAP01"] + LEVEL_LUMPS + ["BEHAVIOR"], "lumps")
        equal(rebuilt.lump("THINGS"), expected.lump("THINGS"), "things, in the Hexen layout")
        equal(rebuilt.lump("BEHAVIOR"), BEHAVIOR, "BEHAVIOR")
        old_l = expected.records("LINEDEFS", HEXEN_LINEDEF)
        new_l = rebuilt.records("LINEDEFS", HEXEN_LINEDEF)
        equal([l[2:] for l in new_l], [l[2:] for l in old_l], "linedefs beyond their vertex numbers")
        old_v, new_v = expected.vertices(), rebuilt.vertices()
        for i, (a, b) in enumerate(zip(old_l, new_l)):
            equal((new_v[b[0]], new_v[b[1]]), (old_v[a[0]], old_v[a[1]]), "points of linedef %d" % i)


def text_level(marker):
    return [(marker, b""), ("TEXTMAP", b'namespace = "zdoom";\nthing { x = 64.0; y = 32.0; type = 1; }\n'),
            ("ZNODES", b""), ("REJECT", b""), ("BLOCKMAP", b""), ("BEHAVIOR", BEHAVIOR), ("ENDMAP", b"")]


def test_level_in_the_text_format_is_refused_before_any_write():
    with workdir() as d:
        demo = Wad(demo_level(d, "DEMO.WAD"))
        cases = [("alone", text_level("MAP01") + [("PAD%d" % i, b"") for i in range(4)], "MAP01"),
                 ("before a Doom level", text_level("E1M1") + [("E1M2" if n == "MAP01" else n, demo.lump(n))
                                                               for n in demo.names()], "E1M1")]
        for what, lumps, marker in cases:
            level = pwad(lumps)
            for name, keys in (("lvscaler", "LEVEL.WAD\n2\ny"), ("lvmirror", "LEVEL.WAD\n")):
                write(os.path.join(d, "LEVEL.WAD"), level)
                status, out = run_logged(name, keys, d)
                lines = log_lines(out)
                equal(status, 1, "%s, %s: exit status" % (what, name))
                errors = [line for line in lines if line.startswith("Error **")]
                equal(errors, ["Error ** %s is in the text format (UDMF): I can't edit it!" % marker],
                      "%s, %s: error lines" % (what, name))
                equal(lines[-1], errors[0], "%s, %s: the last line" % (what, name))
                check(lines[-2].startswith("Length of Directory Listing(2):"), "%s, %s: the line before" % (what, name))
                equal(read(os.path.join(d, "LEVEL.WAD")), level, "%s, %s: level" % (what, name))


def test_file_of_several_levels_names_the_level_edited():
    with workdir() as d:
        makewad("synth", "100", "50", "80", "30000", "FIRST.WAD", cwd=d)
        makewad("hexen", "10", "4", "6", "3", "SECOND.WAD", cwd=d)
        first, second = Wad(read(os.path.join(d, "FIRST.WAD"))), Wad(read(os.path.join(d, "SECOND.WAD")))
        lumps = [(n, first.lump(n)) for n in first.names()]
        lumps += [("MAP02" if n == "MAP01" else n, second.lump(n)) for n in second.names()]
        lumps += [("MAP03", b"")] + [(n, first.lump(n)) for n in LEVEL_LUMPS]
        level = pwad(lumps)
        others = Wad(level).entries[11][1]  # where the other levels' data begins
        line = "Only MAP01 is edited: your PWAD holds 3 levels."
        # Redirected: the line comes right after the last lookup's lines.
        for name, keys, last in (("lvscaler", "LEVELS.WAD\n2\ny", "Number of Sectors:  30000"),
                                 ("lvscaler", "LEVELS.WAD\n2\nn", "Number of Things:  50"),
                                 ("lvmirror", "LEVELS.WAD\n", "Number of Things:  50")):
            write(os.path.join(d, "LEVELS.WAD"), level)
            status, out = run_logged(name, keys, d)
            lines = [l.rstrip() for l in log_lines(out)]
            equal(status, 0, name + ": exit status")
            # Once after the last lookup, and again above the closing text.
            equal(lines.count(line), 2, name + ": the line naming the level, in:\n" + "\n".join(lines))
            equal(lines[lines.index(line) - 1], last, name + ": the line before it")
            equal(lines[-2:], [line, SCALER_DONE if name == "lvscaler" else MIRROR_DONE], name + ": the last lines")
            after = read(os.path.join(d, "LEVELS.WAD"))
            check(after[:others] != level[:others], name + ": the first level is unchanged")
            equal(after[others:], level[others:], name + ": the other levels and the directory")
        # In a terminal: on the row below the sector lines, where it stays
        # while the sectors are rewritten (each write of the level slowed
        # down, so that frames come while they are).
        write(os.path.join(d, "LEVELS.WAD"), level)
        env = preload_env(build_killer(d), LV_LEVEL_NAME="LEVELS.WAD", LV_WRITE_DELAY_MS=30)
        with PtyProgram([program("lvscaler")], rows=25, cols=80, cwd=d, env=env) as p:
            answer_scaler(p, "LEVELS.WAD", heights="y")
            p.wait_for_text(SCALER_DONE, 60)
            equal(p.wait_exit(), 0, "exit status in the terminal")
            last_screen = p.text()
        check(line in last_screen, "the last screen does not name the level edited:\n" + last_screen)
        screen = first_screen(p.output, lambda rows: rows[18] == line and rows[13].startswith("Sector:"))
        check(screen is not None, "the line never stood on row 19 while the sectors were rewritten")
        equal(screen[16:18], ["Length of resource SECTORS:  780000", "Number of Sectors:  30000"], "rows 17 and 18")


if __name__ == "__main__":
    sys.exit(main(globals()))
