"""The command line of lvscaler and lvmirror: --help and --version print a
short text and exit 0, an argument the program does not take is refused
with the usage line and status 2 before anything else, and the manual pages
pass mandoc's checks."""

import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lvcase import *  # noqa: E402,F403

PROGRAMS = [("lvscaler", "Kestrelmoore's DOOM PWAD Magni v1.0", "DEMO.WAD\n2\nn\n", SCALER_DONE),
            ("lvmirror", "Kestrelmoore's DOOM PWAD Reverso v1.0", "DEMO.WAD\n", MIRROR_DONE)]
USAGE = {"lvscaler": "Usage: lvscaler [--help | --version | --level NAME | --all-levels]",
         "lvmirror": "Usage: lvmirror [--help | --version | --level NAME | --all-levels] [--mirror-angles]"}
OPTIONS = {"lvscaler": ["--level NAME", "--all-levels"],
           "lvmirror": ["--level NAME", "--all-levels", "--mirror-angles"]}


def test_help_and_version_print_a_short_text_and_exit_0():
    for name, title, _, _ in PROGRAMS:
        for argument, first_line in (("--help", USAGE[name]),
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
                for option in OPTIONS[name]:
                    check(option in done.stdout.decode(), "--help of %s lists %s" % (name, option))


def test_arguments_the_program_does_not_take_are_refused_before_anything_else():
    refused = [["-x"], ["MAP01.WAD"], ["--helpme"], ["--level"], ["--level", ""], ["--level", "MAP01", "--all-levels"],
               ["--level", "MAP01", "--level", "MAP02"], ["--help", "--bogus"], ["--version", "extra"]]
    for name, _, keys, _ in PROGRAMS:
        for arguments in refused + ([["--mirror-angles"]] if name == "lvscaler" else []):
            with workdir() as d:
                demo_level(d)
                before = read(os.path.join(d, "DEMO.WAD"))
                done = subprocess.run([program(name)] + arguments, input=keys.encode(), capture_output=True, cwd=d,
                                      timeout=60)
                what = "%s %s" % (name, " ".join(arguments))
                equal(done.returncode, 2, "exit status of " + what)
                equal(done.stdout, b"", "standard output of " + what)
                equal(done.stderr.decode(), USAGE[name] + "\n", "standard error of " + what)
                equal(read(os.path.join(d, "DEMO.WAD")), before, "level of " + what)
                equal(sorted(os.listdir(d)), ["DEMO.WAD"], "files after " + what)


def test_options_the_program_takes_run_the_dialogue():
    for name, _, keys, closing in PROGRAMS:
        for arguments in (["--level", "map01"], ["--all-levels"]) + ((["--mirror-angles"],) if name == "lvmirror" else ()):
            with workdir() as d:
                demo_level(d)
                status, out = run_logged(name, keys, d, arguments=arguments)
                equal(status, 0, "exit status of %s %s" % (name, " ".join(arguments)))
                equal(log_lines(out)[-1], closing, "closing text of %s %s" % (name, " ".join(arguments)))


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
