"""Faults around whole runs of the real lvscaler and lvmirror: a read-only
level, writes cut short by a file-size limit, a signal during the backup copy,
the process killed in the middle of a pass, the level cut short by another
program or Ctrl+C pressed while a pass runs, node builders that fail, hang up
their output or leave a broken
TMP.WAD, a directory at offset 0, a directory larger than 32,767 bytes, and a
typed name of 255 characters. None of them may cost the level: it keeps its
bytes, or only whole rewritten fields, and its backup is the level as it was."""

import os
import re
import resource
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lvcase import Skipped, answer_scaler, check, equal, main, release, wait_for  # noqa: E402
from ptyscreen import PtyProgram  # noqa: E402

BIN = os.environ.get("LV_BIN", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
SCALER = os.path.join(BIN, "lvscaler")
MIRROR = os.path.join(BIN, "lvmirror")
MAKEWAD = os.path.join(BIN, "makewad")
SCALER_ANSWERS = b"2\ny"  # factor 2, heights too
ERROR_ADDRESS = r" at address [0-9A-F]{4}:[0-9A-F]{4}$"


# ------------------------------------------------------------------ levels


def make_level(directory, name="MAP01.WAD", kind=("synth", "40", "6", "30", "5")):
    path = os.path.join(directory, name)
    subprocess.run([MAKEWAD] + list(kind) + [path], check=True)
    return read(path)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data, mode=None):
    with open(path, "wb") as f:
        f.write(data)
    if mode is not None:
        os.chmod(path, mode)


def parse(wad):
    """The directory of a WAD: (name, offset, length) in order."""
    count, start = struct.unpack_from("<II", wad, 4)
    entries = []
    for i in range(count):
        offset, length, name = struct.unpack_from("<II8s", wad, start + 16 * i)
        entries.append((name.rstrip(b"\0").decode("latin-1"), offset, length))
    return entries


def build(lumps, count=None, directory_offset=None):
    """A PWAD of (name, data) lumps, the directory after the data."""
    data = b""
    entries = b""
    for name, lump in lumps:
        entries += struct.pack("<II8s", 12 + len(data), len(lump), name.encode("latin-1"))
        data += lump
    header = b"PWAD" + struct.pack("<II", len(lumps) if count is None else count,
                                   12 + len(data) if directory_offset is None else directory_offset)
    return header + data + entries


def lumps_of(wad):
    return [(name, wad[offset:offset + length]) for name, offset, length in parse(wad)]


def fields_in_pass_order(wad, program):
    """Offsets of the 2-byte fields each program rewrites, in the order its
    passes write them."""
    passes = [("VERTEXES", 4), ("THINGS", 10), ("SECTORS", 26)]
    if program == MIRROR:
        passes = [("VERTEXES", 4), ("LINEDEFS", 14), ("THINGS", 10)]
    entries = {name: (offset, length) for name, offset, length in reversed(parse(wad))}
    fields = []
    for name, size in passes:
        offset, length = entries[name]
        for at in range(offset, offset + length - size + 1, size):
            fields += [at, at + 2]
    return fields


# ------------------------------------------------------------------ runs


def answers(program, name):
    return name.encode("latin-1") + b"\n" + (SCALER_ANSWERS if program == SCALER else b"")


def run(program, cwd, name="MAP01.WAD", env=None, preexec_fn=None, timeout=120):
    """A redirected run; returns (status, output lines)."""
    done = subprocess.run([program], input=answers(program, name), stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, cwd=cwd, env=env, preexec_fn=preexec_fn, timeout=timeout)
    return done.returncode, done.stdout.decode("latin-1").split("\n")


def report_line(lines, message, program):
    module = "LVSCALER" if program == SCALER else "LVMIRROR"
    pattern = re.compile("^" + re.escape(message) + " in module " + module + ERROR_ADDRESS)
    return next((i for i, line in enumerate(lines) if pattern.match(line)), -1)


