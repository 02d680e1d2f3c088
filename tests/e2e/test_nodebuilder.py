"""The backup copy and the node-builder hand-off of both programs, from end
to end: stand-in node builders (small /bin/sh scripts installed as bsp.exe),
names that a shell would parse, backups that cannot be made, the node
builder's output while it runs, signals while it runs, and the real thing:
ZDBSP rebuilding Freedoom's MAP01 after lvscaler and lvmirror, and levels
whose names get in its way.

What ZDBSP does with the level it is given (seen with zdbsp 1.19 on MAP01 of
freedoom2.wad, and checked below): THINGS, LINEDEFS (count, order and every
byte but the vertex numbers), SIDEDEFS and SECTORS come back as they went
in. VERTEXES does not: ZDBSP drops the vertices that no linedef uses (in
MAP01, 163 of 1008 are left-over split vertices of the IWAD's own node
build), numbers the others afresh in an order of its own, and appends the
split vertices of its new segs after them (1035 vertices in all). So the
original vertices are compared through the linedefs that use them, and as a
set against the first vertices of the result; the original's first N
vertices are not where they were."""

import os
import re
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lvcase import *  # noqa: E402,F403

ZDBSP = "/usr/bin/zdbsp"
FREEDOOM = "/usr/share/games/doom/freedoom2.wad"
BUILDING = "Building Blockmap and Node Trees for "
NO_TMP = "Error ** No TMP.WAD from the node builder; %s keeps its edits."
EMPTY_TMP = "Error ** TMP.WAD from the node builder is empty; %s keeps its edits."
STANDARD_ORDER = ["MAP01"] + LEVEL_LUMPS


def scaled_demo(original):
    """The demo level as lvscaler leaves it with factor 2, heights off."""
    old = Wad(original)
    data = bytearray(original)
    start = old.entries[old.index("VERTEXES")][1]
    for i, (x, y) in enumerate(old.vertices()):
        struct.pack_into("<hh", data, start + 4 * i, scaled(x, 2), scaled(y, 2))
    start = old.entries[old.index("THINGS")][1]
    for i, t in enumerate(old.things()):
        struct.pack_into("<hh", data, start + 10 * i, scaled(t[0], 2), scaled(t[1], 2))
    return bytes(data)


def scale_in(d, name, keys=None, status=0):
    """lvscaler on `name` in `d`, factor 2, heights off, redirected; its exit
    status must be `status` (1: the run did not do its whole job)."""
    got, out = run_logged("lvscaler", keys or "%s\n2\nn\n" % name, d, timeout=60)
    equal(got, status, "exit status for %r" % name)
    return log_lines(out)


def ending(lines, name, output, closing=SCALER_DONE, title=SCALER_TITLE):
    """The last rows of a run that started a node builder: the title, three
    empty rows, the Building line, `output` (the node builder's lines and
    ours), an empty row and the closing text."""
    expected = [title, "", "", "", BUILDING + name + "..."] + output + ["", closing]
    equal(lines[-len(expected):], expected, "closing rows for %r" % name)


def failed_ending(lines, name, output, title=SCALER_TITLE):
    """The last rows of a run whose hand-off failed: as `ending`, but the
    last of `output` (our Error line) is the last row, with no closing text
    after it."""
    expected = [title, "", "", "", BUILDING + name + "..."] + output
    equal(lines[-len(expected):], expected, "closing rows for %r" % name)


# ------------------------------------------------------------ stand-ins


def test_stand_in_that_writes_tmp_wad_in_the_terminal():
    with workdir() as d:
        original = demo_level(d)
        # It also notes the file number (inode) of its TMP.WAD.
        bsp = install_bsp(d, BSP_WRITES + "stat -c %i TMP.WAD > INODE.TXT\n")
        with on_pty("lvscaler", d) as p:
            answer_scaler(p, "DEMO.WAD", heights="n")
            equal(p.wait_exit(), 0, "exit status")
            equal(p.rows_text(), [SCALER_TITLE, "", "", "", BUILDING + "DEMO.WAD...", "stand-in bsp: DEMO.WAD",
                                  "stand-in done", "", SCALER_DONE] + [""] * 16, "end screen")
            check(b"\a" in p.output, "no bell")
        equal(read(os.path.join(d, "DEMO.WAD")), scaled_demo(original) + b"REBUILT", "level after the node builder")
        equal(bsp_args(d), (1, "DEMO.WAD"), "arguments of the node builder")
        equal(read(os.path.join(d, "DEMO.BAK")), original, "backup")
        equal(listing(d), ["ARGS.TXT", "DEMO.BAK", "DEMO.WAD", "INODE.TXT", "bsp.exe"], "files left (no TMP.WAD)")
        equal(os.stat(os.path.join(d, "DEMO.WAD")).st_ino, int(read(os.path.join(d, "INODE.TXT"))),
              "the level is the node builder's TMP.WAD renamed")
        check(read(bsp).startswith(b"#!/bin/sh"), "bsp.exe changed")


