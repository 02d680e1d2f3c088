"""Shared fixtures for the whole-program tests of lvscaler and lvmirror:
temporary work directories, levels built with makewad or from records,
readers for the fields of a WAD, stand-in node builders, the programs run
in an 80x25 pseudo-terminal or with redirected input and output, and a small
runner that prints "N passed, M failed".

    from lvcase import *

    def test_something():
        with workdir() as d:
            makewad("demo", "DEMO.WAD", cwd=d)
            status, log = run_logged("lvscaler", "DEMO.WAD\\n2\\nn", cwd=d)
            equal(status, 0, "exit status")

    if __name__ == "__main__":
        sys.exit(main(globals()))
"""

import contextlib
import math
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pyte  # noqa: E402
from ptyscreen import PtyProgram  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.path.abspath(os.environ.get("LV_BIN", os.path.join(HERE, "..", "..", "build")))
SOURCE = os.path.abspath(os.environ.get("LV_SOURCE", os.path.join(HERE, "..", "..")))

SCALER_TITLE = " " * 21 + "Kestrelmoore's DOOM PWAD Magni v1.0"
MIRROR_TITLE = " " * 21 + "Kestrelmoore's DOOM PWAD Reverso v1.0"
SCALER_DONE = "Done.  Your PWAD has been resized!"
MIRROR_DONE = "Done.  Your PWAD has been fully flipped!"
NEED_BSP = "You need to use a node builder like BSP (by Varnhollow) to use this wad."
GULP = "Error ** There is slight prob with the resource area...[gulp!]"
KEY_WAIT = "Hit any key to return to system"
LEVEL_LUMPS = ["THINGS", "LINEDEFS", "SIDEDEFS", "VERTEXES", "SEGS", "SSECTORS", "NODES", "SECTORS",
               "REJECT", "BLOCKMAP"]


# ------------------------------------------------------------------ checks


class Skipped(Exception):
    """Raised by a test that cannot run on this machine."""


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def equal(actual, expected, what):
    if actual != expected:
        raise AssertionError("%s: got %r, expected %r" % (what, actual, expected))


# The exit status of a run whose only test could not run on this machine:
# CTest shows such a test as skipped.
SKIPPED_STATUS = 77


def main(namespace, needs=("lvscaler", "lvmirror", "makewad")):
    """Runs the test_* functions of `namespace` named on the command line, or
    every one in name order; prints one line per test and the closing count;
    returns the exit status (SKIPPED_STATUS when every test run skipped)."""
    missing = [name for name in needs if not os.path.exists(os.path.join(BIN, name))]
    if missing:
        print("not built in %s: %s" % (BIN, ", ".join(missing)))
        print("0 passed, 1 failed")
        return 1
    tests = [(name, fn) for name, fn in sorted(namespace.items()) if name.startswith("test_") and callable(fn)]
    wanted = sys.argv[1:]
    if wanted:
        unknown = sorted(set(wanted) - {name for name, _ in tests})
        if unknown:
            print("no such test: " + ", ".join(unknown))
            print("0 passed, 1 failed")
            return 1
        tests = [(name, fn) for name, fn in tests if name in wanted]
    passed = failed = skipped = 0
    for name, fn in tests:
        try:
            fn()
        except Skipped as reason:
            skipped += 1
            print("SKIPPED " + name + ": " + str(reason))
        except Exception:  # noqa: BLE001 - every failure is reported
            failed += 1
            print("FAIL " + name)
            traceback.print_exc()
        else:
            passed += 1
            print("ok   " + name)
        sys.stdout.flush()
    print("%d passed, %d failed, %d skipped" % (passed, failed, skipped))
    if failed:
        return 1
    return SKIPPED_STATUS if skipped and not passed else 0


# ------------------------------------------------------------ directories


@contextlib.contextmanager
def workdir():
    """A fresh temporary directory, removed afterwards."""
    path = tempfile.mkdtemp(prefix="lv-e2e-")
    try:
        yield path
    finally:
        shutil.rmtree(path, ignore_errors=True)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def listing(directory):
    return sorted(os.listdir(directory))


# ------------------------------------------------------------------ levels


def makewad(*args, cwd):
    """Runs makewad with `args` in `cwd`; fails the test when it fails."""
    done = subprocess.run([os.path.join(BIN, "makewad")] + list(args), cwd=cwd, capture_output=True, timeout=60)
    check(done.returncode == 0, "makewad %s failed: %r" % (" ".join(args), done.stderr))


def demo_level(directory, name="DEMO.WAD"):
    """The demo room written as `name`; returns its bytes."""
    makewad("demo", name, cwd=directory)
    return read(os.path.join(directory, name))


def vertex_bytes(points):
    return b"".join(struct.pack("<hh", x, y) for x, y in points)


