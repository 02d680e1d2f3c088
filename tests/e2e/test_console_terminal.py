"""The terminal layer against pyte, an independent terminal emulator: our
console_demo program runs in a pseudo-terminal and its screen is read back;
and the same program with redirected input and output."""

import os
import re
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lvcase import check, equal, main  # noqa: E402
from ptyscreen import PtyProgram, run_redirected  # noqa: E402

BIN = os.environ.get("LV_BIN", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
DEMO = os.path.join(BIN, "tests", "console_demo")
TITLE = " CONSOLE DEMO - a test of the terminal layer"
REPORT = re.compile(r"^Illegal function call in module DEMO at address [0-9A-F]{4}:[0-9A-F]{4}$")
RESET = (b"\x1b[0m", b"\x1b[?7h", b"\x1b[?25h")


def demo(*args, **options):
    return PtyProgram([DEMO] + list(args), **options)


def cpu_seconds(pid):
    """User and system time the process has used so far."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def check_restored(p):
    check(p.line_mode_restored(), "terminal left without line mode and echo")
    tail = bytes(p.output[-64:])
    for sequence in RESET:
        check(sequence in tail, "closing bytes lack %r: %r" % (sequence, tail))


# --------------------------------------------------------------- in a pty


def test_title_colours_cursor_and_raw_keys():
    with demo("title") as p:
        p.wait_for_text("Press a key:")
        equal(p.row(1), TITLE, "title row")
        for col in (1, 20, 80):
            cell = p.cell(1, col)
            # pyte names SGR 93 (bright yellow) "brown" with bold: yellow.
            equal((cell.fg, cell.bold, cell.bg), ("brown", True, "blue"), "title colours at column %d" % col)
        body = p.cell(5, 10)
        equal((body.data, body.fg, body.bg, body.bold), ("A", "white", "black", False), "text colours")
        equal(p.row(5), " " * 9 + "At row 5, column 10", "row 5")
        equal(p.cursor(), (7, 13), "cursor after the prompt")
        check(not p.cursor_hidden(), "cursor hidden while waiting")
        check(not p.line_mode_restored(), "terminal not in raw mode while the program runs")
        if os.path.exists("/proc/%d/stat" % p.process.pid):
            before = cpu_seconds(p.process.pid)
            time.sleep(1.0)
            check(cpu_seconds(p.process.pid) - before < 0.2, "the key wait keeps a core busy")
        p.send("x")
        equal(p.wait_exit(), 0, "exit status")
        equal(p.row(7), "Press a key: taken", "row 7 (the key is not echoed)")
        equal(p.cursor(), (8, 1), "cursor after the end: on the row after the last line")
        equal(p.row(1), TITLE, "title left in place")
        check_restored(p)


def test_scroll_keeps_row_25():
    with demo("scroll", "30") as p:
        p.wait_for_text("Press a key:")
        # Title and lines 1 to 7 scrolled off the top of rows 1 to 24.
        for row in range(1, 24):
            equal(p.row(row), "Line  %d" % (row + 7), "row %d" % row)
        equal(p.row(24), "Press a key:", "row 24")
        equal(p.row(25), "Row 25 stays", "row 25")
        equal(p.cell(1, 1).bg, "black", "row 1 colours after the scroll")
        equal(p.cursor(), (24, 13), "cursor")
        p.send("k")
        equal(p.wait_exit(), 0, "exit status")
        # Row 25 is in use: the end moves to a new line below it.
        equal(p.cursor(), (25, 1), "cursor after the end")
        equal(p.row(24), "Row 25 stays", "row 25 after the closing line feed")
        check_restored(p)


def test_prompted_line_with_editing_keys():
    with demo("prompt") as p:
        p.wait_for_text("File name? ")
        equal(p.cursor(), (2, 12), "cursor after the prompt")
        for key in ["a", "b", "backspace", "c", "left", "X"]:
            p.send(key)
        p.wait_for_row(2, "File name? aXc")
        equal(p.cursor(), (2, 14), "cursor on the c after the insert")
        p.send("end")
        p.send("enter")
        p.wait_for_text("Factor? ")
        equal(p.row(3), "You typed [aXc]", "reply")
        p.send("2.5\r")
        equal(p.wait_exit(), 0, "exit status")
        equal(p.row(4), "Factor? 2.5", "typed number")
        equal(p.row(5), "Factor is 2.5", "number shown")
        check_restored(p)


def test_extended_keys_and_lone_escape():
    with demo("keys") as p:
        p.wait_for_text("Press keys; q ends.")
        expected = []
        for key, shown in [("up", "Key 0  72"), ("f1", "Key 0  59"), ("delete", "Key 0  83"),
                           ("page_down", "Key 0  81"), ("escape", "Key 27"), ("\x7f", "Key 127")]:
            p.send(key)
            expected.append(shown)
            p.wait_for_row(2 + len(expected), shown)
        p.send("q")
        equal(p.wait_exit(), 0, "exit status")
        equal([p.row(3 + i) for i in range(len(expected))], expected, "keys shown")


def test_fatal_report_then_terminal_restored():
    with demo("fatal") as p:
        p.wait_for_text("Hit any key to return to system")
        rows = p.rows_text()
        equal(rows[1], "About to fail.", "message line")
        check(any(REPORT.match(row) for row in rows), "no fatal report row in:\n" + p.text())
        report_row = next(i for i, row in enumerate(rows) if REPORT.match(row))
        equal(rows[report_row + 2], "Hit any key to return to system", "key wait row")
        equal(p.press_until_exit(), 0, "exit status")
        check_restored(p)
        check(any(REPORT.match(row) for row in p.rows_text()), "report gone after the end")


def test_ctrl_c_breaks_the_line():
    with demo("prompt", env=dict(os.environ, DEMO_KEY_WAIT_PAUSE_MS="0")) as p:
        p.wait_for_text("File name? ")
        p.send("abc")
        p.wait_for_row(2, "File name? abc")
        p.send("ctrl_c")
        p.wait_for_text("Hit any key to return to system")
        equal(p.row(2), "File name? abc*Break*", "break row")
        equal(p.press_until_exit(), 0, "exit status")
        check_restored(p)


def test_sigterm_restores_the_terminal():
    with demo("title") as p:
        p.wait_for_text("Press a key:")
        p.signal(signal.SIGTERM)
        equal(p.wait_exit(), -signal.SIGTERM, "ended by the signal")
        check_restored(p)
        equal(p.row(1), TITLE, "screen left in place")


def test_sighup_restores_the_terminal():
    with demo("title") as p:
        p.wait_for_text("Press a key:")
        p.signal(signal.SIGHUP)
        equal(p.wait_exit(), -signal.SIGHUP, "ended by the signal")
        check(p.line_mode_restored(), "terminal left in raw mode")


def test_bell_reaches_the_terminal():
    with demo("bell") as p:
        p.wait_for_text("Press a key:")
        check(b"\a" in p.output, "no bell byte")
        equal(p.row(2), "Bell: rung. Press a key:", "row 2")
        p.send("k")
        equal(p.wait_exit(), 0, "exit status")


def test_code_page_437_glyphs():
    high = bytes(range(128, 256)).decode("cp437")
    with demo("glyphs") as p:
        p.wait_for_text("Press a key:")
        equal(p.row_text(2), high[:80], "bytes 128 to 207")
        equal(p.row_text(3)[:48], high[80:], "bytes 208 to 255")
        equal(p.row_text(4)[:5], "\u263a\u263b\u2665\u2666\u2663", "bytes 1 to 5")
        p.send("k")
        equal(p.wait_exit(), 0, "exit status")


def test_small_terminal_is_clipped():
    with demo("title", rows=20, cols=60) as p:
        p.wait_for_text("Press a key:")
        equal(p.row(1), TITLE, "title row")
        equal(p.cell(1, 60).bg, "blue", "title bar to the last column")
        equal(p.row(5), " " * 9 + "At row 5, column 10", "row 5")
        for row in [2, 3, 4, 6] + list(range(8, 21)):
            equal(p.row(row), "", "row %d" % row)
        equal(p.cursor(), (7, 13), "cursor")
        p.send("k")
        equal(p.wait_exit(), 0, "exit status")
    with demo("scroll", "30", rows=20, cols=60) as p:
        p.wait_for_text("Line  27")
        p.pump(0.2)
        for row in range(1, 21):
            equal(p.row(row), "Line  %d" % (row + 7), "row %d" % row)
        equal(p.cursor(), (20, 13), "cursor (row 24) clipped to the last row")
        p.send("k")
        equal(p.wait_exit(), 0, "exit status")
        check_restored(p)


def test_resize_redraws_while_waiting():
    with demo("title", rows=20, cols=60) as p:
        p.wait_for_text("Press a key:")
        p.resize(25, 80)
        p.wait_until(lambda: p.cell(1, 80).bg == "blue", what="the title bar redrawn to column 80")
        equal(p.row(1), TITLE, "title")
        equal(p.row(5), " " * 9 + "At row 5, column 10", "row 5")
        equal(p.cursor(), (7, 13), "cursor")
        p.resize(12, 40)
        p.wait_until(lambda: p.cursor() == (7, 13) and p.row(12) == "", what="redrawn at 40 columns")
        equal(p.row(1), TITLE[:40].rstrip(), "title clipped")
        p.send("k")
        equal(p.wait_exit(), 0, "exit status")


def test_many_traces_stay_cheap_on_the_terminal():
    with demo("trace", "200000") as p:
        equal(p.wait_exit(60), 0, "exit status")
        check(p.row(2).endswith("Current FilePos:  801000"), "last file position: %r" % p.row(2))
        equal(p.row(14), "Vertex 200000 x: 0 y:-311", "last record line")
        equal(p.row(15), " 100 % done", "last progress line")
        # Frames, not prints, decide what is written.
        check(len(p.output) < 2_000_000, "%d bytes for 200000 traces" % len(p.output))


# -------------------------------------------------------------- redirected


def test_redirected_prompt_reads_lines():
    status, out = run_redirected([DEMO, "prompt"], b"  LEVEL.WAD  \r\n2.5\n")
    equal(status, 0, "exit status")
    check(b"\x1b" not in out, "escape bytes in the log")
    lines = out.decode("latin-1").split("\n")
    equal(lines, [TITLE, "File name?   LEVEL.WAD", "You typed [LEVEL.WAD]", "Factor? 2.5", "Factor is 2.5", ""],
          "log")


def test_redirected_scroll_logs_every_row_once():
    status, out = run_redirected([DEMO, "scroll", "30"], b"k")
    equal(status, 0, "exit status")
    expected = [TITLE] + ["Line  %d" % i for i in range(1, 31)] + ["Press a key:", "Row 25 stays", ""]
    equal(out.decode("latin-1").split("\n"), expected, "log")


def test_redirected_fatal_report_waits_for_no_key():
    started = time.monotonic()
    status, out = run_redirected([DEMO, "fatal"], b"", timeout=20)
    equal(status, 0, "exit status")
    lines = out.decode("latin-1").split("\n")
    check(any(REPORT.match(line) for line in lines), "no report in %r" % lines)
    check(b"Hit any key" not in out, "key wait in a redirected run")
    check(b"\x1b" not in out, "escape bytes in the log")
    check(time.monotonic() - started < 15, "the run waited")


def test_redirected_input_ends():
    for args, data in [(["prompt"], b""), (["prompt"], b"NAME\n"), (["title"], b"")]:
        status, out = run_redirected([DEMO] + args, data)
        equal(status, 0, "exit status of %r" % args)
        check(re.search(rb"Input past end of file in module DEMO at address [0-9A-F]{4}:[0-9A-F]{4}", out),
              "no end-of-input report for %r: %r" % (args, out))


def test_input_redirected_output_on_the_terminal():
    with tempfile.TemporaryFile() as keys:
        keys.write(b"NAME\r\n3\r\n")
        keys.seek(0)
        with demo("prompt", stdin=keys) as p:
            equal(p.wait_exit(), 0, "exit status")
            equal(p.row(3), "You typed [NAME]", "reply")
            equal(p.row(5), "Factor is 3", "number")
            equal(p.cell(1, 1).bg, "blue", "title drawn on the terminal")
    with tempfile.TemporaryFile() as keys:
        with demo("fatal", stdin=keys) as p:
            equal(p.wait_exit(), 0, "exit status without a key")
            check(not any("Hit any key" in row for row in p.rows_text()), "key wait with redirected input")


def test_output_redirected_keys_from_the_terminal():
    with tempfile.TemporaryFile() as log:
        with demo("prompt", stdout=log) as p:
            time.sleep(0.3)  # the program is waiting for its first line by now
            check(p.line_mode_restored(), "the terminal should keep its line mode")
            p.send("NAME\r")
            p.send("7\r")
            equal(p.wait_exit(), 0, "exit status")
        log.seek(0)
        out = log.read()
    check(b"\x1b" not in out, "escape bytes in the log")
    check(b"You typed [NAME]\n" in out and b"Factor is 7\n" in out, "log: %r" % out)


if __name__ == "__main__":
    sys.exit(main(globals(), needs=("tests/console_demo",)))