def test_stand_ins_by_name_and_output():
    # (file name of the stand-in, the name it writes, level replaced)
    cases = [("bsp.exe", "TMP.WAD", True), ("BSP.EXE", "tmp.wad", True), ("Bsp.Exe", "Tmp.Wad", True)]
    for bsp_name, tmp_name, replaced in cases:
        with workdir() as d:
            original = demo_level(d)
            install_bsp(d, BSP_WRITES.replace("TMP.WAD", tmp_name), bsp_name)
            lines = scale_in(d, "DEMO.WAD")
            what = "%s writing %s" % (bsp_name, tmp_name)
            ending(lines, "DEMO.WAD", ["stand-in bsp: DEMO.WAD", "stand-in done"])
            equal(read(os.path.join(d, "DEMO.WAD")), scaled_demo(original) + b"REBUILT", "level, " + what)
            equal(listing(d), sorted(["ARGS.TXT", "DEMO.BAK", "DEMO.WAD", bsp_name]), "files left, " + what)


def test_node_builder_that_leaves_no_usable_tmp_wad():
    silent = "stand-in bsp wrote nothing"
    no_tmp = NO_TMP % "DEMO.WAD"
    not_whole = "Error ** TMP.WAD is not a whole WAD; DEMO.WAD keeps its edits."
    with workdir() as d:
        stale = demo_level(d)  # a whole level: it must not pass for the node builder's output
    # (what, script, a file there before (name, bytes), lines after the Building line)
    cases = [("writes nothing", BSP_SILENT, None, [silent, no_tmp]),
             ("writes an empty TMP.WAD", BSP_SILENT + ": > TMP.WAD\n", None, [silent, EMPTY_TMP % "DEMO.WAD"]),
             ("stale TMP.WAD", BSP_SILENT + "if [ -e TMP.WAD ]; then echo saw the stale file; fi\n", ("TMP.WAD", stale),
              [silent, no_tmp]),
             ("stale tmp.wad", BSP_SILENT + "if [ -e tmp.wad ]; then echo saw the stale file; fi\n", ("tmp.wad", stale),
              [silent, no_tmp]),
             ("writes a TMP.WAD that is no WAD", BSP_SILENT + "echo broke off > TMP.WAD\n", None,
              [silent, not_whole]),
             ("writes a TMP.WAD cut short", BSP_SILENT + 'head -c 300 "$1" > TMP.WAD\n', None, [silent, not_whole])]
    for what, script, before, shown in cases:
        with workdir() as d:
            original = demo_level(d)
            install_bsp(d, script)
            if before is not None:
                write(os.path.join(d, before[0]), before[1])
            lines = scale_in(d, "DEMO.WAD", status=1)
            failed_ending(lines, "DEMO.WAD", shown)
            equal(read(os.path.join(d, "DEMO.WAD")), scaled_demo(original), "level keeps the edits, " + what)
            equal(read(os.path.join(d, "DEMO.BAK")), original, "backup, " + what)
            equal(bsp_args(d), (1, "DEMO.WAD"), "arguments, " + what)
            if before is not None:
                check(not os.path.exists(os.path.join(d, before[0])), "stale %s left, %s" % (before[0], what))


def test_bsp_exe_that_cannot_run():
    # A DOS program image: not executable here. Both programs end at the
    # Error line, without their closing text.
    for name, keys, title in [("lvscaler", "DEMO.WAD\n2\nn\n", SCALER_TITLE), ("lvmirror", "DEMO.WAD\n", MIRROR_TITLE)]:
        with workdir() as d:
            original = demo_level(d)
            write(os.path.join(d, "bsp.exe"), b"MZ\x90\x00" + bytes(60))
            status, out = run_logged(name, keys, d, timeout=60)
            equal(status, 1, name + ": exit status")
            failed_ending(log_lines(out), "DEMO.WAD", ["Bad command or file name", NO_TMP % "DEMO.WAD"], title)
            if name == "lvscaler":
                equal(read(os.path.join(d, "DEMO.WAD")), scaled_demo(original), "level keeps the edits")
            equal(listing(d), ["DEMO.BAK", "DEMO.WAD", "bsp.exe"], name + ": files left")


def test_command_line_too_long():
    # "COPY " + name + " " + backup + " >NUL" is longer than 124 characters.
    name = "L" * 60 + ".WAD"
    with workdir() as d:
        original = demo_level(d, name)
        install_bsp(d, BSP_MARKER)
        status, out = run_logged("lvscaler", "%s\n2\nn\n" % name, d, timeout=60)
        equal(status, 1, "exit status")
        lines = log_lines(out)
        check(report_matches(lines[-1], "Illegal function call", "LVSCALER"), "last line: %r" % lines[-1])
        equal(read(os.path.join(d, name)), original, "level")
        equal(listing(d), sorted([name, "bsp.exe"]), "files left")


