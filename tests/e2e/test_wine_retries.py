"""The Windows test stage's runner (scripts/wine_tests.py) on a project of
stand-in tests: a failed test runs again only when its wine program failed
before running it (its output shows that it lost the wine server, or it wrote
nothing at all), up to three times in all, and the summary names every test
that ran again with how each try ended."""

import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from lvcase import *  # noqa: E402,F403

LOST = "wine client error:2c: read: Connection reset by peer"

# Each stand-in test counts its runs in a file of its name and then passes,
# fails, fails having lost the server, or fails having written nothing, by the
# number of the run.
TEST_SCRIPT = """n=$(( $(cat "runs-$1" 2>/dev/null || echo 0) + 1 ))
echo $n > "runs-$1"
case "$2" in
  pass) exit 0 ;;
  fail) echo "assertion failed"; exit 1 ;;
  lost) echo "%s" >&2; exit 1 ;;
  lost-once) [ $n -gt 1 ] && exit 0; echo "%s"; exit 1 ;;
  lost-then-fail) [ $n -gt 1 ] && { echo "assertion failed"; exit 1; }; echo "%s"; exit 1 ;;
  silent-once) [ $n -gt 1 ] && exit 0; exit 1 ;;
  silent-then-lost) [ $n -gt 1 ] && { echo "%s"; exit 1; }; exit 1 ;;
esac
""" % (LOST, LOST, LOST, LOST)

PRESETS = """{"version": 3,
 "configurePresets": [{"name": "windows", "binaryDir": "${sourceDir}/build-windows"}],
 "testPresets": [{"name": "windows", "configurePreset": "windows", "output": {"outputOnFailure": true}}]}
"""


def stand_in_project(d, tests):
    """A project in `d` with the runner in scripts/ and a test of each
    (name, behaviour), configured in build-windows."""
    os.mkdir(os.path.join(d, "scripts"))
    shutil.copy(os.path.join(SOURCE, "scripts", "wine_tests.py"), os.path.join(d, "scripts"))
    write(os.path.join(d, "test.sh"), TEST_SCRIPT.encode())
    lines = ["cmake_minimum_required(VERSION 3.21)", "project(standins NONE)", "enable_testing()"]
    for name, behaviour in tests:
        lines.append('add_test(NAME "%s" COMMAND sh "${CMAKE_SOURCE_DIR}/test.sh" "%s" %s)'
                     % (name, name.replace("/", "_").replace(" ", "_"), behaviour))
    write(os.path.join(d, "CMakeLists.txt"), ("\n".join(lines) + "\n").encode())
    write(os.path.join(d, "CMakePresets.json"), PRESETS.encode())
    done = subprocess.run(["cmake", "--preset", "windows"], cwd=d, capture_output=True, timeout=120)
    check(done.returncode == 0, "cmake --preset windows: %r" % done.stderr[-500:])


def run_stage(d):
    """(exit status, the summary's lines) of the runner."""
    done = subprocess.run([sys.executable, os.path.join(d, "scripts", "wine_tests.py"), "-j2"], cwd=d,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=300)
    out = done.stdout.decode("utf-8", "replace")
    return done.returncode, out[out.rindex("wine_tests.py: "):].rstrip("\n").split("\n")


def runs(d, name):
    """How many times the stand-in test `name` ran."""
    path = os.path.join(d, "build-windows", "runs-" + name.replace("/", "_").replace(" ", "_"))
    return int(read(path)) if os.path.exists(path) else 0


def need_cmake():
    if shutil.which("cmake") is None or shutil.which("ctest") is None:
        raise Skipped("no cmake here")


def test_only_a_test_whose_wine_program_failed_before_running_it_runs_again():
    need_cmake()
    with workdir() as d:
        stand_in_project(d, [("passes", "pass"), ("Cases/Flaky.Once/0  # x", "lost-once"),
                             ("plain_failure", "fail"), ("always_lost", "lost"),
                             ("lost_then_failed", "lost-then-fail"), ("silent_once", "silent-once"),
                             ("silent_then_lost", "silent-then-lost")])
        status, summary = run_stage(d)
        equal(status, 1, "exit status")
        equal(summary, ["wine_tests.py: 7 tests, 4 failed in the end",
                        "Run again because their wine program failed before running them (how each try ended):",
                        "  Cases/Flaky.Once/0  # x: lost the wine server, passed",
                        "  always_lost: lost the wine server, lost the wine server, lost the wine server",
                        "  lost_then_failed: lost the wine server, failed",
                        "  silent_once: wrote nothing, passed",
                        "  silent_then_lost: wrote nothing, lost the wine server, lost the wine server",
                        "Failed:",
                        "  always_lost",
                        "  lost_then_failed",
                        "  plain_failure",
                        "  silent_then_lost"], "summary")
        for name, expected in [("passes", 1), ("Cases/Flaky.Once/0  # x", 2), ("plain_failure", 1),
                               ("always_lost", 3), ("lost_then_failed", 2), ("silent_once", 2),
                               ("silent_then_lost", 3)]:
            equal(runs(d, name), expected, "runs of " + name)


def test_a_test_that_passed_on_its_second_try_is_named_and_the_stage_passes():
    need_cmake()
    with workdir() as d:
        stand_in_project(d, [("passes", "pass"), ("flaky", "lost-once")])
        status, summary = run_stage(d)
        equal(status, 0, "exit status")
        equal(summary, ["wine_tests.py: 2 tests, 0 failed in the end",
                        "Run again because their wine program failed before running them (how each try ended):",
                        "  flaky: lost the wine server, passed"], "summary")


def test_no_test_runs_again_when_each_failure_is_the_tests_own():
    need_cmake()
    with workdir() as d:
        stand_in_project(d, [("passes", "pass"), ("plain_failure", "fail")])
        status, summary = run_stage(d)
        equal(status, 1, "exit status")
        equal(summary, ["wine_tests.py: 2 tests, 1 failed in the end", "No test was run again.",
                        "Failed:", "  plain_failure"], "summary")
        equal(runs(d, "plain_failure"), 1, "runs of the failed test")


if __name__ == "__main__":
    sys.exit(main(globals(), needs=()))
