"""Files as mappers have them, from end to end with the real node builder
and a Doom engine: levels saved before their first node build, levels that
carry GL nodes, a PWAD of three Freedoom maps mirrored with --all-levels,
rebuilt by ZDBSP and played in dsda-doom, levels that share bytes, things
turned by --mirror-angles, and text-format levels in small files. The tests that need ZDBSP, Freedoom or dsda-doom skip, and say so,
where one is missing."""

import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lvcase import *  # noqa: E402,F403

ZDBSP = "/usr/bin/zdbsp"
FREEDOOM = "/usr/share/games/doom/freedoom2.wad"
DSDA_DOOM = "/usr/games/dsda-doom"
MAPS = ["MAP01", "MAP02", "MAP03"]
GL_NODES = ["GL_VERT", "GL_SEGS", "GL_SSECT", "GL_NODES"]
# The two-line bsp.exe of the README for users who want GL nodes.
GL_BSP = '#!/bin/sh\nexec zdbsp -g "$@"\n'


def need(*paths):
    missing = [path for path in paths if not os.path.exists(path)]
    if missing:
        raise Skipped("missing here: " + ", ".join(missing))


def level_entries(wad, marker):
    """The entries of level `marker` in `wad`: the marker and the level's own
    lumps after it, as (name, bytes)."""
    names = wad.names()
    first = names.index(marker)
    end = first + 1
    while end < len(names) and (names[end] in LEVEL_LUMPS or names[end].startswith("GL_")):
        end += 1
    return [(name, wad.data[offset:offset + length]) for name, offset, length in wad.entries[first:end]]


def level_things(wad, marker):
    things = dict(level_entries(wad, marker))["THINGS"]
    return [struct.unpack_from("<hhhhh", things, i) for i in range(0, len(things), 10)]


def freedoom_levels(d, name="LEVELS.WAD"):
    """A PWAD of Freedoom's MAP01 to MAP03, written as `name` in `d`."""
    lumps = []
    for marker in MAPS:
        makewad("extract", FREEDOOM, marker, marker + ".WAD", cwd=d)
        lumps += level_entries(Wad(read(os.path.join(d, marker + ".WAD"))), marker)
        os.remove(os.path.join(d, marker + ".WAD"))
    data = pwad(lumps)
    write(os.path.join(d, name), data)
    return data


def demo(level_number, tics):
    """A Doom 1.9 demo of single player on MAP`level_number`, skill 3: a
    13-byte header, 4 bytes a tic (forward, side, turn, buttons), the end
    mark."""
    header = bytes([109, 2, 1, level_number, 0, 0, 0, 0, 0, 1, 0, 0, 0])
    return header + b"".join(tic for tic in tics) + b"\x80"


def test_all_levels_mirrored_and_rebuilt_play_in_dsda_doom():
    need(ZDBSP, FREEDOOM, DSDA_DOOM)
    with workdir() as d:
        original = Wad(freedoom_levels(d))
        os.symlink(ZDBSP, os.path.join(d, "bsp.exe"))
        status, out = run_logged("lvmirror", "LEVELS.WAD\n", d, timeout=120, arguments=["--all-levels"])
        lines = log_lines(out)
        equal(status, 0, "exit status")
        check(not any(line.startswith("Error **") for line in lines), "error lines: %r" % lines[-12:])
        equal(lines[-2:], ["All 3 levels of your PWAD are edited.", MIRROR_DONE], "the last lines")
        after = Wad(read(os.path.join(d, "LEVELS.WAD")))
        for marker in MAPS:
            # ZDBSP gives THINGS back as they went in.
            equal(level_things(after, marker), [(x, negated(y)) + tuple(rest) for x, y, *rest in level_things(original, marker)],
                  "things of " + marker)
            check(len(dict(level_entries(after, marker))["SSECTORS"]) > 0, "no subsectors in " + marker)
        # Two seconds forward, two turning and firing, on each level.
        tics = [bytes([25, 0, 0, 0])] * 70 + [bytes([0, 0, 8, 1])] * 70
        env = dict(os.environ, SDL_VIDEODRIVER="dummy", HOME=d)
        for number, marker in enumerate(MAPS, 1):
            write(os.path.join(d, "DEMO%d.LMP" % number), demo(number, tics))
            played = subprocess.run([DSDA_DOOM, "-iwad", FREEDOOM, "-file", "LEVELS.WAD", "-timedemo", "DEMO%d.LMP" % number,
                                     "-nodraw", "-nosound"], cwd=d, env=env, capture_output=True, timeout=300)
            shown = (played.stdout + played.stderr).decode("latin-1")
            equal(played.returncode, 0, "dsda-doom's exit status on %s:\n%s" % (marker, shown[-2000:]))
            check("Timed 140 gametics" in shown, "the demo of %s did not play to its end:\n%s" % (marker, shown[-2000:]))