def test_mirror_hands_off_the_same_way():
    with workdir() as d:
        original = demo_level(d)
        install_bsp(d, BSP_WRITES)
        status, out = run_logged("lvmirror", "DEMO.WAD\n", d, timeout=60)
        equal(status, 0, "exit status")
        ending(log_lines(out), "DEMO.WAD", ["stand-in bsp: DEMO.WAD", "stand-in done"], MIRROR_DONE, MIRROR_TITLE)
        after = read(os.path.join(d, "DEMO.WAD"))
        check(after.endswith(b"REBUILT"), "level not replaced by the node builder's output")
        equal(Wad(after[:-7]).vertices(), [(x, negated(y)) for x, y in Wad(original).vertices()], "vertices")
        equal(listing(d), ["ARGS.TXT", "DEMO.BAK", "DEMO.WAD", "bsp.exe"], "files left")


def test_empty_or_missing_bsp_exe():
    for what, bsp in [("no bsp.exe", None), ("empty bsp.exe", "bsp.exe"), ("empty BSP.EXE", "BSP.EXE")]:
        with workdir() as d:
            original = demo_level(d)
            if bsp:
                write(os.path.join(d, bsp), b"")
            lines = scale_in(d, "DEMO.WAD")
            equal(lines[-4:], [SCALER_TITLE, NEED_BSP, "", SCALER_DONE], "closing rows, " + what)
            equal(read(os.path.join(d, "DEMO.WAD")), scaled_demo(original), "level, " + what)
            equal(listing(d), ["DEMO.BAK", "DEMO.WAD"], "files left, " + what)


def test_only_a_file_named_bsp_exe_is_a_node_builder():
    def script_named_bsp(d):
        install_bsp(d, BSP_MARKER, "bsp")

    def link_named_bsp(d):
        install_bsp(d, BSP_MARKER, "real-bsp")
        os.symlink("real-bsp", os.path.join(d, "bsp"))

    for what, make, left in [("a script named bsp", script_named_bsp, ["bsp"]),
                             ("a link named bsp", link_named_bsp, ["bsp", "real-bsp"])]:
        with workdir() as d:
            demo_level(d)
            make(d)
            lines = scale_in(d, "DEMO.WAD")
            equal(lines[-4:], [SCALER_TITLE, NEED_BSP, "", SCALER_DONE], "closing rows, " + what)
            equal(listing(d), sorted(["DEMO.BAK", "DEMO.WAD"] + left), "files left, " + what)


def test_the_backup_holds_the_level_as_it_was_before_the_last_run():
    with workdir() as d:
        original = demo_level(d)
        scale_in(d, "DEMO.WAD")
        equal(read(os.path.join(d, "DEMO.BAK")), original, "backup after the first run")
        first = read(os.path.join(d, "DEMO.WAD"))
        scale_in(d, "DEMO.WAD")
        equal(read(os.path.join(d, "DEMO.BAK")), first, "backup after the second run")


def test_documents_name_bsp_exe_and_say_what_the_backup_holds():
    # What the README, the manual pages and the Windows release's text tell
    # the user: the node builder is bsp.exe, and the backup is the level
    # before the last run.
    for document in ["README.md", "docs/lvscaler.1", "docs/lvmirror.1", "packaging/windows-readme.txt"]:
        text = " ".join(read(os.path.join(SOURCE, document)).decode("utf-8").replace("\\-", "-").split())
        check("bsp.exe" in text, "%s does not name bsp.exe" % document)
        check(re.search(r"start `?bsp`? ", text) is None, "%s says bsp is started" % document)
        check("before the last run" in text, "%s does not say the backup holds the level before the last run"
              % document)


def test_names_reach_the_node_builder_unparsed():
    # (typed, the name it gives)
    names = [(n, n) for n in ["a;touch PWNED;b.wad", "$(touch PWNED2).wad", "`touch PWNED3`.wad", "my level.wad",
                              "it's.wad", "a|b&c>d.wad", "-x.wad"]]
    names += [('"a,b.wad"', "a,b.wad"), ('"  two  blanks.wad"', "  two  blanks.wad"), ("  pad.wad  ", "pad.wad")]
    for typed, name in names:
        # A name that begins with "-" is given as a path, never as an option.
        given = "./" + name if name.startswith("-") else name
        with workdir() as d:
            original = demo_level(d, name)
            install_bsp(d, BSP_WRITES)
            lines = scale_in(d, name, "%s\n2\nn\n" % typed)
            backup = name.split(".")[0] + ".BAK"
            check("Backing up %s to %s..." % (name, backup) in lines, "backup line for %r: %r" % (typed, lines))
            ending(lines, name, ["stand-in bsp: " + given, "stand-in done"])
            equal(bsp_args(d), (1, given), "arguments of the node builder for %r" % typed)
            equal(listing(d), sorted(["ARGS.TXT", backup, name, "bsp.exe"]), "files left for %r" % typed)
            equal(read(os.path.join(d, name)), scaled_demo(original) + b"REBUILT", "level %r" % typed)
            equal(read(os.path.join(d, backup)), original, "backup of %r" % typed)