def thing_bytes(things):
    """Things as (x, y, angle, type, flags)."""
    return b"".join(struct.pack("<hhhhh", *t) for t in things)


def linedef_bytes(linedefs):
    """Linedefs as (start, end, flags, special, tag, right, left)."""
    return b"".join(struct.pack("<HHhhhHH", *l) for l in linedefs)


def sector_bytes(sectors):
    """Sectors as (floor, ceiling, light); flats FLOOR4_8 and CEIL3_5."""
    return b"".join(struct.pack("<hh8s8shhh", f, c, b"FLOOR4_8", b"CEIL3_5", light, 0, 0)
                    for f, c, light in sectors)


def pwad(lumps, signature=b"PWAD", lengths=None):
    """A WAD of `lumps` [(name, data)] in order: header, data, directory.
    `lengths` maps a lump name to a directory length stored instead of the
    real one."""
    lengths = lengths or {}
    data = b""
    entries = []
    for name, body in lumps:
        entries.append((12 + len(data), lengths.get(name, len(body)), name))
        data += body
    directory = b"".join(struct.pack("<II8s", o, l, n.encode()) for o, l, n in entries)
    return signature + struct.pack("<II", len(lumps), 12 + len(data)) + data + directory


def level_wad(vertices, things, linedefs, sectors, lengths=None, marker="MAP01"):
    """A level PWAD with the usual 11 lumps (the node lumps empty)."""
    body = {"THINGS": thing_bytes(things), "LINEDEFS": linedef_bytes(linedefs),
            "VERTEXES": vertex_bytes(vertices), "SECTORS": sector_bytes(sectors)}
    return pwad([(marker, b"")] + [(n, body.get(n, b"")) for n in LEVEL_LUMPS], lengths=lengths)


def set_entry_length(data, name, length):
    """`data` with the directory length of lump `name` replaced."""
    wad = Wad(data)
    index = wad.index(name)
    data = bytearray(data)
    struct.pack_into("<I", data, wad.directory + 16 * index + 4, length)
    return bytes(data)


class Wad:
    """A WAD read back: signature, entries [(name, offset, length)] and the
    records of its lumps."""

    def __init__(self, data):
        self.data = data
        check(len(data) >= 12, "WAD of %d bytes" % len(data))
        self.signature = data[:4]
        self.count, self.directory = struct.unpack_from("<II", data, 4)
        check(self.directory + 16 * self.count <= len(data),
              "directory at %d with %d entries runs past the end (%d bytes)" % (self.directory, self.count, len(data)))
        self.entries = []
        for i in range(self.count):
            offset, length, name = struct.unpack_from("<II8s", data, self.directory + 16 * i)
            self.entries.append((name.rstrip(b"\0").decode("latin-1"), offset, length))

    def names(self):
        return [e[0] for e in self.entries]

    def index(self, name):
        return self.names().index(name)

    def lump(self, name):
        _, offset, length = self.entries[self.index(name)]
        check(offset + length <= len(self.data), "lump %s runs past the end" % name)
        return self.data[offset:offset + length]

    def records(self, name, layout):
        body = self.lump(name)
        size = struct.calcsize(layout)
        return [struct.unpack_from(layout, body, i) for i in range(0, len(body) - size + 1, size)]

    def vertices(self):
        return self.records("VERTEXES", "<hh")

    def things(self):
        return self.records("THINGS", "<hhhhh")

    def linedefs(self):
        return self.records("LINEDEFS", "<HH10s")

    def sectors(self):
        return self.records("SECTORS", "<hh22s")


# ------------------------------------------------------- expected values


def single(value):
    """`value` rounded to single precision, as the programs hold a Number."""
    return struct.unpack("<f", struct.pack("<f", value))[0]


def clamp16(value):
    return max(-32768, min(32767, value))


def scaled(value, factor):
    """floor(value x factor) with the factor in single precision, limited to
    16 bits."""
    return clamp16(math.floor(value * single(factor)))


def negated(value):
    return clamp16(-value)


# ------------------------------------------------------------ node builders


def install_bsp(directory, body, name="bsp.exe"):
    """A stand-in node builder: a /bin/sh script named `name` in `directory`."""
    path = os.path.join(directory, name)
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR | stat.S_IXGRP | stat.S_IXOTH)
    return path


# Records its arguments, prints two lines, writes TMP.WAD: the level named
# by its argument with REBUILT after it.
BSP_WRITES = """printf '%s\\n' "$#" > ARGS.TXT
printf '%s' "$1" >> ARGS.TXT
echo "stand-in bsp: $1"
cp -- "$1" TMP.WAD && printf 'REBUILT' >> TMP.WAD
echo "stand-in done"
"""
# Records its arguments and prints a line; writes nothing.
BSP_SILENT = """printf '%s\\n' "$#" > ARGS.TXT
printf '%s' "$1" >> ARGS.TXT
echo "stand-in bsp wrote nothing"
"""
# Leaves a marker file, nothing more.
BSP_MARKER = """touch BSP_RAN
"""