def files_in(directory):
    return sorted(os.listdir(directory))


def edited(program, level, directory):
    """The level as a whole run of `program` leaves it, without a node builder."""
    with tempfile.TemporaryDirectory() as scratch:
        write(os.path.join(scratch, "MAP01.WAD"), level)
        status, lines = run(program, scratch)
        equal(status, 0, "exit status of the reference run")
        result = read(os.path.join(scratch, "MAP01.WAD"))
    check(result != level, "the reference run changed nothing")
    return result


def as_nobody():
    """For preexec_fn: run as an ordinary user, so that file modes bind."""
    if os.geteuid() == 0:
        os.setgroups([])
        os.setgid(65534)
        os.setuid(65534)


def can_drop_root():
    if os.geteuid() != 0:
        return True
    done = subprocess.run(["/bin/true"], preexec_fn=as_nobody)
    return done.returncode == 0


# ------------------------------------------------------------------ tests


def test_read_only_level_ends_at_the_first_write():
    if not can_drop_root():
        raise Skipped("cannot run as an ordinary user here")
    for program in (SCALER, MIRROR):
        with tempfile.TemporaryDirectory() as d:
            os.chmod(d, 0o777)
            level = make_level(d)
            os.chmod(os.path.join(d, "MAP01.WAD"), 0o444)
            status, lines = run(program, d, preexec_fn=as_nobody)
            equal(status, 1, "exit status")
            report = report_line(lines, "Path/File access error", program)
            check(report > 0, "no report in:\n" + "\n".join(lines))
            check(any(line.startswith("Number of Vertices:") for line in lines[:report]),
                  "no vertex count before the report in:\n" + "\n".join(lines))
            equal(read(os.path.join(d, "MAP01.WAD")), level, "level")
            equal(read(os.path.join(d, "MAP01.BAK")), level, "backup")


def test_file_size_limit_below_the_level_stops_the_backup_and_any_write():
    for program in (SCALER, MIRROR):
        with tempfile.TemporaryDirectory() as d:
            level = make_level(d)
            limit = len(level) // 2
            status, lines = run(program, d, preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE,
                                                                                  (limit, limit)))
            equal(status, 1, "exit status")
            check("Error ** I can't make the backup MAP01.BAK!" in lines, "no backup error in:\n" + "\n".join(lines))
            check(not any(line.startswith("Directory Start Pointer") for line in lines), "the run went on")
            equal(read(os.path.join(d, "MAP01.WAD")), level, "level")
            equal(files_in(d), ["MAP01.WAD"], "files left")