def test_long_node_builder_output_scrolls():
    script = 'i=1; while [ $i -le 30 ]; do echo "line $i"; i=$((i+1)); done\ncp -- "$1" TMP.WAD\n'
    output = ["line %d" % i for i in range(1, 31)]
    screens = [SCALER_TITLE, "", "", "", BUILDING + "DEMO.WAD..."] + output + ["", SCALER_DONE]
    with workdir() as d:
        demo_level(d)
        install_bsp(d, script)
        # Every row that scrolled off is in the log, in order.
        ending(scale_in(d, "DEMO.WAD"), "DEMO.WAD", output)
    with workdir() as d:
        demo_level(d)
        install_bsp(d, script)
        with on_pty("lvscaler", d) as p:
            answer_scaler(p, "DEMO.WAD", heights="n")
            equal(p.wait_exit(), 0, "exit status")
            # Rows 1 to 24 scrolled, the last time by the closing text's
            # line end; row 25 is never used.
            equal(p.rows_text(), (screens + [""])[-24:] + [""], "end screen")


def test_node_builder_that_leaves_a_child_behind():
    # The child keeps the node builder's output open; the run goes on when
    # the node builder itself ends.
    with workdir() as d:
        original = demo_level(d)
        install_bsp(d, 'sleep 120 &\necho $! > CHILD.PID\ncp -- "$1" TMP.WAD\necho started\n')
        try:
            ending(scale_in(d, "DEMO.WAD"), "DEMO.WAD", ["started"])
            equal(read(os.path.join(d, "DEMO.WAD")), scaled_demo(original), "level")
        finally:
            if os.path.exists(os.path.join(d, "CHILD.PID")):
                try:
                    os.kill(int(read(os.path.join(d, "CHILD.PID"))), signal.SIGKILL)
                except (OSError, ValueError):
                    pass


# A node builder in a language whose output is held in a buffer unless it
# goes to a terminal, like most: it prints a line, waits at the gate, then
# writes TMP.WAD and prints another.
BSP_BUFFERED = """exec /usr/bin/python3 -c '
import shutil, sys
print("stand-in bsp: half way")
open("GATE").read()
shutil.copyfile(sys.argv[1], "TMP.WAD")
print("stand-in bsp: done")
' "$1"
"""
HALF_WAY = "stand-in bsp: half way"


def test_node_builder_output_shows_while_it_runs():
    rows = [SCALER_TITLE, "", "", "", BUILDING + "DEMO.WAD...", HALF_WAY]
    # In the terminal: the line stands below the Building line while the
    # node builder waits.
    with workdir() as d:
        original = demo_level(d)
        install_bsp(d, BSP_BUFFERED)
        os.mkfifo(os.path.join(d, "GATE"))
        with on_pty("lvscaler", d) as p:
            answer_scaler(p, "DEMO.WAD", heights="n")
            p.wait_until(lambda: p.rows_text()[:6] == rows or p.process.poll() is not None, 30,
                         "the node builder's first line")
            equal(p.rows_text()[:7], rows + [""], "screen while the node builder waits")
            release(os.path.join(d, "GATE"))
            equal(p.wait_exit(), 0, "exit status")
            equal(p.rows_text(), rows + ["stand-in bsp: done", "", SCALER_DONE] + [""] * 16, "end screen")
        equal(read(os.path.join(d, "DEMO.WAD")), scaled_demo(original), "level")
    # Redirected: the lines up to it are in the output while it waits, and
    # none comes twice.
    with workdir() as d:
        original = demo_level(d)
        install_bsp(d, BSP_BUFFERED)
        os.mkfifo(os.path.join(d, "GATE"))
        with tempfile.TemporaryFile() as log:
            running = subprocess.Popen([program("lvscaler")], stdin=subprocess.PIPE, stdout=log,
                                       stderr=subprocess.STDOUT, cwd=d)
            running.stdin.write(b"DEMO.WAD\n2\nn\n")
            running.stdin.close()
            try:
                def written():
                    log.seek(0)
                    return log.read()
                wait_for(lambda: ("\n" + HALF_WAY + "\n").encode() in written() or running.poll() is not None,
                         "the node builder's first line", 30)
                equal(written().decode("latin-1").split("\n")[-7:], rows + [""],
                      "output while the node builder waits")
            finally:
                if running.poll() is None:
                    release(os.path.join(d, "GATE"))
                status = running.wait(60)
            equal(status, 0, "exit status")
            ending(log_lines(written()), "DEMO.WAD", [HALF_WAY, "stand-in bsp: done"])
            equal(log_lines(written()).count(HALF_WAY), 1, "the line is written once")
        equal(read(os.path.join(d, "DEMO.WAD")), scaled_demo(original), "level")