def wait_for(condition, what, timeout=60):
    """Waits until `condition()` holds; fails the test after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("gave up waiting for " + what)
        time.sleep(0.01)


def release(gate):
    """Lets a node builder that reads the FIFO `gate` go on."""
    fd = os.open(gate, os.O_WRONLY)
    os.write(fd, b"go\n")
    os.close(fd)


def alive(pid):
    """True while process `pid` runs (a zombie has ended)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def bsp_args(directory):
    """(argument count, first argument) recorded by a stand-in; None when it
    did not run."""
    path = os.path.join(directory, "ARGS.TXT")
    if not os.path.exists(path):
        return None
    count, _, first = read(path).partition(b"\n")
    return int(count), first.decode("latin-1")


# -------------------------------------------------------------- programs


def program(name):
    return os.path.join(BIN, name)


def run_logged(name, keys, cwd, timeout=60, arguments=()):
    """Runs program `name` with `arguments` in `cwd` with standard input from
    a file holding `keys` and standard output to a file; returns (exit
    status, the bytes it wrote)."""
    if isinstance(keys, str):
        keys = keys.encode("latin-1")
    with tempfile.TemporaryFile() as stdin, tempfile.TemporaryFile() as stdout:
        stdin.write(keys)
        stdin.seek(0)
        done = subprocess.run([program(name)] + list(arguments), stdin=stdin, stdout=stdout, stderr=subprocess.STDOUT,
                              cwd=cwd, timeout=timeout)
        stdout.seek(0)
        out = stdout.read()
    return done.returncode, out


def test_data_lines(name):
    """The lines of a file in tests/data: screens that the C++ and the Python
    tests both check are written there once."""
    with open(os.path.join(SOURCE, "tests", "data", name), encoding="latin-1") as f:
        return f.read().split("\n")[:-1]


def log_lines(out):
    check(b"\x1b" not in out, "escape bytes in redirected output: %r" % out[:200])
    text = out.decode("latin-1")
    check(text.endswith("\n"), "redirected output does not end with a line end: %r" % text[-80:])
    return text[:-1].split("\n")


def on_pty(name, cwd):
    return PtyProgram([program(name)], rows=25, cols=80, cwd=cwd)


def type_line(p, text):
    p.send(text + "\r")


def answer_scaler(p, name, factor="2", heights="y"):
    """Answers lvscaler's three questions in a pseudo-terminal as they come."""
    p.wait_for_text("Enter a name for the WAD to size: ")
    type_line(p, name)
    p.wait_for_text("Enter a sizing factor")
    type_line(p, factor)
    p.wait_for_text("affect the heights?")
    p.send(heights)


def still_running(p, seconds=0.6):
    """True when the program has not ended after `seconds` of reading."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        p.pump(0.1)
        if p.process.poll() is not None:
            return False
    return True


def before_next_frame():
    """Waits well past the terminal's frame interval (25 ms), so that what the
    program prints next reaches the terminal in a frame of its own instead of
    only what is on the screen when a fast run ends."""
    time.sleep(0.1)


def first_screen(output, predicate, start=0):
    """Replays the bytes a program wrote into a fresh 80x25 terminal, one byte
    at a time from `start` on, and returns the rows (trailing blanks dropped)
    of the first screen for which `predicate(rows)` holds; None when none
    does. The programs draw in frames, so only screens that reached the
    terminal are seen."""
    screen = pyte.Screen(80, 25)
    stream = pyte.ByteStream(screen)
    stream.feed(bytes(output[:start]))
    for i in range(start, len(output)):
        stream.feed(bytes(output[i:i + 1]))
        rows = [line.rstrip() for line in screen.display]
        if predicate(rows):
            return rows
    return None


def stop_report_rows(rows, message, module):
    """Checks that `rows` hold `message`, two empty rows, the STOP report of
    `module`, an empty row and the key wait line; returns the message row."""
    check(message in rows, "no %r on the screen:\n%s" % (message, "\n".join(rows)))
    at = rows.index(message)
    equal(rows[at + 1:at + 3], ["", ""], "the two rows after the message")
    report = rows[at + 3]
    check(report_matches(report, "STOP", module), "stop report row: %r" % report)
    equal(rows[at + 4], "", "row after the report")
    equal(rows[at + 5], KEY_WAIT, "key wait row")
    return at


def report_matches(row, message, module):
    prefix = "%s in module %s at address " % (message, module)
    if not row.startswith(prefix):
        return False
    address = row[len(prefix):]
    hexdigits = "0123456789ABCDEF"
    return (len(address) == 9 and address[4] == ":"
            and all(c in hexdigits for c in address[:4] + address[5:]))


__all__ = [name for name in dir() if not name.startswith("_")]