def test_gl_nodes_may_be_dropped_or_rebuilt_by_the_node_builder():
    need(ZDBSP, FREEDOOM)
    for bsp, keeps_gl in ((None, False), (GL_BSP, True)):
        with workdir() as d:
            makewad("extract", FREEDOOM, "MAP01", "PLAIN.WAD", cwd=d)
            subprocess.run([ZDBSP, "-g", "-o", "MAP01.WAD", "PLAIN.WAD"], cwd=d, check=True, capture_output=True,
                           timeout=120)
            os.remove(os.path.join(d, "PLAIN.WAD"))
            original = Wad(read(os.path.join(d, "MAP01.WAD")))
            for name in ["GL_MAP01"] + GL_NODES:
                check(name in original.names(), "zdbsp -g wrote no %s: %r" % (name, original.names()))
            if bsp:
                install_bsp(d, bsp.split("\n", 1)[1])
            else:
                os.symlink(ZDBSP, os.path.join(d, "bsp.exe"))
            status, out = run_logged("lvmirror", "MAP01.WAD\n", d, timeout=120)
            lines = log_lines(out)
            what = "bsp.exe " + ("running zdbsp -g" if bsp else "that is zdbsp")
            equal(status, 0, "exit status, " + what)
            check(not any(line.startswith("Error **") for line in lines), "error lines, %s: %r" % (what, lines[-12:]))
            equal(lines[-1], MIRROR_DONE, "closing text, " + what)
            after = Wad(read(os.path.join(d, "MAP01.WAD")))
            equal(all(name in after.names() for name in GL_NODES), keeps_gl, "GL nodes in the result, " + what)
            equal(after.things(), [(x, negated(y)) + tuple(rest) for x, y, *rest in original.things()], "things, " + what)


def test_level_without_nodes_is_edited_and_rebuilt():
    need(ZDBSP)
    with workdir() as d:
        demo_level(d, "FULL.WAD")
        full = Wad(read(os.path.join(d, "FULL.WAD")))
        lumps = [(name, full.lump(name)) for name in full.names() if name not in ("SEGS", "SSECTORS", "NODES")]
        write(os.path.join(d, "MAP01.WAD"), pwad(lumps))
        os.symlink(ZDBSP, os.path.join(d, "bsp.exe"))
        status, out = run_logged("lvscaler", "MAP01.WAD\n2\ny\n", d, timeout=120)
        lines = log_lines(out)
        equal(status, 0, "exit status")
        check("Number of Directory Entries:  8" in lines, "no entry count of 8 in %r" % lines)
        equal(lines[-1], SCALER_DONE, "closing text")
        after = Wad(read(os.path.join(d, "MAP01.WAD")))
        check(len(after.lump("SSECTORS")) > 0, "no subsectors built: %r" % after.names())
        equal(after.sectors(), [(scaled(f, 2), scaled(c, 2), rest) for f, c, rest in full.sectors()], "sectors")
        equal(after.things(), [(scaled(x, 2), scaled(y, 2)) + tuple(rest) for x, y, *rest in full.things()], "things")


def without_nodes(lumps):
    return [(name, data) for name, data in lumps if name not in ("SEGS", "SSECTORS", "NODES")]


def demo_lumps(d, marker):
    demo_level(d, "PART.WAD")
    part = Wad(read(os.path.join(d, "PART.WAD")))
    os.remove(os.path.join(d, "PART.WAD"))
    return [(marker if name == "MAP01" else name, part.lump(name)) for name in part.names()]


def test_level_without_nodes_before_a_whole_one_is_the_level_edited():
    with workdir() as d:
        level = pwad(without_nodes(demo_lumps(d, "MAP01")) + demo_lumps(d, "MAP02"))
        write(os.path.join(d, "LEVELS.WAD"), level)
        status, out = run_logged("lvscaler", "LEVELS.WAD\n2\ny\n", d)
        equal(status, 0, "exit status")
        before, after = Wad(level), Wad(read(os.path.join(d, "LEVELS.WAD")))
        equal(after.sectors(), [(scaled(f, 2), scaled(c, 2), rest) for f, c, rest in before.sectors()],
              "MAP01's sectors")
        second = after.entries[before.index("MAP02")][1]
        equal(after.data[second:after.directory], level[second:before.directory], "MAP02 and what follows it")


