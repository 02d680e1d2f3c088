"""The Windows programs (lvscaler.exe, lvmirror.exe) run under wine beside
the POSIX build: the same answers give the same log, the same level bytes,
the same backup and the same hand-off to a node builder (a stand-in built
with MinGW beside the one for POSIX), redirected and in a pseudo-terminal.

LV_BIN is the Windows build, LV_POSIX_BIN (default: build/ in the source)
the POSIX one, LV_WINE the wine to run them with."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lvcase import *  # noqa: E402,F403
from ptyscreen import PtyProgram  # noqa: E402

POSIX_BIN = os.path.abspath(os.environ.get("LV_POSIX_BIN", os.path.join(SOURCE, "build")))
WINE = os.environ.get("LV_WINE") or shutil.which("wine64") or "/usr/lib/wine/wine64"
WINE_ENV = dict(os.environ, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")

# The POSIX stand-in that does what tests/support/standin_bsp.c does.
STANDIN_SH = """printf '%s\\n' "$#" > ARGS.TXT
printf '%s' "$1" >> ARGS.TXT
echo "stand-in bsp: $1"
[ -e FAIL.TXT ] && exit 3
if [ -e WAIT.TXT ]; then
  echo "stand-in waiting"
  while [ ! -e GO.TXT ]; do sleep 0.05; done
fi
cp -- "$1" TMP.WAD && printf 'REBUILT' >> TMP.WAD
echo "stand-in done"
"""


def needs_both():
    if not os.path.exists(WINE):
        raise Skipped("no wine at " + WINE)
    if not os.path.exists(os.path.join(POSIX_BIN, "lvscaler")):
        raise Skipped("no POSIX build in %s to compare with" % POSIX_BIN)


def command(system, name):
    if system == "windows":
        return [WINE, os.path.join(BIN, name + ".exe")]
    return [os.path.join(POSIX_BIN, name)]


def run_redirected_on(system, name, keys, cwd, timeout=60):
    """(exit status, the bytes written) of a run with input from a file."""
    with tempfile.TemporaryFile() as stdin, tempfile.TemporaryFile() as stdout:
        stdin.write(keys)
        stdin.seek(0)
        done = subprocess.run(command(system, name), stdin=stdin, stdout=stdout, stderr=subprocess.STDOUT,
                              cwd=cwd, env=WINE_ENV, timeout=timeout)
        stdout.seek(0)
        return done.returncode, stdout.read()


def prepare(d, system, level, bsp, fail=False, wait=False):
    """The demo room as `level` (bytes of its name), and the stand-in node
    builder of `system` when `bsp`."""
    done = subprocess.run([os.path.join(POSIX_BIN, "makewad"), "demo", "DEMO.WAD"], cwd=d, capture_output=True)
    check(done.returncode == 0, "makewad failed: %r" % done.stderr)
    os.rename(os.path.join(d, "DEMO.WAD"), os.path.join(d.encode(), level))
    if bsp and system == "windows":
        shutil.copy(os.path.join(BIN, "tests", "standin_bsp.exe"), os.path.join(d, "bsp.exe"))
    elif bsp:
        install_bsp(d, STANDIN_SH)
    if fail:
        write(os.path.join(d, "FAIL.TXT"), b"")
    if wait:
        write(os.path.join(d, "WAIT.TXT"), b"")


def files_of(d):
    """Every file left but the node builder, with its bytes."""
    return {name: read(os.path.join(d.encode(), name)) for name in sorted(os.listdir(d.encode()))
            if name != b"bsp.exe"}


def test_redirected_runs_match_the_posix_build():
    needs_both()
    scaled_demo = "DEMO.WAD\n2\ny"
    cases = [
        # program, level name, answers, node builder, node builder fails
        ("lvscaler", b"DEMO.WAD", scaled_demo, True, False),
        ("lvscaler", b"MY MAP.WAD", "MY MAP.WAD\n3\nn", True, False),
        ("lvmirror", "M\u00c4P.WAD".encode(), "M\u00c4P.WAD\r\n", True, False),
        ("lvscaler", "M\u00c4P ZWEI.WAD".encode(), "m\u00c4p zwei.wad\n.5\ny", True, False),
        ("lvscaler", b"DEMO.WAD", "demo.wad\n2\ny", False, False),
        ("lvmirror", b"DEMO.WAD", "DEMO.WAD\n", True, True),
        ("lvscaler", b"DEMO.WAD", "NOPE.WAD\n2\ny", True, False),
        ("lvscaler", b"DEMO.WAD", "DEMO.WAD\n2", True, False),
    ]
    for name, level, answers, bsp, fail in cases:
        keys = answers.encode("utf-8")
        seen = {}
        for system in ("posix", "windows"):
            with workdir() as d:
                prepare(d, system, level, bsp, fail)
                status, out = run_redirected_on(system, name, keys, d)
                seen[system] = (status, out, files_of(d))
        what = "%s %r" % (name, answers)
        posix, windows = seen["posix"], seen["windows"]
        typed = answers.split("\n")[0].rstrip("\r").encode("utf-8")
        if typed.lower() == level.lower() and typed != level and bsp:
            # The node builder gets the level's name: on POSIX as the file is
            # named, on Windows as typed, which its file system finds.
            posix = (posix[0], posix[1].replace(b"stand-in bsp: " + level, b"stand-in bsp: " + typed),
                     {**posix[2], b"ARGS.TXT": posix[2][b"ARGS.TXT"].replace(level, typed)})
        equal(windows[1].decode("latin-1").split("\n"), posix[1].decode("latin-1").split("\n"), what + ": log")
        equal(windows[0], posix[0], what + ": exit status")
        equal(sorted(windows[2]), sorted(posix[2]), what + ": files left")
        for file_name, data in posix[2].items():
            equal(windows[2][file_name], data, what + ": bytes of " + file_name.decode("utf-8"))


def colours_of(p):
    """The colours of every cell; a cell that wine's console leaves in the
    terminal's own colours is white on black in the console."""
    return [[(p.cell(row, col).fg.replace("default", "white"), p.cell(row, col).bg.replace("default", "black"))
             for col in range(1, 81)] for row in range(1, 26)]