# Notes its process number, writes a whole TMP.WAD (as a node builder that
# is stopped part-way may leave one) and waits at the gate (in a program
# that a signal ends without a word).
BSP_WAITS = """echo $$ > BSP.PID
cp -- "$1" TMP.WAD
echo "stand-in bsp: waiting"
touch STARTED
exec cat GATE
"""
INTERRUPTED = "Error ** The node builder was interrupted; DEMO.WAD keeps its edits."


def test_signal_while_the_node_builder_runs_keeps_the_edits():
    # (what, on a terminal, how the signal comes)
    cases = [("Ctrl+C", True, lambda p: p.send("ctrl_c")),
             ("SIGTERM", True, lambda p: p.signal(signal.SIGTERM)),
             ("SIGTERM redirected", False, lambda p: p.send_signal(signal.SIGTERM)),
             ("SIGHUP redirected", False, lambda p: p.send_signal(signal.SIGHUP)),
             ("SIGINT redirected", False, lambda p: p.send_signal(signal.SIGINT))]
    for what, terminal, interrupt in cases:
        with workdir() as d:
            original = demo_level(d)
            install_bsp(d, BSP_WAITS)
            os.mkfifo(os.path.join(d, "GATE"))
            pid_file = os.path.join(d, "BSP.PID")
            try:
                if terminal:
                    with on_pty("lvscaler", d) as p:
                        answer_scaler(p, "DEMO.WAD", heights="n")
                        wait_for(lambda: os.path.exists(os.path.join(d, "STARTED")), what + ": the node builder")
                        interrupt(p)
                        if what == "Ctrl+C":
                            p.wait_for_text(KEY_WAIT, 30)
                            status = p.press_until_exit()
                        else:
                            status = p.wait_exit(30)
                        rows = p.rows_text()
                        check(p.line_mode_restored(), what + ": the terminal is not back in line mode")
                else:
                    with tempfile.TemporaryFile() as log:
                        running = subprocess.Popen([program("lvscaler")], stdin=subprocess.PIPE, stdout=log,
                                                   stderr=subprocess.STDOUT, cwd=d, preexec_fn=default_interrupt)
                        running.stdin.write(b"DEMO.WAD\n2\nn\n")
                        running.stdin.close()
                        wait_for(lambda: os.path.exists(os.path.join(d, "STARTED")), what + ": the node builder")
                        interrupt(running)
                        status = running.wait(30)
                        log.seek(0)
                        rows = log.read().decode("latin-1").split("\n")
                equal(status, 1, what + ": exit status")
                at = rows.index(BUILDING + "DEMO.WAD...")
                expected = ["stand-in bsp: waiting", INTERRUPTED]
                if what == "Ctrl+C":
                    expected += ["*Break*", KEY_WAIT]
                equal(rows[at + 1:at + 1 + len(expected)], expected, what + ": rows after the Building line")
                check(SCALER_DONE not in rows, what + ": the closing text")
                check(not alive(int(read(pid_file))), what + ": the node builder still runs")
                equal(read(os.path.join(d, "DEMO.WAD")), scaled_demo(original), what + ": level")
                equal(read(os.path.join(d, "DEMO.BAK")), original, what + ": backup")
            finally:
                if os.path.exists(pid_file) and alive(int(read(pid_file))):
                    os.kill(int(read(pid_file)), signal.SIGKILL)


# Asks on its terminal, as a node builder may before it overwrites
# something, and goes on with the answer.
BSP_ASKS = """printf 'Rebuild the nodes (y/n)? '
read answer < /dev/tty
echo "answer: $answer"
cp -- "$1" TMP.WAD
"""
QUESTION = "Rebuild the nodes (y/n)?"


