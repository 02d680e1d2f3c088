"""The command line of lvscaler and lvmirror: --help and --version print a
short text and exit 0, every other argument is ignored, and the manual pages
pass mandoc's checks."""

import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lvcase import *  # noqa: E402,F403

PROGRAMS = [("lvscaler", "Kestrelmoore's DOOM PWAD Magni v1.0", "DEMO.WAD\n2\nn\n", SCALER_DONE),
            ("lvmirror", "Kestrelmoore's DOOM PWAD Reverso v1.0", "DEMO.WAD\n", MIRROR_DONE)]


def test_help_and_version_print_a_short_text_and_exit_0():
    for name, title, _, _ in PROGRAMS:
        for argument, first_line in (("--help", "Usage: %s [--help | --version]" % name),
                                     ("--version", "%s 1.0 (%s)" % (name, title))):
            # Nothing to answer: the program must not ask.
            done = subprocess.run([program(name), argument], stdin=subprocess.DEVNULL, capture_output=True,
                                  timeout=30)
            equal(done.returncode, 0, "exit status of %s %s" % (name, argument))
            lines = done.stdout.decode().split("\n")
            equal(lines[0], first_line, "first line of %s %s" % (name, argument))
            check("\x1b" not in done.stdout.decode(), "escapes from %s %s" % (name, argument))
            if argument == "--help":
                check("%s(1)" % name in done.stdout.decode(), "--help of %s names its manual page" % name)


def test_other_arguments_are_ignored():
    for name, _, keys, closing in PROGRAMS:
        with workdir() as plain, workdir() as argued:
            demo_level(plain)
            demo_level(argued)
            status, out = run_logged(name, keys, plain)
            equal(status, 0, "exit status of %s" % name)
            done = subprocess.run([program(name), "-x", "MAP01.WAD", "--helpme"], input=keys.encode(),
                                  capture_output=True, cwd=argued, timeout=60)
            equal(done.returncode, 0, "exit status of %s with arguments" % name)
            equal(done.stdout, out, "log of %s with arguments" % name)
            equal(log_lines(done.stdout)[-1], closing, "closing text of %s" % name)
            equal(read(os.path.join(argued, "DEMO.WAD")), read(os.path.join(plain, "DEMO.WAD")), "level of " + name)


def test_manual_pages_pass_mandocs_checks():
    mandoc = shutil.which("mandoc")
    if mandoc is None:
        raise Skipped("mandoc is not installed")
    for name, _, _, _ in PROGRAMS:
        page = os.path.join(SOURCE, "docs", name + ".1")
        done = subprocess.run([mandoc, "-T", "lint", "-W", "warning", page], capture_output=True, timeout=30)
        equal(done.stdout.decode() + done.stderr.decode(), "", "mandoc's findings in %s" % page)
        equal(done.returncode, 0, "mandoc's exit status for %s" % page)
        source = read(page).decode()
        for heading in ("DIALOGUE", "SCRIPTED RUNS", "LEVEL FORMATS", "NODE BUILDER", "FILES", "EXIT STATUS"):
            check(".SH %s\n" % heading in source, "%s has no %s section" % (page, heading))


if __name__ == "__main__":
    sys.exit(main(globals()))
