"""lvmirror from end to end: in an 80x25 pseudo-terminal read back with pyte,
and with standard input and output redirected to files; the screen or the
log, the exit status, and the bytes of the level and its backup."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lvcase import *  # noqa: E402,F403

NAME_PROMPT = "Enter a name for the WAD to flip: "

VERTICES = [(100, -50), (0, 0), (-32768, -32768), (32767, 32767), (12, 1), (-7, 7)]
THINGS = [(100, -50, 90, 1, 7), (-1, -32768, 270, 3004, 0x1F), (5, 32767, 0, 2001, 0)]
LINEDEFS = [(5, 10, 1, 0, 0, 0, 0xFFFF), (0xFFFF, 0x8000, 4, 11, 22, 3, 7), (0, 1, 0x201, 97, 5, 1, 0)]
SECTORS = [(0, 128, 160), (-16, 72, 255)]


def mirror_level(**options):
    return level_wad(VERTICES, THINGS, LINEDEFS, SECTORS, **options)


def check_mirrored(before, after):
    """`after` is `before` with Y negated for vertices and things and the
    start and end vertex of each linedef swapped; every other byte the same."""
    old, new = Wad(before), Wad(after)
    equal(len(after), len(before), "file length")
    equal(after[:12], before[:12], "header")
    equal(new.entries, old.entries, "directory")
    equal(new.vertices(), [(x, negated(y)) for x, y in old.vertices()], "vertices")
    equal(new.things(), [(t[0], negated(t[1])) + t[2:] for t in old.things()], "things")
    equal(new.linedefs(), [(e, s, rest) for s, e, rest in old.linedefs()], "linedefs")
    for name in ["MAP01", "SIDEDEFS", "SEGS", "SSECTORS", "NODES", "SECTORS", "REJECT", "BLOCKMAP"]:
        equal(new.lump(name), old.lump(name), "lump " + name)


def test_whole_run_in_the_terminal():
    with workdir() as d:
        original = mirror_level()
        write(os.path.join(d, "FLIP.WAD"), original)
        with on_pty("lvmirror", d) as p:
            p.wait_for_row(2, NAME_PROMPT.rstrip())
            equal(p.row(1), MIRROR_TITLE, "title")
            equal(p.cursor(), (2, 35), "cursor after the prompt")
            for col in (1, 40, 79):
                cell = p.cell(1, col)
                equal((cell.fg, cell.bold, cell.bg), ("brown", True, "blue"), "title colours at column %d" % col)
            equal(p.cell(1, 80).bg, "black", "background at column 80")
            type_line(p, "FLIP.WAD")
            equal(p.wait_exit(), 0, "exit status")
            equal(p.rows_text(), [MIRROR_TITLE, NEED_BSP, "", MIRROR_DONE] + [""] * 21, "end screen")
            equal(p.cell(1, 79).bg, "blue", "end title at column 79")
            equal(p.cell(1, 80).bg, "black", "end title at column 80")
            check(b"\a" in p.output, "no bell")
        after = read(os.path.join(d, "FLIP.WAD"))
        check_mirrored(original, after)
        equal(Wad(after).vertices(), [(100, 50), (0, 0), (-32768, 32767), (32767, -32767), (12, -1), (-7, -7)],
              "vertices as written")
        equal(after[Wad(after).entries[2][1]:][:4], bytes.fromhex("0a000500"), "first linedef's first four bytes")
        equal(read(os.path.join(d, "FLIP.BAK")), original, "backup")
        equal(listing(d), ["FLIP.BAK", "FLIP.WAD"], "files left")


def test_redirected_runs():
    # (what, level): the edge level, empty linedefs and things, the demo.
    with workdir() as d:
        demo = demo_level(d)
    cases = [("edge values", mirror_level()),
             ("no linedefs or things", level_wad(VERTICES, [], [], SECTORS)),
             ("demo room", demo)]
    for what, original in cases:
        with workdir() as d:
            write(os.path.join(d, "FLIP.WAD"), original)
            status, out = run_logged("lvmirror", "FLIP.WAD\n", d, timeout=30)
            equal(status, 0, "exit status, " + what)
            lines = log_lines(out)
            equal(lines[0], MIRROR_TITLE, "title line, " + what)
            equal(lines[1][:54].rstrip(), NAME_PROMPT + "FLIP.WAD", "name line, " + what)
            equal(lines[2:5], ["", "Number of Directory Entries:  11", "Backing up FLIP.WAD to FLIP.BAK..."],
                  "lines 3 to 5, " + what)
            equal(lines[-4:], [MIRROR_TITLE, NEED_BSP, "", MIRROR_DONE], "closing lines, " + what)
            check(KEY_WAIT not in lines, "key wait, " + what)
            once = read(os.path.join(d, "FLIP.WAD"))
            check_mirrored(original, once)
            equal(read(os.path.join(d, "FLIP.BAK")), original, "backup, " + what)
            # A second run gives the level back, but for a Y of -32768.
            status, out = run_logged("lvmirror", "FLIP.WAD\r\n", d, timeout=30)
            equal(status, 0, "exit status of the second run, " + what)
            twice = Wad(read(os.path.join(d, "FLIP.WAD")))
            old = Wad(original)
            equal(twice.vertices(), [(x, -32767 if y == -32768 else y) for x, y in old.vertices()],
                  "vertices after two runs, " + what)
            equal(twice.linedefs(), old.linedefs(), "linedefs after two runs, " + what)
            equal(read(os.path.join(d, "FLIP.BAK")), once, "backup of the second run, " + what)


def test_redirected_log_of_the_demo_level():
    with workdir() as d:
        demo_level(d)
        status, out = run_logged("lvmirror", "DEMO.WAD\n", d, timeout=30)
        equal(status, 0, "exit status")
        # The first screen's rows as the hand-off clears them (the linedef
        # lines under the thing lines), then the last screen.
        equal(log_lines(out), test_data_lines("mirror_demo_screen.txt") + [MIRROR_TITLE, NEED_BSP, "", MIRROR_DONE],
              "log")


def test_linedefs_length_not_a_multiple_of_14():
    with workdir() as d:
        original = mirror_level(lengths={"LINEDEFS": 14 * len(LINEDEFS) - 1})
        write(os.path.join(d, "FLIP.WAD"), original)
        bsp = install_bsp(d, BSP_MARKER)
        bsp_bytes = read(bsp)
        with on_pty("lvmirror", d) as p:
            p.wait_for_row(2, NAME_PROMPT.rstrip())
            type_line(p, "FLIP.WAD")
            p.wait_for_text(KEY_WAIT)
            rows = p.rows_text()
            equal(rows[0], MIRROR_TITLE, "row 1")
            equal(rows[1][:54].rstrip(), NAME_PROMPT + "FLIP.WAD", "row 2")
            equal(p.row_text(2)[54:74], " " * 20, "row 2, columns 55 to 74: the trace erased")
            level = Wad(original)
            equal(rows[2:16], ["", "Number of Directory Entries:  11",
                               "Backing up FLIP.WAD to FLIP.BAK...",
                               "Directory Start Pointer:  %d" % level.directory,
                               "Length of WAD file:  %d" % len(original),
                               "Length of Directory Listing(1):  176",
                               "Length of Directory Listing(2):  176",
                               "Start of resource VERTEXES:  %d" % level.entries[level.index("VERTEXES")][1],
                               "Length of resource VERTEXES:  24",
                               "Number of Vertices:  6",
                               "Vertice:  7 , 7",
                               "Progress:  100 %",
                               "Start of resource LINEDEFS:  %d" % level.entries[level.index("LINEDEFS")][1],
                               "Length of resource LINEDEFS:  41"], "rows 3 to 16")
            equal(stop_report_rows(rows, GULP, "LVMIRROR"), 16, "row of the message (0-based)")
            check(still_running(p), "the program ended before a key was pressed")
            equal(p.press_until_exit(), 1, "exit status")
        after = read(os.path.join(d, "FLIP.WAD"))
        old, new = Wad(original), Wad(after)
        equal(new.vertices(), [(x, negated(y)) for x, y in old.vertices()], "vertices mirrored")
        equal(new.linedefs(), old.linedefs(), "linedefs untouched")
        equal(new.things(), old.things(), "things untouched")
        vertexes = old.entries[old.index("VERTEXES")]
        equal(after[:vertexes[1]] + after[vertexes[1] + vertexes[2]:],
              original[:vertexes[1]] + original[vertexes[1] + vertexes[2]:], "every byte outside VERTEXES")
        check(not os.path.exists(os.path.join(d, "BSP_RAN")), "the node builder ran after a stop")
        equal(read(bsp), bsp_bytes, "bsp.exe")
        equal(read(os.path.join(d, "FLIP.BAK")), original, "backup")


if __name__ == "__main__":
    sys.exit(main(globals()))
