"""lvscaler from end to end: in an 80x25 pseudo-terminal read back with pyte,
and with standard input and output redirected to files. Every case checks
the screen or the log, the exit status and the bytes of the level and its
backup."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lvcase import *  # noqa: E402,F403

HEIGHTS = "Do you want this to affect the heights?"
NAME_PROMPT = "Enter a name for the WAD to size: "
FACTOR_PROMPT = "Enter a sizing factor (.3 to 10): "


def check_scaled(before, after, factor, heights):
    """`after` is `before` with vertices and things (and, with `heights`,
    sector heights) scaled; every other byte is the same."""
    old, new = Wad(before), Wad(after)
    equal(len(after), len(before), "file length")
    equal(new.entries, old.entries, "directory")
    equal(after[:12], before[:12], "header")
    equal(new.vertices(), [(scaled(x, factor), scaled(y, factor)) for x, y in old.vertices()], "vertices")
    equal(new.things(), [(scaled(t[0], factor), scaled(t[1], factor)) + t[2:] for t in old.things()], "things")
    if heights:
        expected = [(scaled(f, factor), scaled(c, factor), rest) for f, c, rest in old.sectors()]
    else:
        expected = old.sectors()
    equal(new.sectors(), expected, "sectors")
    for name in ["MAP01", "LINEDEFS", "SIDEDEFS", "SEGS", "SSECTORS", "NODES", "REJECT", "BLOCKMAP"]:
        equal(new.lump(name), old.lump(name), "lump " + name)


def edge_level(**options):
    """A small level whose values test rounding and the 16-bit limits."""
    vertices = [(0, 0), (3, -3), (-1, 1), (10, -10), (4000, -4000), (32767, -32768), (-7, 7)]
    things = [(3, -3, 90, 1, 7), (-10, 10, 270, 3004, 0x1f), (4000, -4000, 45, 2001, 4)]
    linedefs = [(0, 1, 1, 0, 0, 0, 0xFFFF), (1, 2, 1, 0, 0, 0, 0xFFFF)]
    sectors = [(-3, 3, 160), (0, 128, 255), (-4000, 4000, 96)]
    return level_wad(vertices, things, linedefs, sectors, **options)


def start_dialogue(p, name, factor):
    """Types the name and the factor; returns when the heights question waits."""
    p.wait_for_row(2, NAME_PROMPT.rstrip())
    type_line(p, name)
    p.wait_for_row(3, FACTOR_PROMPT.rstrip())
    type_line(p, factor)
    p.wait_for_row(4, HEIGHTS)


# --------------------------------------------------------------- in a pty


def test_whole_run_on_the_demo_level():
    with workdir() as d:
        original = demo_level(d)
        with on_pty("lvscaler", d) as p:
            p.wait_for_row(2, NAME_PROMPT.rstrip())
            equal(p.row(1), SCALER_TITLE, "title")
            for col in (1, 30, 78):
                cell = p.cell(1, col)
                # pyte names SGR 93 (bright yellow) "brown" with bold.
                equal((cell.fg, cell.bold, cell.bg), ("brown", True, "blue"), "title colours at column %d" % col)
            for col in (79, 80):
                equal(p.cell(1, col).bg, "black", "background at column %d after the title" % col)
            equal(p.cursor(), (2, 35), "cursor after the name prompt")
            type_line(p, "DEMO.WAD")
            p.wait_for_row(3, FACTOR_PROMPT.rstrip())
            equal(p.row(2), NAME_PROMPT + "DEMO.WAD", "row 2")
            type_line(p, "2")
            p.wait_for_row(4, HEIGHTS)
            equal(p.row(3), FACTOR_PROMPT + "2", "row 3")
            equal(p.cursor(), (4, 40), "cursor after the heights question")
            equal((p.cell(2, 1).fg, p.cell(2, 1).bg), ("white", "black"), "dialogue colours")
            mark = len(p.output)
            before_next_frame()
            p.send("y")
            equal(p.wait_exit(), 0, "exit status")
            # The dialogue as it reached the terminal before the hand-off
            # cleared it: the first screen with the answer written out.
            rows = first_screen(p.output, lambda r: r[3] != HEIGHTS and (r[3].endswith(".") or any(r[5:])),
                                start=mark)
            check(rows is not None, "the answer never reached the screen")
            equal(rows[0], SCALER_TITLE, "row 1 after the answer")
            equal(rows[1][:54].rstrip(), NAME_PROMPT + "DEMO.WAD", "row 2 after the answer")
            equal(rows[2], FACTOR_PROMPT + "2", "row 3 after the answer")
            equal(rows[3], HEIGHTS + " Yes.", "row 4 (the key is not echoed)")
            equal(rows[4], "", "row 5")
            # The end screen.
            equal(p.rows_text(), [SCALER_TITLE, NEED_BSP, "", SCALER_DONE] + [""] * 21, "end screen")
            for col in (1, 79):
                equal((p.cell(1, col).fg, p.cell(1, col).bg), ("brown", "blue"), "end title at column %d" % col)
            equal(p.cell(1, 80).bg, "black", "background at column 80 after the end title")
            check(b"\a" in p.output, "no bell")
        check_scaled(original, read(os.path.join(d, "DEMO.WAD")), 2, heights=True)
        equal(Wad(read(os.path.join(d, "DEMO.WAD"))).vertices(), [(0, 0), (0, 512), (512, 512), (512, 0)],
              "demo vertices")
        equal(read(os.path.join(d, "DEMO.BAK")), original, "backup")
        equal(listing(d), ["DEMO.BAK", "DEMO.WAD"], "files left")


def test_stop_report_on_a_things_length_of_25():
    with workdir() as d:
        original = set_entry_length(demo_level(d), "THINGS", 25)
        write(os.path.join(d, "DEMO.WAD"), original)
        with on_pty("lvscaler", d) as p:
            start_dialogue(p, "DEMO.WAD", "2")
            p.send("n")
            p.wait_for_text(KEY_WAIT)
            rows = p.rows_text()
            equal(rows[0], SCALER_TITLE, "row 1")
            equal(rows[1][:54].rstrip(), NAME_PROMPT + "DEMO.WAD", "row 2")
            equal(p.row_text(2)[54:74], " " * 20, "row 2, columns 55 to 74: the trace erased")
            equal(rows[2:5], [FACTOR_PROMPT + "2", HEIGHTS + " No.", ""], "rows 3 to 5")
            equal(rows[5:16], ["Number of Directory Entries:  11",
                               "Backing up DEMO.WAD to DEMO.BAK...",
                               "Directory Start Pointer:  240",
                               "Length of WAD file:  416",
                               "Length of Directory Listing(1):  176",
                               "Length of Directory Listing(2):  176",
                               "Start of resource VERTEXES:  198",
                               "Length of resource VERTEXES:  16",
                               "Vertice: -512 , 0",
                               "Start of resource THINGS:  12",
                               "Length of resource THINGS:  25"], "rows 6 to 16")
            equal(stop_report_rows(rows, GULP, "LVSCALER"), 16, "row of the message (0-based)")
            check(still_running(p), "the program ended before a key was pressed")
            equal(p.press_until_exit(), 1, "exit status")
        after = read(os.path.join(d, "DEMO.WAD"))
        equal(Wad(after).vertices(), [(0, 0), (0, 512), (512, 512), (512, 0)], "vertices rewritten")
        equal(after[:198] + after[214:], original[:198] + original[214:], "everything but the vertices")
        equal(read(os.path.join(d, "DEMO.BAK")), original, "backup")


def test_redo_from_start_at_the_factor_prompt():
    with workdir() as d:
        original = demo_level(d)
        with on_pty("lvscaler", d) as p:
            p.wait_for_row(2, NAME_PROMPT.rstrip())
            type_line(p, "DEMO.WAD")
            p.wait_for_row(3, FACTOR_PROMPT.rstrip())
            type_line(p, "abc")
            p.wait_for_row(6, FACTOR_PROMPT.rstrip())
            equal(p.rows_text()[2:6], [FACTOR_PROMPT + "abc", "", "Redo from start", FACTOR_PROMPT.rstrip()],
                  "rows 3 to 6")
            equal(p.cursor(), (6, 35), "cursor after the prompt again")
            type_line(p, "1,5")
            p.wait_for_row(9, FACTOR_PROMPT.rstrip())
            equal(p.rows_text()[6:9], ["", "Redo from start", FACTOR_PROMPT.rstrip()], "rows 7 to 9")
            type_line(p, "1E40")
            p.wait_for_row(13, FACTOR_PROMPT.rstrip())
            equal(p.rows_text()[8:13], [FACTOR_PROMPT + "1E40", "", "Overflow", "Redo from start",
                                        FACTOR_PROMPT.rstrip()], "rows 9 to 13")
            type_line(p, "3")
            p.wait_for_row(14, HEIGHTS)
            p.send("n")
            equal(p.wait_exit(), 0, "exit status")
            equal(p.row(4), SCALER_DONE, "closing text")
        check_scaled(original, read(os.path.join(d, "DEMO.WAD")), 3, heights=False)


def test_missing_and_empty_files():
    for name, content in [("NOSUCH.WAD", None), ("EMPTY.WAD", b"")]:
        with workdir() as d:
            demo_level(d)
            if content is not None:
                write(os.path.join(d, name), content)
            with on_pty("lvscaler", d) as p:
                start_dialogue(p, name, "2")
                p.send("y")
                equal(p.wait_exit(), 1, "exit status for %s" % name)
                equal(p.rows_text()[:7], [SCALER_TITLE, NAME_PROMPT + name, FACTOR_PROMPT + "2", HEIGHTS + " Yes.",
                                          "", "The WAD name you have chosen doesn't exist!", ""],
                      "screen for %s" % name)
            equal(listing(d), ["DEMO.WAD"], "files left after %s" % name)


def test_other_keys_answer_no():
    # (key sent, answer shown, heights scaled)
    for key, answer, heights in [("up", " No.", False), ("f1", " No.", False), ("enter", " No.", False),
                                 ("Y", " Yes.", True)]:
        with workdir() as d:
            original = demo_level(d)
            with on_pty("lvscaler", d) as p:
                start_dialogue(p, "DEMO.WAD", "2")
                mark = len(p.output)
                before_next_frame()
                p.send(key)
                equal(p.wait_exit(), 0, "exit status after %r" % key)
                rows = first_screen(p.output, lambda r: r[3] != HEIGHTS and (r[3].endswith(".") or any(r[5:])),
                                    start=mark)
                check(rows is not None, "the answer to %r never reached the screen" % key)
                equal(rows[3], HEIGHTS + answer, "row 4 after %r" % key)
                equal(p.row(4), SCALER_DONE, "closing text after %r" % key)
            check_scaled(original, read(os.path.join(d, "DEMO.WAD")), 2, heights)


def test_ctrl_c_at_the_name_prompt():
    with workdir() as d:
        original = demo_level(d)
        with on_pty("lvscaler", d) as p:
            p.wait_for_row(2, NAME_PROMPT.rstrip())
            p.send("DEM")
            p.wait_for_row(2, NAME_PROMPT + "DEM")
            p.send("ctrl_c")
            p.wait_for_text(KEY_WAIT)
            equal(p.row(2), NAME_PROMPT + "DEM*Break*", "break row")
            check(still_running(p), "the program ended before a key was pressed")
            equal(p.press_until_exit(), 1, "exit status")
            check(p.line_mode_restored(), "terminal left without line mode and echo")
        equal(listing(d), ["DEMO.WAD"], "files left")
        equal(read(os.path.join(d, "DEMO.WAD")), original, "level")



# -------------------------------------------------------------- redirected


def test_redirected_whole_run():
    with workdir() as d:
        original = demo_level(d)
        status, out = run_logged("lvscaler", "DEMO.WAD\n2\ny", d, timeout=30)
        equal(status, 0, "exit status")
        # The rows of the first screen as the hand-off clears it, then the
        # last screen.
        equal(log_lines(out), test_data_lines("scaler_demo_screen.txt") + [SCALER_TITLE, NEED_BSP, "", SCALER_DONE],
              "log")
        check_scaled(original, read(os.path.join(d, "DEMO.WAD")), 2, heights=True)
        equal(read(os.path.join(d, "DEMO.BAK")), original, "backup")


def test_factors_and_answers():
    # (typed factor, its value, heights key, heights scaled)
    cases = [("2", 2, "y", True), (".5", 0.5, "Y", True), (".3", 0.3, "n", False), (".7", 0.7, "\r", False),
             ("10", 10, "y", True), ("-2", -2, "x", False), ("0", 0, "y", True), ("1.5E1", 15, "y", True),
             ("1", 1, "y", True)]
    for typed, value, key, heights in cases:
        with workdir() as d:
            original = edge_level()
            write(os.path.join(d, "EDGE.WAD"), original)
            status, out = run_logged("lvscaler", "EDGE.WAD\n%s\n%s" % (typed, key), d)
            what = "factor %s, key %r" % (typed, key)
            equal(status, 0, "exit status, " + what)
            lines = log_lines(out)
            equal(lines[3], HEIGHTS + (" Yes." if heights else " No."), "answer line, " + what)
            check(any(l.startswith("Start of resource SECTORS:") for l in lines) == heights,
                  "sector lines shown: %s" % what)
            equal(lines[-1], SCALER_DONE, "closing text, " + what)
            check_scaled(original, read(os.path.join(d, "EDGE.WAD")), value, heights)
            equal(read(os.path.join(d, "EDGE.BAK")), original, "backup, " + what)


def test_redirected_stop_report_waits_for_no_key():
    with workdir() as d:
        original = set_entry_length(demo_level(d), "THINGS", 25)
        write(os.path.join(d, "DEMO.WAD"), original)
        status, out = run_logged("lvscaler", "DEMO.WAD\n2\ny", d, timeout=30)
        equal(status, 1, "exit status")
        lines = log_lines(out)
        at = lines.index(GULP)
        equal(lines[at + 1:at + 3], ["", ""], "rows after the message")
        check(report_matches(lines[at + 3], "STOP", "LVSCALER"), "stop report: %r" % lines[at + 3])
        check(KEY_WAIT not in out.decode("latin-1"), "key wait in a redirected run")
        check(SCALER_DONE not in lines, "closing text after a stop")
        equal(Wad(read(os.path.join(d, "DEMO.WAD"))).vertices(), [(0, 0), (0, 512), (512, 512), (512, 0)],
              "vertices")


def test_redirected_input_that_ends_early():
    for keys in ["DEMO.WAD\n2\n", "DEMO.WAD\n2", "DEMO.WAD\n", ""]:
        with workdir() as d:
            original = demo_level(d)
            status, out = run_logged("lvscaler", keys, d, timeout=30)
            equal(status, 1, "exit status for %r" % keys)
            text = out.decode("latin-1")
            check("Input past end of file in module LVSCALER at address " in text,
                  "no end-of-input report for %r: %r" % (keys, text))
            check("Number of Directory Entries" not in text, "the level was opened for %r" % keys)
            check(KEY_WAIT not in text, "key wait for %r" % keys)
            equal(read(os.path.join(d, "DEMO.WAD")), original, "level for %r" % keys)
            equal(listing(d), ["DEMO.WAD"], "files left for %r" % keys)


def test_crlf_line_ends():
    with workdir() as d:
        original = demo_level(d)
        status, out = run_logged("lvscaler", "DEMO.WAD\r\n2\r\ny\r\n", d, timeout=30)
        equal(status, 0, "exit status")
        lines = log_lines(out)
        equal(lines[3], HEIGHTS + " Yes.", "answer line")
        check("Backing up DEMO.WAD to DEMO.BAK..." in lines, "backup line: %r" % lines)
        equal(lines[-1], SCALER_DONE, "closing text")
        check_scaled(original, read(os.path.join(d, "DEMO.WAD")), 2, heights=True)
        equal(listing(d), ["DEMO.BAK", "DEMO.WAD"], "files left")


def test_refused_levels_are_left_alone():
    with workdir() as d:
        demo = demo_level(d)
    equal(Wad(demo).count, 11, "entries of the demo level")
    not_pwad = "The WAD name you have chosen is not a PWAD!"
    # (file content, message, count line printed before it)
    cases = [(b"pwad" + demo[4:], not_pwad, False),
             (b"IWAD" + demo[4:], not_pwad, False),
             (b"PW", not_pwad, False),
             (pwad([(n, b"") for n in ["MAP01"] + LEVEL_LUMPS[:9]]),
              "The WAD you have chosen is not a standard level PWAD!", True),
             (demo.replace(b"VERTEXES", b"VERTICES"), "Error ** I can't find the VERTEXES entry!", True)]
    for content, message, counted in cases:
        with workdir() as d:
            write(os.path.join(d, "BAD.WAD"), content)
            status, out = run_logged("lvscaler", "BAD.WAD\n2\ny", d, timeout=30)
            equal(status, 1, "exit status for %r" % message)
            lines = log_lines(out)
            check(message in lines, "no %r in %r" % (message, lines))
            at = lines.index(message)
            if counted:
                check(lines[5].startswith("Number of Directory Entries:"), "count line: %r" % lines[5])
            else:
                equal(at, 5, "row of %r" % message)
            check(SCALER_DONE not in lines and KEY_WAIT not in lines, "run went on after %r" % message)
            equal(read(os.path.join(d, "BAD.WAD")), content, "file after %r" % message)


if __name__ == "__main__":
    sys.exit(main(globals()))
