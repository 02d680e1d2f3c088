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
from lvcase import (MIRROR_DONE, NEED_BSP, SCALER_DONE, Skipped, Wad, answer_scaler, check, equal,  # noqa: E402
                    install_bsp, listing, main, makewad, program as built, pwad, read, release, report_matches,
                    wait_for, write)
from ptyscreen import PtyProgram  # noqa: E402

SCALER = built("lvscaler")
MIRROR = built("lvmirror")
SCALER_ANSWERS = b"2\ny"  # factor 2, heights too


# ------------------------------------------------------------------ levels


def make_level(directory, name="MAP01.WAD", kind=("synth", "40", "6", "30", "5")):
    makewad(*kind, name, cwd=directory)
    return read(os.path.join(directory, name))


def lumps_of(wad):
    return [(name, wad[offset:offset + length]) for name, offset, length in Wad(wad).entries]


def passes_of(program):
    """The resources each program rewrites and their record sizes, in the
    order of its passes."""
    if program == MIRROR:
        return [("VERTEXES", 4), ("LINEDEFS", 14), ("THINGS", 10)]
    return [("VERTEXES", 4), ("THINGS", 10), ("SECTORS", 26)]


def fields_in_pass_order(wad, program):
    """Offsets of the 2-byte fields each program rewrites, in the order its
    passes write them."""
    passes = passes_of(program)
    entries = {name: (offset, length) for name, offset, length in reversed(Wad(wad).entries)}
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
    return next((i for i, line in enumerate(lines) if report_matches(line, message, module)), -1)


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


def test_no_node_builder_in_a_current_folder_that_cannot_be_written():
    """The level in a folder the user can write, named by a path into it from
    a current folder that is read-only and holds no bsp.exe: the run ends as
    every run without a node builder does, and nothing is made there."""
    if not can_drop_root():
        raise Skipped("cannot run as an ordinary user here")
    for program, closing in ((SCALER, SCALER_DONE), (MIRROR, MIRROR_DONE)):
        with tempfile.TemporaryDirectory() as d:
            maps = os.path.join(d, "maps")
            os.mkdir(maps)
            os.chmod(maps, 0o777)
            level = make_level(maps)
            os.chmod(os.path.join(maps, "MAP01.WAD"), 0o666)
            os.chmod(d, 0o555)
            try:
                status, lines = run(program, d, name="maps/MAP01.WAD", preexec_fn=as_nobody)
            finally:
                os.chmod(d, 0o755)
            what = os.path.basename(program)
            equal(status, 0, what + ": exit status")
            equal(lines[-4:], [NEED_BSP, "", closing, ""], what + ": the last lines")
            equal(listing(d), ["maps"], what + ": files in the current folder")
            equal(read(os.path.join(maps, "MAP01.WAD")), edited(program, level, d), what + ": level")
            equal(read(os.path.join(maps, "MAP01.BAK")), level, what + ": backup")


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
            equal(listing(d), ["MAP01.WAD"], "files left")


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
        check(SCALER_DONE not in lines, "the closing text after a failed hand-off")
        equal(lines[-2:], [errors[0], ""], "the last lines")
        equal(read(os.path.join(d, "MAP01.WAD")), edited(SCALER, level, d), "level")
        equal(read(os.path.join(d, "MAP01.BAK")), level, "backup")


KILLER = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

/* Watches the positioned writes to the level, a file named MAP01.WAD (or
   LV_LEVEL_NAME): the record loops' batches of whole records. Makes each
   wait LV_WRITE_DELAY_MS milliseconds first; appends "offset length" of each
   to the file LV_WRITE_LOG; kills the process right before the
   LV_KILL_AT_WRITE-th; right after the LV_CUT_AFTER_WRITE-th, cuts the level
   to LV_CUT_TO bytes, as another program might; right after the
   LV_INTERRUPT_AFTER_WRITE-th, raises LV_INTERRUPT_SIGNAL (SIGINT, as Ctrl+C
   does, unless set), twice in a row when LV_INTERRUPT_TWICE is set. */
static long writes;

static long Setting(const char* name) {
  const char* value = getenv(name);
  return value ? atol(value) : 0;
}