def test_file_size_limit_cuts_the_node_builders_output():
    zdbsp = shutil.which("zdbsp")
    if zdbsp is None:
        raise Skipped("zdbsp is not installed")
    with tempfile.TemporaryDirectory() as d:
        level = make_level(d, kind=("demo",))
        os.symlink(zdbsp, os.path.join(d, "bsp.exe"))
        # The level fits under the limit, the rebuilt level with its nodes does not.
        limit = len(level)
        status, lines = run(SCALER, d, preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
        equal(status, 1, "exit status")
        errors = [line for line in lines if line.startswith("Error ** ")]
        check(len(errors) == 1 and errors[0].endswith("; MAP01.WAD keeps its edits."), "error lines: %r" % errors)
        check("Done.  Your PWAD has been resized!" in lines, "no closing text")
        equal(read(os.path.join(d, "MAP01.WAD")), edited(SCALER, level, d), "level")
        equal(read(os.path.join(d, "MAP01.BAK")), level, "backup")


KILLER = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

/* Kills the process right before its LV_KILL_AT_PWRITE-th positioned write;
   right after its LV_CUT_AFTER_PWRITE-th, cuts the file written to LV_CUT_TO
   bytes, as another program might; right after its
   LV_INTERRUPT_AFTER_PWRITE-th, raises SIGINT, as Ctrl+C does. */
static long writes, killAt = -1, cutAfter, interruptAfter;

static long Setting(const char* name) {
  const char* value = getenv(name);
  return value ? atol(value) : 0;
}

static void Count(void) {
  if (killAt < 0) {
    killAt = Setting("LV_KILL_AT_PWRITE");
    cutAfter = Setting("LV_CUT_AFTER_PWRITE");
    interruptAfter = Setting("LV_INTERRUPT_AFTER_PWRITE");
  }
  ++writes;
  if (killAt > 0 && writes == killAt) raise(SIGKILL);
}

static void Cut(int fd) {
  if (cutAfter > 0 && writes == cutAfter && ftruncate(fd, Setting("LV_CUT_TO")) != 0) abort();
  if (interruptAfter > 0 && writes == interruptAfter) raise(SIGINT);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
  static ssize_t (*real)(int, const void*, size_t, off_t);
  if (!real) real = (ssize_t (*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, "pwrite");
  if (n > 4) return real(fd, buf, n, at);  /* the backup copy's blocks */
  Count();
  ssize_t done = real(fd, buf, n, at);
  Cut(fd);
  return done;
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at) {
  static ssize_t (*real)(int, const void*, size_t, off_t);
  if (!real) real = (ssize_t (*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, "pwrite64");
  if (n > 4) return real(fd, buf, n, at);  /* the backup copy's blocks */
  Count();
  ssize_t done = real(fd, buf, n, at);
  Cut(fd);
  return done;
}
"""


def build_preload(directory, source, name):
    """Compiles `source` into a library for LD_PRELOAD; returns its path."""
    compiler = shutil.which("cc") or shutil.which("gcc") or shutil.which("clang")
    if compiler is None:
        raise Skipped("no C compiler for the %s library" % name)
    source_path = os.path.join(directory, name + ".c")
    library = os.path.join(directory, name + ".so")
    with open(source_path, "w") as f:
        f.write(source)
    subprocess.run([compiler, "-shared", "-fPIC", "-O1", "-o", library, source_path, "-ldl"], check=True)
    return library


def build_killer(directory):
    return build_preload(directory, KILLER, "killer")


def preload_env(library, **values):
    """The environment for a run with `library` preloaded and `values` set."""
    return dict(os.environ, LD_PRELOAD=library,
                ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0",
                **{name: str(value) for name, value in values.items()})


def test_killed_in_the_middle_of_a_pass_leaves_whole_fields_in_order_and_a_whole_backup():
    with tempfile.TemporaryDirectory() as work:
        killer = build_killer(work)
        for program in (SCALER, MIRROR):
            with tempfile.TemporaryDirectory() as d:
                level = make_level(d)
                final = edited(program, level, d)
                fields = fields_in_pass_order(level, program)
                os.remove(os.path.join(d, "MAP01.WAD"))
            # Each field is one positioned write, in pass order: killed before
            # write n, the level holds the first n - 1 rewritten.
            for n in (1, 2, 3, 41, 80, 81, 83, 90, 100, len(fields) - 1, len(fields)):
                with tempfile.TemporaryDirectory() as d:
                    write(os.path.join(d, "MAP01.WAD"), level)
                    env = preload_env(killer, LV_KILL_AT_PWRITE=n)
                    status, lines = run(program, d, env=env)
                    equal(status, -signal.SIGKILL, "killed before write %d" % n)
                    expected = bytearray(level)
                    for at in fields[:n - 1]:
                        expected[at:at + 2] = final[at:at + 2]
                    after = read(os.path.join(d, "MAP01.WAD"))
                    if after != bytes(expected):
                        torn = [at for at in fields if after[at:at + 2] not in (level[at:at + 2], final[at:at + 2])]
                        raise AssertionError("killed before write %d: level differs (torn fields at %r)" % (n, torn))
                    equal(read(os.path.join(d, "MAP01.BAK")), level, "backup after a kill before write %d" % n)


SIGNALLER = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

/* Raises signal LV_SIGNAL right before the LV_SIGNAL_AT_WRITE-th write(),
   pwrite() or pwrite64() to an ordinary file other than standard output and
   standard error. */
static long writes;

static void Count(int fd) {
  struct stat st;
  const char* at = getenv("LV_SIGNAL_AT_WRITE");
  if (at && fd > 2 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ++writes == atol(at))
    raise(atoi(getenv("LV_SIGNAL")));
}

ssize_t write(int fd, const void* buf, size_t n) {
  static ssize_t (*real)(int, const void*, size_t);
  if (!real) real = (ssize_t (*)(int, const void*, size_t))dlsym(RTLD_NEXT, "write");
  Count(fd);
  return real(fd, buf, n);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
  static ssize_t (*real)(int, const void*, size_t, off_t);
  if (!real) real = (ssize_t (*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, "pwrite");
  Count(fd);
  return real(fd, buf, n, at);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at) {
  static ssize_t (*real)(int, const void*, size_t, off_t);
  if (!real) real = (ssize_t (*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, "pwrite64");
  Count(fd);
  return real(fd, buf, n, at);
}
"""


def default_interrupt():
    """For preexec_fn: Ctrl+C at its default, also when the tests run as a
    background job (which starts with it ignored)."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def test_signal_during_the_backup_copy_leaves_no_part_of_it():
    # (signal, exit status)
    cases = [(signal.SIGINT, 1), (signal.SIGTERM, -signal.SIGTERM), (signal.SIGHUP, -signal.SIGHUP)]
    with tempfile.TemporaryDirectory() as work:
        signaller = build_preload(work, SIGNALLER, "signaller")
        for program in (SCALER, MIRROR):
            for number, expected in cases:
                what = "%s, signal %d" % (os.path.basename(program), number)
                with tempfile.TemporaryDirectory() as d:
                    # Large enough for a copy of several writes; the signal comes at the second.
                    level = make_level(d, kind=("synth", "20000", "20000", "20000", "5000"))
                    env = preload_env(signaller, LV_SIGNAL=int(number), LV_SIGNAL_AT_WRITE=2)
                    status, lines = run(program, d, env=env, preexec_fn=default_interrupt)
                    equal(status, expected, what + ": exit status")
                    equal(read(os.path.join(d, "MAP01.WAD")), level, what + ": level")
                    check(files_in(d) in (["MAP01.WAD"], ["MAP01.BAK", "MAP01.WAD"]), what + ": files %r" % files_in(d))
                    if os.path.exists(os.path.join(d, "MAP01.BAK")):
                        equal(read(os.path.join(d, "MAP01.BAK")), level, what + ": backup")
                    if number == signal.SIGINT:
                        at = lines.index("Backing up MAP01.WAD to MAP01.BAK...")
                        equal(lines[at + 1:at + 2], ["*Break*"], what + ": lines after the backup line")


def test_killed_by_a_signal_mid_run_in_a_terminal():
    """The real thing in a terminal: SIGKILL as soon as a pass shows on the
    screen. Wherever it lands, the fields are whole and in pass order and the
    backup is the level as it was."""
    with tempfile.TemporaryDirectory() as d:
        level = make_level(d, kind=("synth", "60000", "20000", "100", "20000"))
        final = edited(SCALER, level, d)
        fields = fields_in_pass_order(level, SCALER)
        write(os.path.join(d, "MAP01.WAD"), level)
        with PtyProgram([SCALER], cwd=d) as p:
            answer_scaler(p, "MAP01.WAD", heights="y")
            p.wait_until(lambda: p.process.poll() is not None or any(
                word in line for line in p.screen.display for word in ("Vertice:", "Thing:", "Sector:")),
                60, "a pass on the screen")
            p.signal(signal.SIGKILL)
            status = p.wait_exit(60)
        check(status in (-signal.SIGKILL, 0), "exit status %r" % status)
        after = read(os.path.join(d, "MAP01.WAD"))
        equal(len(after), len(level), "level length")
        equal(read(os.path.join(d, "MAP01.BAK")), level, "backup")
        rewritten, seen_old = 0, False
        for at in fields:
            now = after[at:at + 2]
            check(now in (level[at:at + 2], final[at:at + 2]), "field at %d is torn" % at)
            if level[at:at + 2] == final[at:at + 2]:
                continue
            if now == final[at:at + 2]:
                check(not seen_old, "field at %d rewritten after one that was not" % at)
                rewritten += 1
            else:
                seen_old = True
        masked_after, masked_level = bytearray(after), bytearray(level)
        for at in fields:
            masked_after[at:at + 2] = masked_level[at:at + 2]
        equal(bytes(masked_after), bytes(masked_level), "bytes outside the fields")
        if status == 0:
            print("     (the run ended before the kill)")
        else:
            print("     (killed with %d of %d fields rewritten)" % (rewritten, len(fields)))


def records_in_pass_order(wad, program):
    """(offset, length) of the fields each program rewrites in every record,
    in the order of its passes (levels in the Doom format, heights on)."""
    fields = fields_in_pass_order(wad, program)
    return [(fields[k], 4) for k in range(0, len(fields), 2)]


def preloaded(library, **variables):
    return dict(os.environ, LD_PRELOAD=library,
                ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0",
                **{name: str(value) for name, value in variables.items()})


CUT_MESSAGE = "Error ** The WAD got shorter while I was working on it!"


def test_level_cut_short_inside_a_record_ends_with_the_stop_report():
    """Another program cuts the level inside a record while a pass runs: the
    records before it are rewritten, the run stops with the message and the
    stop report before it writes any of that record, the file does not grow,
    the redirected log is whole and the terminal is given back."""
    with tempfile.TemporaryDirectory() as work:
        shim = build_killer(work)
        for program, record, kept in ((SCALER, 5, 1), (SCALER, 42, 3), (MIRROR, 50, 2), (MIRROR, 75, 0)):
            with tempfile.TemporaryDirectory() as d:
                level = make_level(d)
                final = edited(program, level, d)
                records = records_in_pass_order(level, program)
                # Cut once the record before it is written (two writes a record).
                at, _ = records[record]
                length = at + kept
                write(os.path.join(d, "MAP01.WAD"), level)
                env = preloaded(shim, LV_CUT_AFTER_PWRITE=2 * record, LV_CUT_TO=length)
                status, lines = run(program, d, env=env)
                what = "%s cut inside record %d" % (os.path.basename(program), record)
                equal(status, 1, what + ": exit status")
                check(CUT_MESSAGE in lines, what + ": no message in:\n" + "\n".join(lines))
                message = lines.index(CUT_MESSAGE)
                check(report_line(lines, "STOP", program) == message + 3, what + ": no stop report in:\n" +
                      "\n".join(lines))
                equal(lines[-1], "", what + ": the log ends with a line end")
                expected = bytearray(level)
                for at, span in records[:record]:
                    expected[at:at + span] = final[at:at + span]
                after = read(os.path.join(d, "MAP01.WAD"))
                equal(len(after), length, what + ": length")
                equal(after, bytes(expected[:length]), what + ": level")
                equal(read(os.path.join(d, "MAP01.BAK")), level, what + ": backup")
        # The same in a terminal, which is given back in line mode.
        with tempfile.TemporaryDirectory() as d:
            level = make_level(d)
            at, _ = records_in_pass_order(level, MIRROR)[10]
            env = preloaded(shim, LV_CUT_AFTER_PWRITE=20, LV_CUT_TO=at + 1)
            with PtyProgram([MIRROR], cwd=d, env=env) as p:
                p.wait_for_text("Enter a name for the WAD to flip: ")
                p.send("MAP01.WAD\r")
                p.wait_for_text("Hit any key to return to system", 30)
                rows = p.rows_text()
                check(CUT_MESSAGE in rows, "no message on the screen:\n" + p.text())
                check(report_line(rows, "STOP", MIRROR) == rows.index(CUT_MESSAGE) + 3,
                      "no stop report on the screen:\n" + p.text())
                equal(p.press_until_exit(), 1, "exit status in the terminal")
                check(p.line_mode_restored(), "terminal left without line mode and echo")
            equal(len(read(os.path.join(d, "MAP01.WAD"))), at + 1, "length after the run in the terminal")


def test_ctrl_c_in_the_middle_of_a_record_ends_the_run_once_the_record_is_written():
    """Ctrl+C right after the first field of a record is written (and, for
    comparison, after the last): the record is finished, shown, and the run
    ends with *Break* and exit status 1; the level holds whole records."""
    with tempfile.TemporaryDirectory() as work:
        shim = build_killer(work)
        for program, after_write in ((SCALER, 1), (SCALER, 9), (SCALER, 84), (SCALER, 85), (MIRROR, 3),
                                     (MIRROR, 101), (MIRROR, 150)):
            what = "%s interrupted after write %d" % (os.path.basename(program), after_write)
            with tempfile.TemporaryDirectory() as d:
                level = make_level(d)
                final = edited(program, level, d)
                records = records_in_pass_order(level, program)
                write(os.path.join(d, "MAP01.WAD"), level)
                status, lines = run(program, d, env=preloaded(shim, LV_INTERRUPT_AFTER_PWRITE=after_write))
                equal(status, 1, what + ": exit status")
                check(any("*Break*" in line for line in lines), what + ": no *Break* in:\n" + "\n".join(lines))
                # Two writes a record: the one the write belongs to is finished.
                done = (after_write + 1) // 2
                expected = bytearray(level)
                for at, span in records[:done]:
                    expected[at:at + span] = final[at:at + span]
                equal(read(os.path.join(d, "MAP01.WAD")), bytes(expected), what + ": level")
                equal(read(os.path.join(d, "MAP01.BAK")), level, what + ": backup")
        # In a terminal: the last record's lines stand above *Break*.
        with tempfile.TemporaryDirectory() as d:
            make_level(d)
            with PtyProgram([SCALER], cwd=d, env=preloaded(shim, LV_INTERRUPT_AFTER_PWRITE=81)) as p:
                answer_scaler(p, "MAP01.WAD", heights="y")
                p.wait_for_text("Hit any key to return to system", 30)
                check(p.row(14).startswith("Thing:  1 "), "no record line of the thing finished:\n" + p.text())
                check(p.row(16).startswith("*Break*"), "no *Break* below the progress line:\n" + p.text())
                equal(p.press_until_exit(), 1, "exit status in the terminal")
                check(p.line_mode_restored(), "terminal left without line mode and echo")


def node_builder(directory, script):
    path = os.path.join(directory, "bsp.exe")
    write(path, ("#!/bin/sh\n" + script).encode(), 0o755)


def test_node_builders_that_fail_never_cost_the_level():
    zdbsp = shutil.which("zdbsp")
    cases = [
        ("fails", "echo 'bsp: cannot build nodes' >&2\nexit 1\n",
         "Error ** The node builder ended with status 1; MAP01.WAD keeps its edits."),
        ("is killed half-way", "head -c 100 REBUILT > TMP.WAD\nkill -9 $$\n",
         "Error ** The node builder was ended by signal 9; MAP01.WAD keeps its edits."),
        ("writes a TMP.WAD one byte short", "head -c $(( $(wc -c < REBUILT) - 1 )) REBUILT > TMP.WAD\n",
         "Error ** TMP.WAD is not a whole WAD; MAP01.WAD keeps its edits."),
    ]
    if zdbsp is not None:
        cases.append(("is ZDBSP with its output truncated afterwards",
                      zdbsp + " \"$1\"\nhead -c 300 tmp.wad > cut && mv cut tmp.wad\n",
                      "Error ** TMP.WAD is not a whole WAD; MAP01.WAD keeps its edits."))
    for what, script, error in cases:
        with tempfile.TemporaryDirectory() as d:
            level = make_level(d, kind=("demo",))
            final = edited(SCALER, level, d)
            make_level(d, "REBUILT")
            # A whole WAD left from an earlier run must not pass for this one's.
            make_level(d, "TMP.WAD", kind=("demo",))
            node_builder(d, script)
            status, lines = run(SCALER, d)
            equal(status, 1, what + ": exit status")
            check(error in lines, what + ": no %r in:\n%s" % (error, "\n".join(lines)))
            closing = lines.index("Done.  Your PWAD has been resized!")
            equal(lines[closing - 2:closing], [error, ""], what + ": lines before the closing text")
            equal(read(os.path.join(d, "MAP01.WAD")), final, what + ": level")
            equal(read(os.path.join(d, "MAP01.BAK")), level, what + ": backup")


def release_waiting(gate, timeout=60):
    """Lets the reader of `gate` go on once it has come to it."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            fd = os.open(gate, os.O_WRONLY | os.O_NONBLOCK)
        except OSError:  # ENXIO: no reader yet
            if time.monotonic() > deadline:
                return
            time.sleep(0.01)
            continue
        os.write(fd, b"go\n")
        os.close(fd)
        return


def test_node_builder_that_hangs_up_its_output_is_still_waited_for():
    with tempfile.TemporaryDirectory() as d:
        level = make_level(d)
        rebuilt = make_level(d, "REBUILT", kind=("demo",))
        gate = os.path.join(d, "GATE")
        os.mkfifo(gate)
        node_builder(d, "echo 'bsp: closing my output'\nexec >&- 2>&-\ntouch HUNG-UP\nread x < GATE\n"
                        "cat REBUILT > TMP.WAD\n")
        with tempfile.TemporaryFile() as log:
            program = subprocess.Popen([SCALER], stdin=subprocess.PIPE, stdout=log, stderr=subprocess.STDOUT, cwd=d)
            program.stdin.write(answers(SCALER, "MAP01.WAD"))
            program.stdin.close()
            try:
                wait_for(lambda: os.path.exists(os.path.join(d, "HUNG-UP")) or program.poll() is not None,
                         "the node builder to hang up")
                check(program.poll() is None, "the program ended while its node builder still ran")
            finally:
                if os.path.exists(os.path.join(d, "HUNG-UP")):
                    release(gate)
                status = program.wait(timeout=120)
            log.seek(0)
            lines = log.read().decode("latin-1").split("\n")
        equal(status, 0, "exit status")
        check("bsp: closing my output" in lines, "the node builder's output is not shown")
        check(not any(line.startswith("Error **") for line in lines), "error in:\n" + "\n".join(lines))
        equal(read(os.path.join(d, "MAP01.WAD")), rebuilt, "level")
        equal(read(os.path.join(d, "MAP01.BAK")), level, "backup")
        check(not os.path.exists(os.path.join(d, "TMP.WAD")), "TMP.WAD left")


def test_node_builder_whose_output_outlives_it_is_not_waited_for():
    with tempfile.TemporaryDirectory() as d:
        level = make_level(d)
        rebuilt = make_level(d, "REBUILT", kind=("demo",))
        gate = os.path.join(d, "GATE")
        os.mkfifo(gate)
        # A process it leaves behind keeps the output pipe open until released.
        node_builder(d, "(read x < GATE; echo 'late') &\ncat REBUILT > TMP.WAD\necho 'bsp: done'\n")
        try:
            status, lines = run(SCALER, d, timeout=120)
        finally:
            release_waiting(gate)
        equal(status, 0, "exit status")
        check("bsp: done" in lines, "the node builder's output is not shown")
        equal(read(os.path.join(d, "MAP01.WAD")), rebuilt, "level")
        equal(read(os.path.join(d, "MAP01.BAK")), level, "backup")


def test_directory_offset_zero_ends_with_bad_record_number():
    for program in (SCALER, MIRROR):
        with tempfile.TemporaryDirectory() as d:
            level = bytearray(make_level(d))
            level[8:12] = struct.pack("<I", 0)
            write(os.path.join(d, "MAP01.WAD"), bytes(level))
            status, lines = run(program, d)
            equal(status, 1, "exit status")
            report = report_line(lines, "Bad record number", program)
            check(report > 1, "no report in:\n" + "\n".join(lines))
            equal(lines[report - 2:report], ["Directory Start Pointer:  0", ""], "lines before the report")
            equal(read(os.path.join(d, "MAP01.WAD")), bytes(level), "level")
            equal(read(os.path.join(d, "MAP01.BAK")), bytes(level), "backup")


def test_directory_larger_than_32767_bytes_ends_with_overflow():
    with tempfile.TemporaryDirectory() as d:
        lumps = lumps_of(make_level(d))
    for count, fits in ((2047, True), (2048, False)):
        for program in (SCALER, MIRROR):
            with tempfile.TemporaryDirectory() as d:
                padded = lumps + [("PAD%d" % i, b"") for i in range(count - len(lumps))]
                level = build(padded)
                write(os.path.join(d, "MAP01.WAD"), level)
                status, lines = run(program, d)
                equal(status, 0 if fits else 1, "exit status")
                equal(read(os.path.join(d, "MAP01.BAK")), level, "backup")
                if fits:
                    closing = "Done.  Your PWAD has been resized!" if program == SCALER else \
                        "Done.  Your PWAD has been fully flipped!"
                    check(closing in lines, "%d entries: no closing text in:\n%s" % (count, "\n".join(lines)))
                    equal(read(os.path.join(d, "MAP01.WAD")), edited(program, level, d), "level")
                    continue
                report = report_line(lines, "Overflow", program)
                check(report > 1, "no report in:\n" + "\n".join(lines))
                equal(lines[report - 2:report], ["Length of Directory Listing(2):  32768", ""], "before the report")
                equal(read(os.path.join(d, "MAP01.WAD")), level, "level")


def test_typed_name_of_255_characters_in_a_terminal():
    name = "M" * 251 + ".WAD"
    with tempfile.TemporaryDirectory() as d:
        level = make_level(d, name)
        with PtyProgram([SCALER], cwd=d) as p:
            p.wait_for_text("Enter a name for the WAD to size: ")
            p.send(name + "XYZ")  # three more than the line takes
            p.wait_until(lambda: "MMMM.WAD" in "".join(p.screen.display), 10, "the name")
            p.send("\r")
            p.wait_for_text("Enter a sizing factor")
            p.send("2\r")
            p.wait_for_text("affect the heights?")
            p.send("y")
            p.wait_for_text("Hit any key to return to system")
            rows = p.rows_text()
            check(any(re.match("^Illegal function call in module LVSCALER" + ERROR_ADDRESS, row) for row in rows),
                  "no report on the screen:\n" + p.text())
            check("XYZ" not in "".join(p.screen.display), "characters past 255 were taken")
            deadline = time.monotonic() + 10
            while p.process.poll() is None and time.monotonic() < deadline:
                p.send("k")
                p.pump(0.3)
            equal(p.wait_exit(5), 1, "exit status")
        equal(read(os.path.join(d, name)), level, "level")
        equal(files_in(d), [name], "files")


def test_typed_name_of_255_characters_redirected():
    for program in (SCALER, MIRROR):
        for name in ("N" * 255, "M" * 251 + ".WAD"):
            with tempfile.TemporaryDirectory() as d:
                level = make_level(d, name)
                status, lines = run(program, d, name=name)
                equal(status, 1, "exit status")
                check(report_line(lines, "Illegal function call", program) > 0, "no report in:\n" + "\n".join(lines))
                equal(read(os.path.join(d, name)), level, "level")
                equal(files_in(d), [name], "files")


if __name__ == "__main__":
    sys.exit(main(globals()))
