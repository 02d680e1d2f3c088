"""How runs of lvscaler and lvmirror end, as a script that drives them sees
it: the exit status of every kind of end, and runs whose standard output is
a pipe that its reader closes (as `... | head -c1` does) before, during or
after the passes."""

import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lvcase import *  # noqa: E402,F403

PROGRAMS = ("lvscaler", "lvmirror")


def answers(name, level):
    """The whole dialogue for `level`: the name; for lvscaler also factor 2
    and heights too."""
    return "%s\n2\ny\n" % level if name == "lvscaler" else "%s\n" % level


def without_the_last_answer(name, level):
    return "%s\n2\n" % level if name == "lvscaler" else ""


def name_prompt(name):
    return "Enter a name for the WAD to %s: " % ("size" if name == "lvscaler" else "flip")


# ------------------------------------------------------------ exit status


def demo(d):
    demo_level(d)


def demo_with_bsp(script):
    def prepare(d):
        demo_level(d)
        install_bsp(d, script)
    return prepare


def demo_changed(change):
    def prepare(d):
        write(os.path.join(d, "DEMO.WAD"), change(demo_level(d)))
    return prepare


def directory_at_zero(data):
    return data[:8] + b"\0\0\0\0" + data[12:]


def break_at_the_name_prompt(name, d):
    """Ctrl+C while the name is typed in a terminal; returns (status, screen)."""
    with on_pty(name, d) as p:
        p.wait_for_text(name_prompt(name))
        p.send("DEM")
        p.wait_for_text(name_prompt(name) + "DEM")
        p.send("ctrl_c")
        p.wait_for_text(KEY_WAIT)
        return p.press_until_exit(), p.text()


def test_exit_status_of_every_kind_of_end():
    # (what, prepare(d), keys(name, level) for a redirected run or a driver of
    # a run in a terminal, a text the end shows, exit status)
    cases = [
        ("whole job, no node builder", demo, answers, NEED_BSP, 0),
        ("whole job, a node builder that writes TMP.WAD", demo_with_bsp(BSP_WRITES), answers, "stand-in done", 0),
        ("refused level", demo_changed(lambda data: b"IWAD" + data[4:]), answers, "is not a PWAD!", 1),
        ("stop report", demo_changed(lambda data: set_entry_length(data, "THINGS", 25)), answers, GULP, 1),
        ("fatal report", demo_changed(directory_at_zero), answers, "Bad record number in module", 1),
        ("Ctrl+C in a terminal", demo, break_at_the_name_prompt, "*Break*", 1),
        ("input that ends in the dialogue", demo, without_the_last_answer, "Input past end of file in module", 1),
        ("a hand-off that keeps the level", demo_with_bsp(BSP_SILENT), answers, "keeps its edits.", 1),
    ]
    for what, prepare, keys, shown, status in cases:
        for name in PROGRAMS:
            with workdir() as d:
                prepare(d)
                if keys is break_at_the_name_prompt:
                    got, out = keys(name, d)
                else:
                    got, out = run_logged(name, keys(name, "DEMO.WAD"), d)
                    out = out.decode("latin-1")
                check(shown in out, "%s, %s: no %r in:\n%s" % (what, name, shown, out))
                equal(got, status, "exit status, %s, %s" % (what, name))


# ------------------------------------------------------- closed output


WAIT_FOR_CLOSED = "touch STARTED\nwhile [ ! -e CLOSED ]; do sleep 0.01; done\n"


def edited(name, level):
    """`level` as a whole run of `name` without a node builder leaves it."""
    with workdir() as d:
        write(os.path.join(d, "LEVEL.WAD"), level)
        status, _ = run_logged(name, answers(name, "LEVEL.WAD"), d, timeout=120)
        equal(status, 0, "exit status of the reference run")
        return read(os.path.join(d, "LEVEL.WAD"))


def run_into_closed_pipe(name, d, when):
    """Runs `name` on LEVEL.WAD in `d` with its output into a pipe whose reader
    closes it `when`: "before" the run, "during" the passes (once the backup
    is there) or "after" them (while the node builder waits for it). Returns
    the exit status."""
    reader, writer = os.pipe()
    if when == "before":
        os.close(reader)
        reader = None
    with tempfile.TemporaryFile() as errors:
        process = subprocess.Popen([program(name)], stdin=subprocess.PIPE, stdout=writer, stderr=errors, cwd=d)
        os.close(writer)
        try:
            process.stdin.write(answers(name, "LEVEL.WAD").encode())
            process.stdin.close()
            if reader is not None:
                sign = os.path.join(d, "LEVEL.BAK" if when == "during" else "STARTED")
                while not os.path.exists(sign) and process.poll() is None:
                    time.sleep(0.01)
                os.close(reader)
                reader = None
                write(os.path.join(d, "CLOSED"), b"")
            status = process.wait(timeout=120)
        finally:
            if reader is not None:
                os.close(reader)
            if process.poll() is None:
                process.kill()
                process.wait()
        errors.seek(0)
        check(errors.read() == b"", "the program wrote to standard error")
    return status


def test_closed_output_pipe_ends_nothing_early():
    with workdir() as d:
        makewad("synth", "100000", "50000", "100000", "20000", "BIG.WAD", cwd=d)
        big = read(os.path.join(d, "BIG.WAD"))
        small = demo_level(d)
    # (when the reader closes, the level, the node builder's script or None,
    # the level is rebuilt, exit status)
    cases = [("before", small, BSP_WRITES, True, 0),
             ("before", small, None, False, 0),
             ("before", small, BSP_SILENT, False, 1),
             ("during", big, BSP_WRITES, True, 0),
             ("after", small, WAIT_FOR_CLOSED + BSP_WRITES, True, 0)]
    expected = {}
    for when, level, script, rebuilt, status in cases:
        for name in PROGRAMS:
            what = "%s, closed %s the passes, node builder %s" % (name, when, script is not None)
            if (name, len(level)) not in expected:
                expected[name, len(level)] = edited(name, level)
            with workdir() as d:
                write(os.path.join(d, "LEVEL.WAD"), level)
                if script is not None:
                    install_bsp(d, script)
                equal(run_into_closed_pipe(name, d, when), status, "exit status, " + what)
                result = expected[name, len(level)] + (b"REBUILT" if rebuilt else b"")
                check(read(os.path.join(d, "LEVEL.WAD")) == result, "level, " + what)
                check(read(os.path.join(d, "LEVEL.BAK")) == level, "backup, " + what)


def test_node_builder_starts_with_sigpipe_at_its_default():
    if not os.path.exists("/proc/self/status"):
        raise Skipped("no /proc here")
    for name in PROGRAMS:
        with workdir() as d:
            demo_level(d)
            install_bsp(d, "grep '^SigIgn:' /proc/self/status > SIGIGN.TXT\n" + BSP_WRITES)
            status, _ = run_logged(name, answers(name, "DEMO.WAD"), d)
            equal(status, 0, "exit status, " + name)
            ignored = int(read(os.path.join(d, "SIGIGN.TXT")).split()[1], 16)
            check(not ignored & (1 << (signal.SIGPIPE - 1)), "%s: the node builder starts with SIGPIPE ignored" % name)


if __name__ == "__main__":
    sys.exit(main(globals()))