static int IsLevel(int fd) {
  char link[64], path[4096];
  const char* name = getenv("LV_LEVEL_NAME");
  if (!name) name = "MAP01.WAD";
  size_t length = strlen(name);
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= (ssize_t)length) return 0;
  path[n] = 0;
  return path[n - length - 1] == '/' && strcmp(path + n - length, name) == 0;
}

static void Before(void) {
  long delay = Setting("LV_WRITE_DELAY_MS");
  if (delay > 0) usleep((useconds_t)(delay * 1000));
  ++writes;
  if (writes == Setting("LV_KILL_AT_WRITE")) raise(SIGKILL);
}

static void After(int fd, size_t n, off_t at, ssize_t done) {
  const char* log = getenv("LV_WRITE_LOG");
  if (log && done > 0) {
    char line[64];
    int length = snprintf(line, sizeof line, "%lld %lld\n", (long long)at, (long long)done);
    int out = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (out >= 0) {
      if (write(out, line, (size_t)length) != length) abort();
      close(out);
    }
  }
  (void)n;
  if (writes == Setting("LV_CUT_AFTER_WRITE") && ftruncate(fd, Setting("LV_CUT_TO")) != 0) abort();
  if (writes == Setting("LV_INTERRUPT_AFTER_WRITE")) {
    long sig = Setting("LV_INTERRUPT_SIGNAL");
    raise(sig ? (int)sig : SIGINT);
    if (Setting("LV_INTERRUPT_TWICE")) raise(sig ? (int)sig : SIGINT);
  }
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
  static ssize_t (*real)(int, const void*, size_t, off_t);
  if (!real) real = (ssize_t (*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, "pwrite");
  if (!IsLevel(fd)) return real(fd, buf, n, at);
  Before();
  ssize_t done = real(fd, buf, n, at);
  After(fd, n, at, done);
  return done;
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off_t at) {
  static ssize_t (*real)(int, const void*, size_t, off_t);
  if (!real) real = (ssize_t (*)(int, const void*, size_t, off_t))dlsym(RTLD_NEXT, "pwrite64");
  if (!IsLevel(fd)) return real(fd, buf, n, at);
  Before();
  ssize_t done = real(fd, buf, n, at);
  After(fd, n, at, done);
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


# A level whose every pass takes several blocks: the record loops write back
# a batch of whole records at each block's end.
BLOCKS_LEVEL = ("synth", "40000", "7000", "5000", "3000")


def level_writes(shim, program, level):
    """The level's writes in a whole redirected run of `program`, in order:
    [(offset, length)]."""
    with tempfile.TemporaryDirectory() as d:
        write(os.path.join(d, "MAP01.WAD"), level)
        log = os.path.join(d, "writes.log")
        status, _ = run(program, d, env=preload_env(shim, LV_WRITE_LOG=log))
        equal(status, 0, "exit status of the run that logs the writes")
        with open(log) as f:
            return [tuple(int(word) for word in line.split()) for line in f]


def records_written(records, writes):
    """How many records, in pass order, the writes hold whole."""
    count = 0
    for at, span in records:
        if not any(offset <= at and at + span <= offset + length for offset, length in writes):
            break
        count += 1
    return count


def pass_ends(level, program):
    """The number of records before the end of each pass, in pass order."""
    lengths = {name: length for name, _, length in reversed(Wad(level).entries)}
    ends, total = [], 0
    for name, size in passes_of(program):
        total += lengths[name] // size
        ends.append(total)
    return ends


def batched_case(shim, program):
    """A level of several blocks a pass, as a whole run of `program` leaves
    it, its records in pass order, the level's writes in that run and the
    ends of the passes."""
    with tempfile.TemporaryDirectory() as d:
        level = make_level(d, kind=BLOCKS_LEVEL)
        final = edited(program, level, d)
    return (level, final, records_in_pass_order(level, program), level_writes(shim, program, level),
            pass_ends(level, program))


def same_bytes(actual, expected, what):
    """Fails with the first byte that differs, not the bytes themselves."""
    if actual == expected:
        return
    at = next((i for i, (a, b) in enumerate(zip(actual, expected)) if a != b), min(len(actual), len(expected)))
    raise AssertionError("%s: %d bytes against %d expected, first difference at byte %d" %
                         (what, len(actual), len(expected), at))


def with_records(level, final, records):
    """The level with `records` ((offset, length) of fields) as the whole run leaves them."""
    result = bytearray(level)
    for at, span in records:
        result[at:at + span] = final[at:at + span]
    return bytes(result)


def test_killed_in_the_middle_of_a_pass_keeps_the_batches_written_and_a_whole_backup():
    """SIGKILL, which no program can catch, right before each of the level's
    writes in turn: the level holds the writes before it, each a batch of
    whole records in pass order, and the backup is the level as it was."""
    with tempfile.TemporaryDirectory() as work:
        shim = build_killer(work)
        for program in (SCALER, MIRROR):
            name = os.path.basename(program)
            level, final, records, writes, _ = batched_case(shim, program)
            check(len(writes) > 3, "%s: more writes than passes, got %r" % (name, writes))
            for n in range(1, len(writes) + 1):
                what = "%s killed before write %d of %d" % (name, n, len(writes))
                with tempfile.TemporaryDirectory() as d:
                    write(os.path.join(d, "MAP01.WAD"), level)
                    status, _ = run(program, d, env=preload_env(shim, LV_KILL_AT_WRITE=n))
                    equal(status, -signal.SIGKILL, what + ": exit status")
                    after = read(os.path.join(d, "MAP01.WAD"))
                    done = records_written(records, writes[:n - 1])
                    same_bytes(after, with_records(level, final, records[:done]), what + ": level (%d records)" % done)
                    expected = bytearray(level)
                    for offset, length in writes[:n - 1]:
                        expected[offset:offset + length] = final[offset:offset + length]
                    same_bytes(after, bytes(expected), what + ": the writes before it, and nothing else")
                    equal(read(os.path.join(d, "MAP01.BAK")), level, what + ": backup")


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
    cases = [(signal.SIGINT, 1), (signal.SIGTERM, -signal.SIGTERM), (signal.SIGHUP, -signal.SIGHUP),
             (signal.SIGQUIT, -signal.SIGQUIT)]
    with tempfile.TemporaryDirectory() as work:
        signaller = build_preload(work, SIGNALLER, "signaller")
        for program in (SCALER, MIRROR):
            for number, expected in cases:
                what = "%s, signal %d" % (os.path.basename(program), number)
                with tempfile.TemporaryDirectory() as d:
                    # Large enough for a copy of several writes; the signal comes at the second.
                    level = make_level(d, kind=("synth", "20000", "20000", "20000", "5000"))
                    env = preload_env(signaller, LV_SIGNAL=int(number), LV_SIGNAL_AT_WRITE=2)
                    status, lines = run(program, d, env=env, preexec_fn=no_core_dump)
                    equal(status, expected, what + ": exit status")
                    equal(read(os.path.join(d, "MAP01.WAD")), level, what + ": level")
                    check(listing(d) in (["MAP01.WAD"], ["MAP01.BAK", "MAP01.WAD"]), what + ": files %r" % listing(d))
                    if os.path.exists(os.path.join(d, "MAP01.BAK")):
                        equal(read(os.path.join(d, "MAP01.BAK")), level, what + ": backup")
                    if number == signal.SIGINT:
                        at = lines.index("Backing up MAP01.WAD to MAP01.BAK...")
                        equal(lines[at + 1:at + 2], ["*Break*"], what + ": lines after the backup line")


RENAMER = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fnmatch.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>

/* Raises signal LV_SIGNAL right before the LV_SIGNAL_AT_RENAME-th rename()
   or renameat2() that moves a file to or from a name LV*.WAD: a level that
   stands aside while the node builder runs. */
static long renames;

static int Aside(const char* path) {
  const char* last = strrchr(path, '/');
  return fnmatch("LV*.WAD", last ? last + 1 : path, 0) == 0;
}

static void Count(const char* from, const char* to) {
  const char* at = getenv("LV_SIGNAL_AT_RENAME");
  if (at && (Aside(from) || Aside(to)) && ++renames == atol(at)) raise(atoi(getenv("LV_SIGNAL")));
}

int rename(const char* from, const char* to) {
  static int (*real)(const char*, const char*);
  if (!real) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  Count(from, to);
  return real(from, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  static int (*real)(int, const char*, int, const char*, unsigned);
  if (!real) real = (int (*)(int, const char*, int, const char*, unsigned))dlsym(RTLD_NEXT, "renameat2");
  Count(from, to);
  return real(fromDir, from, toDir, to, flags);
}
"""


def test_signal_while_a_level_named_tmp_wad_stands_aside_leaves_it_under_its_name():
    """SIGTERM right before each rename of a level named TMP.WAD around the
    node builder (out of its way, the rebuilt level onto it, back under its
    name): the level ends under its own name, never under the one it stood
    aside under. Before the node builder ran, it is passed on to the node
    builder, and the level keeps its edits; after, it ends the run once the
    rebuilt level is in place."""
    script = 'cp -- "$1" TMP.WAD && printf REBUILT >> TMP.WAD\n'
    interrupted = "Error ** The node builder was interrupted; TMP.WAD keeps its edits."
    # (the rename it comes before, exit status, rebuilt)
    cases = [(2, -signal.SIGTERM, True), (3, -signal.SIGTERM, True), (1, 1, False)]
    with tempfile.TemporaryDirectory() as work:
        renamer = build_preload(work, RENAMER, "renamer")
        for program in (SCALER, MIRROR):
            for at, expected, rebuilt in cases:
                what = "%s, SIGTERM before rename %d" % (os.path.basename(program), at)
                with tempfile.TemporaryDirectory() as d:
                    level = make_level(d, "TMP.WAD", kind=("demo",))
                    final = edited(program, level, d)
                    install_bsp(d, script)
                    env = preload_env(renamer, LV_SIGNAL=int(signal.SIGTERM), LV_SIGNAL_AT_RENAME=at)
                    status, lines = run(program, d, name="TMP.WAD", env=env)
                    equal(status, expected, what + ": exit status")
                    equal(listing(d), ["TMP.BAK", "TMP.WAD", "bsp.exe"], what + ": files")
                    equal(read(os.path.join(d, "TMP.WAD")), final + b"REBUILT" if rebuilt else final, what + ": level")
                    equal(read(os.path.join(d, "TMP.BAK")), level, what + ": backup")
                    if not rebuilt:
                        equal(lines[-2:], [interrupted, ""], what + ": the last lines")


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


CUT_MESSAGE = "Error ** The WAD got shorter while I was working on it!"


def test_level_cut_short_inside_a_record_ends_with_the_stop_report():
    """Another program cuts the level inside a record while a pass runs: the
    records before it are rewritten, the run stops with the message and the
    stop report before it writes any of that record, the file does not grow,
    the redirected log is whole and the terminal is given back."""
    with tempfile.TemporaryDirectory() as work:
        shim = build_killer(work)
        for program in (SCALER, MIRROR):
            name = os.path.basename(program)
            level, final, records, writes, ends = batched_case(shim, program)
            # Cut right after write n, inside the record `step` records past
            # those it holds, `kept` bytes into its fields: in the same pass,
            # so that the records before it are in the file below the cut.
            for n, step, kept in ((1, 0, 1), (1, 2, 3), (2, 0, 0), (len(writes) - 1, 1, 2)):
                done = records_written(records, writes[:n])
                record = done + step
                what = "%s cut after write %d inside record %d" % (name, n, record)
                pass_end = next(end for end in ends if end > done)
                check(record < pass_end, what + ": the record is in the pass that runs")
                at, _ = records[record]
                length = at + kept
                with tempfile.TemporaryDirectory() as d:
                    write(os.path.join(d, "MAP01.WAD"), level)
                    env = preload_env(shim, LV_CUT_AFTER_WRITE=n, LV_CUT_TO=length)
                    status, lines = run(program, d, env=env)
                    equal(status, 1, what + ": exit status")
                    check(CUT_MESSAGE in lines, what + ": no message in:\n" + "\n".join(lines[-30:]))
                    message = lines.index(CUT_MESSAGE)
                    check(report_line(lines, "STOP", program) == message + 3, what + ": no stop report in:\n" +
                          "\n".join(lines[-30:]))
                    equal(lines[-1], "", what + ": the log ends with a line end")
                    after = read(os.path.join(d, "MAP01.WAD"))
                    equal(len(after), length, what + ": length")
                    same_bytes(after, with_records(level, final, records[:record])[:length], what + ": level")
                    equal(read(os.path.join(d, "MAP01.BAK")), level, what + ": backup")
        # The same in a terminal, which is given back in line mode.
        with tempfile.TemporaryDirectory() as d:
            level = make_level(d, kind=BLOCKS_LEVEL)
            records = records_in_pass_order(level, MIRROR)
            at, _ = records[pass_ends(level, MIRROR)[0] + 10]  # inside the linedefs
            env = preload_env(shim, LV_CUT_AFTER_WRITE=1, LV_CUT_TO=at + 1)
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


def no_core_dump():
    """For preexec_fn: Ctrl+C at its default (also when the tests run as a
    background job) and no core file from SIGQUIT."""
    default_interrupt()
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def test_interrupted_in_the_middle_of_a_pass_ends_once_the_record_is_written():
    """Ctrl+C, SIGTERM, SIGHUP or Ctrl+\\ right after each of the level's writes
    in turn: the record in progress is finished and written with the records
    done before the run ends (*Break* and exit status 1 for Ctrl+C; the
    signal for the others); between passes nothing more is written. The
    level holds whole records in pass order."""
    with tempfile.TemporaryDirectory() as work:
        shim = build_killer(work)
        for program in (SCALER, MIRROR):
            name = os.path.basename(program)
            level, final, records, writes, ends = batched_case(shim, program)
            for number, expected_status in ((signal.SIGINT, 1), (signal.SIGTERM, -signal.SIGTERM),
                                            (signal.SIGHUP, -signal.SIGHUP), (signal.SIGQUIT, -signal.SIGQUIT)):
                for n in range(1, len(writes)):
                    what = "%s, signal %d after write %d" % (name, number, n)
                    done = records_written(records, writes[:n])
                    if done not in ends:
                        done += 1  # the record in progress
                    with tempfile.TemporaryDirectory() as d:
                        write(os.path.join(d, "MAP01.WAD"), level)
                        env = preload_env(shim, LV_INTERRUPT_AFTER_WRITE=n, LV_INTERRUPT_SIGNAL=int(number))
                        status, lines = run(program, d, env=env, preexec_fn=no_core_dump)
                        equal(status, expected_status, what + ": exit status")
                        if number == signal.SIGINT:
                            check(any("*Break*" in line for line in lines), what + ": no *Break* in:\n" +
                                  "\n".join(lines[-30:]))
                        same_bytes(read(os.path.join(d, "MAP01.WAD")), with_records(level, final, records[:done]),
                                   what + ": level (%d records)" % done)
                        equal(read(os.path.join(d, "MAP01.BAK")), level, what + ": backup")
            # A second SIGTERM does not wait: the level holds what was written.
            for n in (1, 2):
                what = "%s, SIGTERM twice after write %d" % (name, n)
                with tempfile.TemporaryDirectory() as d:
                    write(os.path.join(d, "MAP01.WAD"), level)
                    env = preload_env(shim, LV_INTERRUPT_AFTER_WRITE=n, LV_INTERRUPT_SIGNAL=int(signal.SIGTERM),
                                      LV_INTERRUPT_TWICE=1)
                    status, _ = run(program, d, env=env, preexec_fn=no_core_dump)
                    equal(status, -signal.SIGTERM, what + ": exit status")
                    done = records_written(records, writes[:n])
                    same_bytes(read(os.path.join(d, "MAP01.WAD")), with_records(level, final, records[:done]),
                               what + ": level (%d records)" % done)
        # In a terminal, in the vertex pass, whose record loop ends with the
        # cursor on the record line: *Break* stands there, and the progress
        # line below shows no more than the file holds.
        with tempfile.TemporaryDirectory() as d:
            level = make_level(d, kind=BLOCKS_LEVEL)
            final = edited(SCALER, level, d)
            write(os.path.join(d, "MAP01.WAD"), level)
            records = records_in_pass_order(level, SCALER)
            vertices = pass_ends(level, SCALER)[0]
            with PtyProgram([SCALER], cwd=d, env=preload_env(shim, LV_INTERRUPT_AFTER_WRITE=1)) as p:
                answer_scaler(p, "MAP01.WAD", heights="y")
                p.wait_for_text("Hit any key to return to system", 30)
                # The vertex line: the new X negated and the Y as read.
                shown = re.match(r"\*Break\*: +(-?\d+) , *(-?\d+)", p.row(14))
                check(shown is not None, "no *Break* over the vertex line:\n" + p.text())
                equal(p.press_until_exit(), 1, "exit status in the terminal")
                check(p.line_mode_restored(), "terminal left without line mode and echo")
            after = read(os.path.join(d, "MAP01.WAD"))
            held = 0
            while held < vertices and after[records[held][0]:records[held][0] + 4] == \
                    final[records[held][0]:records[held][0] + 4]:
                held += 1
            check(0 < held < vertices, "the vertices held: %d of %d" % (held, vertices))
            same_bytes(after, with_records(level, final, records[:held]), "level after the run in the terminal")
            new_x, y = -int(shown.group(1)), int(shown.group(2))
            check(any(struct.unpack_from("<h", final, at)[0] == new_x and struct.unpack_from("<h", level, at + 2)[0] == y
                      for at, _ in records[:held]),
                  "the screen shows the vertex (%d, %d) done, not one of the %d the file holds" % (new_x, y, held))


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
            install_bsp(d, script)
            status, lines = run(SCALER, d)
            equal(status, 1, what + ": exit status")
            check(error in lines, what + ": no %r in:\n%s" % (error, "\n".join(lines)))
            # The Error line is the last line: no closing text.
            equal(lines[-2:], [error, ""], what + ": the last lines")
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
        install_bsp(d, "echo 'bsp: closing my output'\nexec >&- 2>&-\ntouch HUNG-UP\nread x < GATE\n"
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
        install_bsp(d, "(read x < GATE; echo 'late') &\ncat REBUILT > TMP.WAD\necho 'bsp: done'\n")
        try:
            status, lines = run(SCALER, d, timeout=120)
        finally:
            # Waiting at the gate by now, unless the end of the node
            # builder's session hung it up.
            release_waiting(gate, timeout=2)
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


def test_directories_past_32767_bytes_are_read_whole():
    with tempfile.TemporaryDirectory() as d:
        lumps = lumps_of(make_level(d))
    for count in (2047, 2048, 4096):
        for program in (SCALER, MIRROR):
            with tempfile.TemporaryDirectory() as d:
                padded = lumps + [("PAD%d" % i, b"") for i in range(count - len(lumps))]
                level = pwad(padded)
                write(os.path.join(d, "MAP01.WAD"), level)
                status, lines = run(program, d)
                equal(status, 0, "exit status")
                equal(read(os.path.join(d, "MAP01.BAK")), level, "backup")
                closing = SCALER_DONE if program == SCALER else MIRROR_DONE
                check(closing in lines, "%d entries: no closing text in:\n%s" % (count, "\n".join(lines)))
                equal(read(os.path.join(d, "MAP01.WAD")), edited(program, level, d), "level")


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
            check(any(report_matches(row, "Illegal function call", "LVSCALER") for row in rows),
                  "no report on the screen:\n" + p.text())
            check("XYZ" not in "".join(p.screen.display), "characters past 255 were taken")
            deadline = time.monotonic() + 10
            while p.process.poll() is None and time.monotonic() < deadline:
                p.send("k")
                p.pump(0.3)
            equal(p.wait_exit(5), 1, "exit status")
        equal(read(os.path.join(d, name)), level, "level")
        equal(listing(d), [name], "files")


def test_typed_name_of_255_characters_redirected():
    for program in (SCALER, MIRROR):
        for name in ("N" * 255, "M" * 251 + ".WAD"):
            with tempfile.TemporaryDirectory() as d:
                level = make_level(d, name)
                status, lines = run(program, d, name=name)
                equal(status, 1, "exit status")
                check(report_line(lines, "Illegal function call", program) > 0, "no report in:\n" + "\n".join(lines))
                equal(read(os.path.join(d, name)), level, "level")
                equal(listing(d), [name], "files")


if __name__ == "__main__":
    sys.exit(main(globals()))