def test_node_builder_that_asks_on_the_terminal_is_answered_or_interrupted():
    # (program, its answers before the hand-off, closing text)
    programs = [("lvscaler", lambda p: answer_scaler(p, "DEMO.WAD", heights="n"), SCALER_DONE),
                ("lvmirror", lambda p: (p.wait_for_text("Enter a name for the WAD to flip: "),
                                        type_line(p, "DEMO.WAD")), MIRROR_DONE)]
    for name, dialogue, closing in programs:
        for answered in (True, False):
            what = "%s, %s" % (name, "answered" if answered else "Ctrl+C")
            with workdir() as d:
                demo_level(d)
                install_bsp(d, BSP_ASKS)
                with on_pty(name, d) as p:
                    dialogue(p)
                    p.wait_for_text(QUESTION, 30)
                    if answered:
                        type_line(p, "y")
                        equal(p.wait_exit(30), 0, what + ": exit status")
                        expected = [QUESTION + " y", "answer: y", "", closing]
                    else:
                        p.send("ctrl_c")
                        p.wait_for_text(KEY_WAIT, 30)
                        equal(p.press_until_exit(), 1, what + ": exit status")
                        expected = [QUESTION, INTERRUPTED, "*Break*", KEY_WAIT]
                    rows = p.rows_text()
                    at = rows.index(BUILDING + "DEMO.WAD...")
                    equal(rows[at + 1:at + 1 + len(expected)], expected, what + ": rows after the Building line")
                    check(p.line_mode_restored(), what + ": the terminal is not back in line mode")
                equal(listing(d), ["DEMO.BAK", "DEMO.WAD", "bsp.exe"], what + ": files left")


def test_redirected_node_builder_reads_no_input():
    # The answers in the input after the dialogue's are not the node
    # builder's: its input is empty.
    script = 'if read line; then echo "read: $line"; else echo "no input"; fi\ncp -- "$1" TMP.WAD\n'
    for name, keys in [("lvscaler", "DEMO.WAD\n2\nn\nmore\n"), ("lvmirror", "DEMO.WAD\nmore\n")]:
        with workdir() as d:
            demo_level(d)
            install_bsp(d, script)
            status, out = run_logged(name, keys, d, timeout=60)
            equal(status, 0, name + ": exit status")
            check("no input" in log_lines(out), name + ": the node builder's lines: %r" % log_lines(out)[-4:])