def test_whole_runs_in_a_terminal_match_the_posix_build():
    needs_both()
    cases = [
        # program, level name, answers (typed, then keys)
        ("lvscaler", b"MY MAP.WAD", ["MY MAP.WAD\r", "2\r"], "y"),
        ("lvmirror", "M\u00c4P.WAD".encode(), [], "M\u00c4P.WAD\r"),
    ]
    for name, level, lines, last in cases:
        seen = {}
        for system in ("posix", "windows"):
            with workdir() as d:
                prepare(d, system, level, True)
                with PtyProgram(command(system, name), rows=25, cols=80, cwd=d, env=WINE_ENV) as p:
                    p.wait_for_text("Enter a name for the WAD", timeout=60)
                    for line in lines:
                        before = p.rows_text()
                        p.send(line)
                        p.wait_until(lambda: p.rows_text() != before and not p.cursor_hidden(), what="an echo")
                        before_next_frame()
                        p.pump(0.1)
                    dialogue = (p.rows_text(), colours_of(p), p.cursor())
                    p.send(last)
                    status = p.wait_exit(timeout=60)
                    p.pump(0.2)
                    seen[system] = (status, dialogue, p.rows_text(), colours_of(p), b"\a" in p.output, files_of(d))
        posix, windows = seen["posix"], seen["windows"]
        what = "%s on %r" % (name, level)
        equal(windows[1], posix[1], what + ": the dialogue before the last answer (rows, colours, cursor)")
        equal(windows[2], posix[2], what + ": end screen")
        equal(windows[3], posix[3], what + ": colours of the end screen")
        equal(windows[4], posix[4], what + ": bell")
        equal(windows[0], posix[0], what + ": exit status")
        equal(windows[5], posix[5], what + ": files left")


def test_ctrl_c_at_the_name_prompt_in_a_terminal():
    needs_both()
    with workdir() as d:
        prepare(d, "windows", b"DEMO.WAD", True)
        original = read(os.path.join(d, "DEMO.WAD"))
        with PtyProgram(command("windows", "lvscaler"), rows=25, cols=80, cwd=d, env=WINE_ENV) as p:
            p.wait_for_text("Enter a name for the WAD to size: ", timeout=60)
            p.send("DEM")
            p.wait_for_text("size: DEM")
            p.send("ctrl_c")
            p.wait_for_text(KEY_WAIT, timeout=20)
            equal(p.row(2), "Enter a name for the WAD to size: DEM*Break*", "break row")
            check(still_running(p), "the program ended before a key was pressed")
            equal(p.press_until_exit(timeout=30), 1, "exit status")
        equal(listing(d), ["DEMO.WAD", "bsp.exe"], "files left")
        equal(read(os.path.join(d, "DEMO.WAD")), original, "level")


def test_ctrl_c_while_the_node_builder_runs_matches_the_posix_build():
    needs_both()
    seen = {}
    for system in ("posix", "windows"):
        with workdir() as d:
            prepare(d, system, b"DEMO.WAD", True, wait=True)
            original = read(os.path.join(d, "DEMO.WAD"))
            with PtyProgram(command(system, "lvscaler"), rows=25, cols=80, cwd=d, env=WINE_ENV) as p:
                p.wait_for_text("Enter a name for the WAD to size: ", timeout=60)
                answer_scaler(p, "DEMO.WAD", "2", "y")
                # What it prints shows while it runs.
                p.wait_for_text("stand-in waiting", timeout=30)
                p.send("ctrl_c")
                p.wait_for_text(KEY_WAIT, timeout=30)
                status = p.press_until_exit(timeout=30)
                rows = p.rows_text()
            files = files_of(d)
            check(files[b"DEMO.WAD"] != original, system + ": the level lost its edits")
            equal(files[b"DEMO.BAK"], original, system + ": backup")
            seen[system] = (status, rows, files)
    equal(seen["windows"][1], seen["posix"][1], "end screen")
    equal(seen["windows"][0], seen["posix"][0], "exit status")
    equal(seen["windows"][2], seen["posix"][2], "files left")


if __name__ == "__main__":
    sys.exit(main(globals(), needs=("lvscaler.exe", "lvmirror.exe")))
