"""lvscaler and lvmirror as a shell starts them on a terminal: the line the
shell left on the bottom row stays through the run, the shell's next prompt
comes right below the run's last line, and a terminal without cursor
addressing gets the plain lines of a redirected run."""

import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lvcase import *  # noqa: E402,F403

SHELL_LINE = "$ the command typed on the bottom row"
PROMPT = "PROMPT$"
BUILDING = "Building Blockmap and Node Trees for DEMO.WAD..."
# Prints 30 lines: the window scrolls.
BSP_SCROLLS = 'i=1; while [ $i -le 30 ]; do echo "line $i"; i=$((i+1)); done\ncp -- "$1" TMP.WAD\n'


def name_prompt(name):
    return "Enter a name for the WAD to %s: " % ("size" if name == "lvscaler" else "flip")


def title(name):
    return SCALER_TITLE if name == "lvscaler" else MIRROR_TITLE


def done(name):
    return SCALER_DONE if name == "lvscaler" else MIRROR_DONE


def from_a_shell(name, d):
    """`name` started by a shell on an 80x25 terminal whose bottom row shows
    SHELL_LINE; the shell prints PROMPT and a blank when the program ends."""
    script = 'printf "\\033[25;1H%s" "$1"; "$0"; status=$?; printf "%s " "$2"; exit $status'
    return PtyProgram(["/bin/sh", "-c", script, program(name), SHELL_LINE, PROMPT], rows=25, cols=80, cwd=d)


def keys_of(name):
    """The whole dialogue: the name; for lvscaler also factor 2 and heights too."""
    return "DEMO.WAD\n2\ny" if name == "lvscaler" else "DEMO.WAD\n"


def answer(p, name):
    """The whole dialogue typed in a terminal."""
    p.wait_for_text(name_prompt(name))
    type_line(p, "DEMO.WAD")
    if name == "lvscaler":
        p.wait_for_text("Enter a sizing factor")
        type_line(p, "2")
        p.wait_for_text("heights?")
        p.send("y")


def stop_level(d):
    write(os.path.join(d, "DEMO.WAD"), set_entry_length(demo_level(d), "THINGS", 25))


def scrolling_bsp(d):
    demo_level(d)
    install_bsp(d, BSP_SCROLLS)


# (what, prepare(d), the rows at the end above the prompt, a key wait, status)
def ends(name):
    scrolled = [title(name), "", "", "", BUILDING] + ["line %d" % i for i in range(1, 31)] + ["", done(name)]
    return [("whole job", demo_level, [title(name), NEED_BSP, "", done(name)], False, 0),
            ("stop report", stop_level, None, True, 1),
            ("node builder output that scrolls", scrolling_bsp, scrolled[-23:], False, 0)]


def test_bottom_row_keeps_what_the_shell_left_there():
    for name in ("lvscaler", "lvmirror"):
        for what, prepare, _, key_wait, status in ends(name):
            with workdir() as d:
                prepare(d)
                with from_a_shell(name, d) as p:
                    p.wait_for_text(name_prompt(name))
                    equal(p.row(1), title(name), "title, %s, %s" % (name, what))
                    equal(p.row(25), SHELL_LINE, "row 25 at the first prompt, %s, %s" % (name, what))
                    answer(p, name)
                    if key_wait:
                        p.wait_for_text(KEY_WAIT)
                        equal(p.row(25), SHELL_LINE, "row 25 at the key wait, %s, %s" % (name, what))
                        equal(p.press_until_exit(), status, "exit status, %s, %s" % (name, what))
                    else:
                        equal(p.wait_exit(), status, "exit status, %s, %s" % (name, what))
                    equal(p.row(25), SHELL_LINE, "row 25 at the end, %s, %s" % (name, what))


def test_shell_prompt_comes_right_below_the_last_line():
    for name in ("lvscaler", "lvmirror"):
        for what, prepare, rows, key_wait, status in ends(name):
            with workdir() as d:
                prepare(d)
                with from_a_shell(name, d) as p:
                    answer(p, name)
                    if key_wait:
                        p.wait_for_text(KEY_WAIT)
                        equal(p.press_until_exit(), status, "exit status, %s, %s" % (name, what))
                    else:
                        equal(p.wait_exit(), status, "exit status, %s, %s" % (name, what))
                    screen = p.rows_text()
                    if rows is None:  # up to the key wait line
                        rows = screen[:screen.index(KEY_WAIT) + 1]
                    equal(screen[:len(rows) + 1], rows + [PROMPT], "rows, %s, %s" % (name, what))
                    equal(p.cursor(), (len(rows) + 1, len(PROMPT) + 2), "cursor, %s, %s" % (name, what))
                    check(p.line_mode_restored(), "terminal left without line mode, %s, %s" % (name, what))


def test_terminal_without_cursor_addressing_gets_plain_lines():
    for name in ("lvscaler", "lvmirror"):
        with workdir() as d:
            demo_level(d)
            # The log of a redirected run is what such a terminal shows.
            _, log = run_logged(name, keys_of(name), d)
        for term in ("dumb", "", None):
            what = "%s, TERM %r" % (name, term)
            with workdir() as d:
                demo_level(d)
                with tempfile.TemporaryFile() as keys:
                    keys.write(keys_of(name).encode())
                    keys.seek(0)
                    with PtyProgram([program(name)], cwd=d, term=term, stdin=keys) as p:
                        equal(p.wait_exit(), 0, "exit status, " + what)
                        equal(bytes(p.output).replace(b"\r\n", b"\n"), log, "output, " + what)
    # Keys typed on such a terminal, in its own line mode: a report waits for
    # no key.
    with workdir() as d:
        stop_level(d)
        with PtyProgram([program("lvscaler")], cwd=d, term="dumb") as p:
            p.send("DEMO.WAD\r2\ry\r")
            equal(p.wait_exit(), 1, "exit status of the stop report")
            check(b"\x1b" not in p.output, "escape bytes on a dumb terminal: %r" % bytes(p.output[:200]))
            text = bytes(p.output).decode("latin-1")
            check(GULP in text, "no stop message in %r" % text)
            check(KEY_WAIT not in text, "key wait on a dumb terminal")


def test_terminal_without_cursor_addressing_shows_each_question_before_it_waits():
    # Keys typed on such a terminal, in its own line mode: each question is
    # there before the program waits for its answer.
    for name in ("lvscaler", "lvmirror"):
        questions = [(name_prompt(name), "DEMO.WAD\r")]
        if name == "lvscaler":
            questions += [("Enter a sizing factor (.3 to 10): ", "2\r"), ("Do you want this to affect the heights?", "y\r")]
        for term in ("dumb", None):
            what = "%s, TERM %r" % (name, term)
            with workdir() as d:
                demo_level(d)
                with PtyProgram([program(name)], cwd=d, term=term) as p:
                    for question, answer in questions:
                        p.wait_for_text(question)
                        p.send(answer)
                    equal(p.wait_exit(), 0, "exit status, " + what)
                    check(b"\x1b" not in p.output, "escape bytes on a dumb terminal: %r" % bytes(p.output[:200]))
                    check(done(name) in p.text(), "no closing text, " + what)


if __name__ == "__main__":
    sys.exit(main(globals()))
