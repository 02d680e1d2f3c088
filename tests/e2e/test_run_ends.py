"""How runs of lvscaler and lvmirror end, as a script that drives them sees
it: the exit status of every kind of end."""

import os
import sys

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
    # (what, prepare(d), keys: the dialogue, a text, or a pty driver, a text the
    # end shows, exit status)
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
                    got, out = run_logged(name, keys(name, "DEMO.WAD") if callable(keys) else keys, d)
                    out = out.decode("latin-1")
                check(shown in out, "%s, %s: no %r in:\n%s" % (what, name, shown, out))
                equal(got, status, "exit status, %s, %s" % (what, name))


if __name__ == "__main__":
    sys.exit(main(globals()))