def default_interrupt():
    """For preexec_fn: Ctrl+C at its default, also when the tests run as a
    background job (which starts with it ignored)."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def test_backup_names():
    # (typed name, file, backup as shown, backup file)
    cases = [("LEVEL.V2.WAD", "LEVEL.V2.WAD", "LEVEL.BAK", "LEVEL.BAK"),
             ("e1m1", "e1m1", "e1m1.BAK", "e1m1.BAK"),
             ("map01.wad", "map01.wad", "map01.BAK", "map01.BAK"),
             ("sub.dir/MAP.WAD", "sub.dir/MAP.WAD", "sub.dir/MAP.BAK", "sub.dir/MAP.BAK"),
             ("sub.dir\\MAP.WAD", "sub.dir/MAP.WAD", "sub.dir\\MAP.BAK", "sub.dir/MAP.BAK"),
             (".hidden.wad", ".hidden.wad", ".BAK", ".BAK")]
    for typed, path, shown, backup in cases:
        with workdir() as d:
            original = demo_level(d, "level")
            os.makedirs(os.path.join(d, os.path.dirname(path) or "."), exist_ok=True)
            os.rename(os.path.join(d, "level"), os.path.join(d, path))
            lines = scale_in(d, typed)
            check("Backing up %s to %s..." % (typed, shown) in lines, "backup line for %r: %r" % (typed, lines))
            equal(lines[-1], SCALER_DONE, "closing text for %r" % typed)
            equal(read(os.path.join(d, backup)), original, "backup of %r" % typed)
            equal(read(os.path.join(d, path)), scaled_demo(original), "level %r" % typed)


def test_level_in_another_directory_is_replaced_there():
    with workdir() as d:
        os.mkdir(os.path.join(d, "wads.v1"))
        original = demo_level(d, "wads.v1/MAP01.WAD")
        install_bsp(d, BSP_WRITES)
        lines = scale_in(d, "wads.v1/MAP01.WAD")
        ending(lines, "wads.v1/MAP01.WAD", ["stand-in bsp: wads.v1/MAP01.WAD", "stand-in done"])
        equal(read(os.path.join(d, "wads.v1", "MAP01.WAD")), scaled_demo(original) + b"REBUILT", "level")
        equal(listing(os.path.join(d, "wads.v1")), ["MAP01.BAK", "MAP01.WAD"], "files in the level's directory")
        equal(listing(d), ["ARGS.TXT", "bsp.exe", "wads.v1"], "files in the current directory")


def test_backup_that_cannot_be_made():
    # (what, typed name, prepare(d), backup name in the message)
    def directory_in_the_way(d):
        os.mkdir(os.path.join(d, "MAP.BAK"))

    def hard_link(d):
        os.link(os.path.join(d, "MAP.WAD"), os.path.join(d, "MAP.BAK"))

    cases = [("level typed as MAP.BAK", "MAP.BAK", "MAP.BAK", None),
             ("level typed as map.bak", "MAP.BAK", "map.bak", None),
             ("a directory named MAP.BAK", "MAP.WAD", "MAP.WAD", directory_in_the_way),
             ("MAP.BAK a hard link to the level", "MAP.WAD", "MAP.WAD", hard_link)]
    for what, file_name, typed, prepare in cases:
        for program_name in ("lvscaler", "lvmirror"):
            with workdir() as d:
                original = demo_level(d, file_name)
                if prepare:
                    prepare(d)
                install_bsp(d, BSP_MARKER)
                keys = "%s\n2\ny\n" % typed if program_name == "lvscaler" else "%s\n" % typed
                status, out = run_logged(program_name, keys, d, timeout=60)
                equal(status, 1, "exit status, %s, %s" % (what, program_name))
                lines = log_lines(out)
                backup = typed.split(".")[0] + ".BAK"
                equal(lines[-2:], ["Backing up %s to %s..." % (typed, backup),
                                   "Error ** I can't make the backup %s!" % backup],
                      "last lines, %s, %s" % (what, program_name))
                equal(read(os.path.join(d, file_name)), original, "level, %s, %s" % (what, program_name))
                check(not os.path.exists(os.path.join(d, "BSP_RAN")),
                      "the node builder ran, %s, %s" % (what, program_name))


def test_level_reached_through_a_link_to_tmp_wad():
    """MAP01.WAD a link to the folder's TMP.WAD (or tmp.wad), and a node
    builder that opens its output before it reads the level, as ZDBSP does:
    the level stands aside while it runs and ends rebuilt where the link
    leads."""
    script = 'exec 3> OUTPUT\ncat -- "$1" >&3\nprintf REBUILT >&3\necho "stand-in done"\n'
    scaler = ("lvscaler", "MAP01.WAD\n2\nn\n", SCALER_DONE, SCALER_TITLE,
              lambda original: Wad(scaled_demo(original)).vertices())
    mirror = ("lvmirror", "MAP01.WAD\n", MIRROR_DONE, MIRROR_TITLE,
              lambda original: [(x, negated(y)) for x, y in Wad(original).vertices()])
    for name, keys, closing, title, vertices in (scaler, mirror):
        for target in ("TMP.WAD", "tmp.wad"):
            what = "%s, a link to %s" % (name, target)
            with workdir() as d:
                original = demo_level(d, target)
                os.symlink(target, os.path.join(d, "MAP01.WAD"))
                install_bsp(d, script.replace("OUTPUT", target))
                status, out = run_logged(name, keys, d, timeout=60)
                equal(status, 0, what + ": exit status")
                ending(log_lines(out), "MAP01.WAD", ["stand-in done"], closing, title)
                check(os.path.islink(os.path.join(d, "MAP01.WAD")), what + ": MAP01.WAD is no longer a link")
                after = read(os.path.join(d, "MAP01.WAD"))
                check(after.endswith(b"REBUILT"), what + ": the level is not the node builder's output")
                equal(Wad(after[:-7]).vertices(), vertices(original), what + ": vertices")
                equal(read(os.path.join(d, "MAP01.BAK")), original, what + ": backup")
                equal(listing(d), sorted(["MAP01.BAK", "MAP01.WAD", target, "bsp.exe"]), what + ": files left")


# ------------------------------------------------------------ ZDBSP


def check_rebuilt(original, after, transform_vertex, transform_thing, swap, heights):
    """`after` is a level that ZDBSP rebuilt from `original` edited with the
    given transforms (see the module's notes on what ZDBSP changes)."""
    old, new = Wad(original), Wad(after)
    equal(new.signature, b"PWAD", "signature")
    equal(new.names(), STANDARD_ORDER, "lumps")
    for name, offset, length in new.entries:
        check(offset + length <= len(after), "lump %s out of range" % name)
    for name in ("SEGS", "SSECTORS", "NODES", "BLOCKMAP"):
        check(len(new.lump(name)) > 0, "%s empty" % name)
    for name in ("SEGS", "SSECTORS", "NODES"):
        check(new.lump(name) != old.lump(name), "%s not rebuilt" % name)
    # Things and sectors come back in order and count.
    equal(new.things(), [transform_thing(t) for t in old.things()], "things")
    equal(new.sectors(), [heights(s) for s in old.sectors()], "sectors")
    # Linedefs: same count and order, the same bytes but the vertex numbers,
    # and the vertex numbers lead to the transformed original points.
    old_v, new_v = old.vertices(), new.vertices()
    old_l, new_l = old.linedefs(), new.linedefs()
    equal(len(new_l), len(old_l), "number of linedefs")
    used = sorted({v for s, e, _ in old_l for v in (s, e)})
    for i, ((s, e, rest), (s2, e2, rest2)) in enumerate(zip(old_l, new_l)):
        equal(rest2, rest, "linedef %d beyond its vertex numbers" % i)
        if swap:
            s, e = e, s
        equal((new_v[s2], new_v[e2]), (transform_vertex(old_v[s]), transform_vertex(old_v[e])),
              "points of linedef %d" % i)
        check(s2 < len(used) and e2 < len(used), "linedef %d uses a vertex after the original ones" % i)
    # The used original vertices, transformed, come first (renumbered); the
    # node builder's split vertices follow.
    equal(sorted(new_v[:len(used)]), sorted(transform_vertex(old_v[v]) for v in used), "original vertices")
    check(len(new_v) >= len(used), "fewer vertices than the linedefs use")


def zdbsp_run(program_name, keys):
    with workdir() as d:
        makewad("extract", FREEDOOM, "MAP01", "MAP01.WAD", cwd=d)
        original = read(os.path.join(d, "MAP01.WAD"))
        os.symlink(ZDBSP, os.path.join(d, "bsp.exe"))
        status, out = run_logged(program_name, keys, d, timeout=120)
        equal(status, 0, "exit status of %s" % program_name)
        lines = log_lines(out)
        check(BUILDING + "MAP01.WAD..." in lines, "no Building line: %r" % lines[-12:])
        check(not any(line.startswith("Error **") for line in lines), "error lines: %r" % lines[-12:])
        equal(read(os.path.join(d, "MAP01.BAK")), original, "backup")
        equal(sorted(n.upper() for n in listing(d)), ["BSP.EXE", "MAP01.BAK", "MAP01.WAD"], "files left")
        return lines, original, read(os.path.join(d, "MAP01.WAD"))


def need_zdbsp():
    if not (os.path.exists(ZDBSP) and os.path.exists(FREEDOOM)):
        raise Skipped("%s or %s missing" % (ZDBSP, FREEDOOM))


def test_zdbsp_after_lvscaler():
    need_zdbsp()
    lines, original, after = zdbsp_run("lvscaler", "MAP01.WAD\n2\ny\n")
    equal(lines[-1], SCALER_DONE, "closing text")
    check_rebuilt(original, after,
                  lambda v: (scaled(v[0], 2), scaled(v[1], 2)),
                  lambda t: (scaled(t[0], 2), scaled(t[1], 2)) + t[2:],
                  swap=False,
                  heights=lambda s: (scaled(s[0], 2), scaled(s[1], 2), s[2]))


def test_zdbsp_after_lvmirror():
    need_zdbsp()
    lines, original, after = zdbsp_run("lvmirror", "MAP01.WAD\n")
    equal(lines[-1], MIRROR_DONE, "closing text")
    check_rebuilt(original, after,
                  lambda v: (v[0], negated(v[1])),
                  lambda t: (t[0], negated(t[1])) + t[2:],
                  swap=True,
                  heights=lambda s: s)


def test_zdbsp_with_names_in_its_way():
    """ZDBSP writes tmp.wad and takes a name that begins with "-" for an
    option: a level of such a name, or one reached through a link, still ends
    rebuilt in its place, with no file left beside it."""
    need_zdbsp()
    # (typed name, the level's file, a link to it under the typed name)
    cases = [("TMP.WAD", "TMP.WAD", None), ("tmp.wad", "tmp.wad", None), ("Tmp.Wad", "TMP.WAD", None),
             ("-o.wad", "-o.wad", None), ("LINK.WAD", "maps/REAL.WAD", "LINK.WAD"),
             ("MAP01.WAD", "TMP.WAD", "MAP01.WAD"), ("MAP01.WAD", "tmp.wad", "MAP01.WAD")]
    for typed, path, link in cases:
        with workdir() as d:
            if "/" in path:
                os.mkdir(os.path.join(d, "maps"))
            original = demo_level(d, path)
            if link:
                os.symlink(path, os.path.join(d, link))
            os.symlink(ZDBSP, os.path.join(d, "bsp.exe"))
            lines = scale_in(d, typed)
            check(not any(line.startswith("Error **") for line in lines), "error lines for %r: %r" % (typed, lines))
            equal(lines[-1], SCALER_DONE, "closing text for %r" % typed)
            after = Wad(read(os.path.join(d, path)))
            equal(after.names(), STANDARD_ORDER, "lumps of %r" % typed)
            check(len(after.lump("SSECTORS")) > 0, "no subsectors in %r" % typed)
            equal(after.things(), Wad(scaled_demo(original)).things(), "things of %r" % typed)
            backup = typed.split(".")[0] + ".BAK"
            equal(listing(d), sorted([backup, "bsp.exe", path.split("/")[0]] + ([link] if link else [])),
                  "files left for %r" % typed)
            if link:
                check(os.path.islink(os.path.join(d, link)), "%r is no longer a link" % link)


if __name__ == "__main__":
    sys.exit(main(globals()))