def test_lumps_that_share_bytes_are_refused_before_any_write():
    def sharing(d, lump, with_lump):
        """Two levels where MAP02's `lump` entry, or MAP01's when `with_lump`
        is another lump, points at the bytes of MAP01's `with_lump`."""
        level = bytearray(pwad(demo_lumps(d, "MAP01") + demo_lumps(d, "MAP02")))
        wad = Wad(bytes(level))
        target = wad.entries[wad.index(with_lump)]
        at = wad.directory + 16 * (11 + wad.names()[11:].index(lump) if lump == with_lump else wad.index(lump))
        struct.pack_into("<I", level, at, target[1])
        return bytes(level)

    # (what, program, keys, lump, with lump, the Error line; None: edited)
    cases = [("merged SECTORS, heights on", "lvscaler", "LEVELS.WAD\n2\ny\n", "SECTORS", "SECTORS",
              "Error ** MAP01's SECTORS shares its bytes with MAP02's SECTORS!"),
             ("merged SECTORS, heights off", "lvscaler", "LEVELS.WAD\n2\nn\n", "SECTORS", "SECTORS", None),
             ("merged VERTEXES, mirrored", "lvmirror", "LEVELS.WAD\n", "VERTEXES", "VERTEXES",
              "Error ** MAP01's VERTEXES shares its bytes with MAP02's VERTEXES!"),
             ("VERTEXES over THINGS", "lvmirror", "LEVELS.WAD\n", "VERTEXES", "THINGS",
              "Error ** MAP01's VERTEXES shares its bytes with MAP01's THINGS!")]
    for what, name, keys, lump, with_lump, line in cases:
        with workdir() as d:
            level = sharing(d, lump, with_lump)
            write(os.path.join(d, "LEVELS.WAD"), level)
            status, out = run_logged(name, keys, d)
            lines = log_lines(out)
            after = read(os.path.join(d, "LEVELS.WAD"))
            if line is None:
                equal(status, 0, "exit status, " + what)
                check(after != level, "nothing edited, " + what)
                continue
            equal(status, 1, "exit status, " + what)
            equal(lines[-1], line, "last line, " + what)
            equal(after, level, "level, " + what)
            equal(read(os.path.join(d, "LEVELS.BAK")), level, "backup, " + what)


def test_mirror_angles_turns_things_to_their_mirrored_facing():
    angles = [0, 45, 90, 135, 180, 225, 270, 315, 359, -90]
    for arguments, facing in (([], angles), (["--mirror-angles"], [(360 - a) % 360 for a in angles])):
        with workdir() as d:
            things = [(16 * i, 8 * i + 1, a, 3004, 7) for i, a in enumerate(angles)]
            level = level_wad([(0, 0), (0, 64), (64, 64)], things, [(0, 1, 1, 0, 0, 0, 0xFFFF)], [(0, 128, 160)])
            write(os.path.join(d, "MAP01.WAD"), level)
            status, _ = run_logged("lvmirror", "MAP01.WAD\n", d, arguments=arguments)
            equal(status, 0, "exit status with %r" % arguments)
            equal(Wad(read(os.path.join(d, "MAP01.WAD"))).things(),
                  [(x, negated(y), a, kind, flags) for (x, y, _, kind, flags), a in zip(things, facing)],
                  "things with %r" % arguments)


def test_text_format_level_in_a_small_file_is_refused_before_any_write():
    for name, keys in (("lvscaler", "MAP01.WAD\n2\ny\n"), ("lvmirror", "MAP01.WAD\n")):
        with workdir() as d:
            level = pwad([("MAP01", b""), ("TEXTMAP", b'namespace = "doom";\n'), ("ENDMAP", b"")])
            write(os.path.join(d, "MAP01.WAD"), level)
            status, out = run_logged(name, keys, d)
            lines = log_lines(out)
            equal(status, 1, "exit status of " + name)
            equal(lines[-1], "Error ** MAP01 is in the text format (UDMF): I can't edit it!", "last line of " + name)
            equal(read(os.path.join(d, "MAP01.WAD")), level, "level after " + name)


if __name__ == "__main__":
    sys.exit(main(globals()))
